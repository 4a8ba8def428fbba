#pragma once
// A tiny programmable HTTP/HTTPS server on 127.0.0.1 for transport-level tests: each test says
// what a path answers (status, body, delay) and reads back what was received. HTTPS uses a
// self-signed certificate made with openssl for 127.0.0.1/localhost; trust it through
// http::set_extra_ca_file(server.ca_file()).
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace httplib {
class Server;
}

namespace test {

struct Reply {
    Reply() = default;
    Reply(int status_, std::string body_, std::string content_type_ = "application/json",
          int delay_ms_ = 0)
        : status(status_),
          body(std::move(body_)),
          content_type(std::move(content_type_)),
          delay_ms(delay_ms_) {}

    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    int delay_ms = 0;      // answers after this delay (cut short when the server stops)
    std::string location;  // Location header (redirects)
};

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
};

// Self-signed certificate for 127.0.0.1 / localhost. False when openssl failed.
bool make_self_signed_cert(const std::filesystem::path& dir, std::filesystem::path& cert,
                           std::filesystem::path& key);

class LocalHttpServer {
  public:
    explicit LocalHttpServer(bool https = false);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    bool ok() const { return ok_; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path.
    std::string url(const std::string& path = "") const;
    std::string ca_file() const;

    // What a path answers, for any method. Unknown paths answer 404.
    void set_reply(const std::string& path, Reply reply);
    // Computed answer (overrides set_reply for that path).
    void set_handler(const std::string& path, std::function<Reply(const ReceivedRequest&)> fn);
    std::vector<ReceivedRequest> received(const std::string& path = "") const;
    int hits(const std::string& path = "") const { return static_cast<int>(received(path).size()); }
    void clear_received();

  private:
    Reply answer_for(const ReceivedRequest& request);
    void sleep_unless_stopping(int ms);

    TempDir dir_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    bool https_ = false;
    bool ok_ = false;
    int port_ = 0;
    std::filesystem::path cert_, key_;

    mutable std::mutex mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    std::map<std::string, Reply> replies_;
    std::map<std::string, std::function<Reply(const ReceivedRequest&)>> handlers_;
    std::vector<ReceivedRequest> received_;
};

// A loopback port that nothing listens on (a server's, once it has stopped).
int closed_port();

}  // namespace test
