/*
 * Answers HTTP or HTTPS requests on a loopback port from a background thread, with replies the
 * test sets per path. The constructor does the whole start-up, and any step that fails returns
 * early with ok_ still false. Each GET or POST is copied into a ReceivedRequest, recorded, matched
 * to a handler or fixed reply, and then written out after its delay. The test's thread and the
 * server's threads share the replies, handlers, record and stop flag, all guarded by mutex_.
 */
#include "support/local_http_server.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>

namespace test {
namespace fs = std::filesystem;

bool make_self_signed_cert(const fs::path& dir, fs::path& cert, fs::path& key) {
    cert = dir / "cert.pem";
    key = dir / "key.pem";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
        key.string() + "' -out '" + cert.string() +
        "' -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 "
        ">/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && fs::exists(cert) && fs::exists(key);
}

LocalHttpServer::LocalHttpServer(bool https) : https_(https) {
    if (https) {
        if (!make_self_signed_cert(dir_.path(), cert_, key_)) return;
        server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) return;
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
        ReceivedRequest r;
        r.method = req.method;
        r.path = req.path;
        // A query name given twice keeps only its last value, so "?a=1&a=2" is stored as a = 2.
        for (const auto& [k, v] : req.params) r.query[k] = v;
        r.body = req.body;
        for (const auto& [k, v] : req.headers) {
            std::string lower = k;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            r.headers[lower] = v;
        }
        Reply reply = answer_for(r);
        if (reply.delay_ms > 0) sleep_unless_stopping(reply.delay_ms);
        res.status = reply.status;
        if (!reply.location.empty()) res.set_header("Location", reply.location);
        // Statuses 204 and 304 carry no body in HTTP, so the reply's body and content type are
        // left out.
        if (reply.status != 204 && reply.status != 304)
            res.set_content(reply.body, reply.content_type.c_str());
    };
    server_->Get(".*", dispatch);
    server_->Post(".*", dispatch);
    // Binding comes before the thread starts, so the port is already known when url() is first
    // used.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits up to 200 × 10 ms, about two seconds, for the listening thread to come up.
    for (int i = 0; i < 200 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ok_ = server_->is_running();
}

LocalHttpServer::~LocalHttpServer() {
    {
        // The flag changes under the mutex so that a delayed reply can't miss the wake-up between
        // testing it and going to sleep. Without that, join() would last until the delay ran out.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_cv_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LocalHttpServer::url(const std::string& path) const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string LocalHttpServer::ca_file() const {
    return cert_.string();
}

void LocalHttpServer::set_reply(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

void LocalHttpServer::set_handler(const std::string& path,
                                  std::function<Reply(const ReceivedRequest&)> fn) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(fn);
}

std::vector<ReceivedRequest> LocalHttpServer::received(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<ReceivedRequest> out;
    for (const auto& r : received_)
        if (path.empty() || r.path == path) out.push_back(r);
    return out;
}

void LocalHttpServer::clear_received() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

Reply LocalHttpServer::answer_for(const ReceivedRequest& request) {
    // The handler is copied under the lock and called after its release, so it may itself call
    // received() or set_reply() without deadlock.
    std::function<Reply(const ReceivedRequest&)> handler;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so requests answered with 404 count too.
        received_.push_back(request);
        if (auto it = handlers_.find(request.path); it != handlers_.end()) {
            handler = it->second;
        } else if (auto rit = replies_.find(request.path); rit != replies_.end()) {
            return rit->second;
        } else {
            return Reply{404, R"({"error":"not found"})"};
        }
    }
    return handler(request);
}

void LocalHttpServer::sleep_unless_stopping(int ms) {
    std::unique_lock lock(mutex_);
    // The wait releases the mutex, so other requests go on being answered during a delay.
    stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

int closed_port() {
    // The port number is read first, then the destructor stops the server on return.
    LocalHttpServer stopped;
    return stopped.port();
}

}  // namespace test
