#pragma once
// A loopback HTTP proxy that tunnels CONNECT requests, for tests of the program's proxy use. It
// records every target it is asked for, and tunnels only to loopback addresses: a test never
// reaches further than this computer.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

class ConnectProxy {
  public:
    enum class Mode {
        Tunnel,  // "200 Connection established", then bytes both ways
        Refuse,  // "403 Forbidden" to every request
    };

    // `answer_delay_ms`: how long each tunnel request waits before its answer (a slow link whose
    // handshake takes a while).
    explicit ConnectProxy(Mode mode = Mode::Tunnel, int answer_delay_ms = 0);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:PORT"
    // The request line's target of every request received ("127.0.0.1:8443"), oldest first.
    std::vector<std::string> targets() const;

  private:
    void accept_loop();
    void serve(int client);
    void tunnel(int client, int upstream);

    Mode mode_;
    int answer_delay_ms_ = 0;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::vector<std::thread> workers_;
};

}  // namespace test
