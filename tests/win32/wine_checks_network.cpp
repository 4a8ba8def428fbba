// The user's proxy settings as the program reads them: the record that the Internet settings
// keep in the registry (manual proxy with its exceptions, per-protocol lists, an automatic
// configuration script served from loopback, a script that cannot be fetched).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <thread>

#include "platform/system_proxy.h"
#include "wine_checks.h"

namespace wine_checks {

namespace {

using Kind = platform::ProxyRoute::Kind;

const std::wstring CONNECTIONS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

constexpr DWORD DIRECT = 1;
constexpr DWORD MANUAL = 2;
constexpr DWORD SCRIPT = 4;

// The record the Internet settings dialog writes: version, counter, flags, then the proxy list,
// the exceptions and the script address, each preceded by its length.
bool write_settings(DWORD flags, const std::string& proxy, const std::string& bypass,
                    const std::string& script) {
    static DWORD counter = 1;
    std::string record;
    auto dword = [&](DWORD v) { record.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto text = [&](const std::string& s) {
        dword(static_cast<DWORD>(s.size()));
        record += s;
    };
    dword(0x46);
    dword(++counter);
    dword(flags);
    text(proxy);
    text(bypass);
    text(script);
    record.append(32, '\0');
    return set_binary_value(HKEY_CURRENT_USER, CONNECTIONS, L"DefaultConnectionSettings", record);
}

// Answers every request on a loopback port with one configuration script.
class ScriptServer {
  public:
    explicit ScriptServer(std::string script) : script_(std::move(script)) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof addr;
        if (listener_ == INVALID_SOCKET ||
            bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ != INVALID_SOCKET) closesocket(listener_);
        WSACleanup();
    }
    int port() const { return port_; }
    int requests() const { return requests_.load(); }

  private:
    void serve() {
        while (!stop_) {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(listener_, &ready);
            timeval wait{0, 100 * 1000};
            if (select(0, &ready, nullptr, nullptr, &wait) <= 0) continue;
            SOCKET client = accept(listener_, nullptr, nullptr);
            if (client == INVALID_SOCKET) continue;
            answer(client);
            closesocket(client);
        }
    }
    void answer(SOCKET client) {
        DWORD limit_ms = 3000;
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit_ms),
                   sizeof limit_ms);
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
            const int n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) return;
            request.append(buf, static_cast<std::size_t>(n));
        }
        ++requests_;
        const std::string reply =
            "HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
            "Content-Length: " +
            std::to_string(script_.size()) + "\r\nConnection: close\r\n\r\n" + script_;
        send(client, reply.data(), static_cast<int>(reply.size()), 0);
    }

    std::string script_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

std::string describe_route(const platform::ProxyRoute& r) {
    switch (r.kind) {
        case Kind::Default:
            return "default";
        case Kind::Direct:
            return "direct";
        case Kind::Proxy:
            return "proxy " + r.proxy;
    }
    return "?";
}

#define CHECK_ROUTE(url, expected) \
    CHECK_EQ(describe_route(platform::proxy_for_url(url)), std::string(expected))

}  // namespace

void check_system_proxy() {
    // Nothing configured: the HTTP client's own rules apply.
    CHECK(write_settings(DIRECT, "", "", ""));
    CHECK_ROUTE("https://api.example.fr/api/x", "default");

    // A manual proxy for every protocol, with exceptions.
    CHECK(write_settings(MANUAL, "127.0.0.1:3128", "<local>;*.intranet.test", ""));
    CHECK_ROUTE("https://api.example.fr/api/x", "proxy http://127.0.0.1:3128");
    CHECK_ROUTE("http://serveur/partage", "direct");
    CHECK_ROUTE("https://app.intranet.test/x", "direct");
    CHECK_ROUTE("http://127.0.0.1:8765/api", "direct");

    // One proxy per protocol.
    CHECK(write_settings(MANUAL, "http=127.0.0.1:3128;https=127.0.0.1:3129", "", ""));
    CHECK_ROUTE("https://api.example.fr/", "proxy http://127.0.0.1:3129");
    CHECK_ROUTE("http://api.example.fr/", "proxy http://127.0.0.1:3128");

    // An automatic configuration script decides per address.
    ScriptServer server(
        "function FindProxyForURL(url, host) {\n"
        "  if (shExpMatch(host, \"*.direct.test\")) return \"DIRECT\";\n"
        "  return \"PROXY 127.0.0.1:3130; DIRECT\";\n"
        "}\n");
    CHECK(server.port() != 0);
    const std::string script_url =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/proxy.pac";
    CHECK(write_settings(SCRIPT | MANUAL, "127.0.0.1:3128", "", script_url));
    CHECK_ROUTE("https://api.example.fr/api/x", "proxy http://127.0.0.1:3130");
    CHECK_ROUTE("https://www.direct.test/", "direct");
    CHECK(server.requests() >= 1);

    // A script that cannot be fetched: the manual proxy still serves.
    CHECK(write_settings(SCRIPT | MANUAL, "127.0.0.1:3128", "", "http://127.0.0.1:1/absent.pac"));
    CHECK_ROUTE("https://api.example.fr/", "proxy http://127.0.0.1:3128");

    write_settings(DIRECT, "", "", "");
}

}  // namespace wine_checks
