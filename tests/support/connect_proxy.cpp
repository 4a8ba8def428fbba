/*
 * Accepts connections on a loopback port picked by the system and gives each its own thread, which
 * reads one request head, notes the target, then answers 403 or connects to the target and copies
 * bytes both ways. Waits for clients and for data are polls of at most 200 ms, so that the threads
 * see the stop flag and the destructor can join them. One mutex covers the target list and the
 * worker list.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

namespace test {
namespace {

constexpr int POLL_MS = 200;             // how often a waiting thread looks at the stop flag
constexpr std::size_t MAX_HEAD = 16384;  // a request head larger than this is refused

bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a write to a
        // closed peer fail with an error instead of raising SIGPIPE, which would end the whole
        // test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// "127.0.0.1:8443" or "localhost:8443" → a connected socket; -1 for anything else.
int connect_loopback(const std::string& target) {
    const auto colon = target.rfind(':');
    if (colon == std::string::npos) return -1;
    const std::string host = target.substr(0, colon);
    if (host != "127.0.0.1" && host != "localhost") return -1;
    int port = 0;
    try {
        port = std::stoi(target.substr(colon + 1));
    } catch (...) {
        return -1;
    }
    if (port <= 0 || port > 65535) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Both accepted host names lead to this fixed address, so no name lookup takes place.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ConnectProxy::ConnectProxy(Mode mode, int answer_delay_ms)
    : mode_(mode), answer_delay_ms_(answer_delay_ms) {
    // The address keeps port 0, so bind takes a free port and getsockname reads back which one. On
    // a failure port_ stays 0, ok() reports false and no thread starts.
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    stop_ = true;
    // The acceptor goes first, so that no worker can be added once the list is taken. The workers
    // are joined outside the lock because serve() takes the same mutex to note its target.
    if (acceptor_.joinable()) acceptor_.join();
    if (listener_ >= 0) ::close(listener_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
}

std::string ConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ConnectProxy::targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
}

void ConnectProxy::accept_loop() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, POLL_MS) <= 0) continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, client] {
            serve(client);
            ::close(client);
        });
    }
}

void ConnectProxy::serve(int client) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{client, POLLIN, 0};
        // The size is looked at before each read of up to 4096 bytes, so a head can grow to 16384
        // + 4096 = 20480 bytes. Past the limit without a blank line, the connection closes with no
        // answer.
        if (stop_ || head.size() > MAX_HEAD) return;
        if (::poll(&p, 1, POLL_MS) <= 0) continue;
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, static_cast<std::size_t>(n));
    }
    std::istringstream first_line(head.substr(0, head.find("\r\n")));
    std::string method, target;
    first_line >> method >> target;
    {
        std::lock_guard lock(mutex_);
        // Noted before the delay and the answer, so a client that has its answer, even a 403,
        // finds its target already listed.
        targets_.push_back(target);
    }
    // Before the upstream connection: a server would give up on a silent one meanwhile.
    for (int waited = 0; waited < answer_delay_ms_ && !stop_; waited += POLL_MS)
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
    const int upstream =
        mode_ == Mode::Tunnel && method == "CONNECT" ? connect_loopback(target) : -1;
    if (upstream < 0) {
        send_all(client,
                 "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // Bytes that came in together with the head already belong to the tunnel; unless they are
    // passed on here, the upstream side never gets them.
    const std::string early = head.substr(head.find("\r\n\r\n") + 4);
    if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
        (early.empty() || send_all(upstream, early)))
        tunnel(client, upstream);
    ::close(upstream);
}

void ConnectProxy::tunnel(int client, int upstream) {
    char buf[16384];
    while (!stop_) {
        pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (::poll(p, 2, POLL_MS) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Hang-ups and errors are read too, so that recv reports them and the tunnel ends. The
            // end of either side stops both directions.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || !send_all(i == 0 ? upstream : client,
                                    std::string(buf, static_cast<std::size_t>(n))))
                return;
        }
    }
}

}  // namespace test
