// The probe's rules, the same on both systems: limits checked, numeric addresses only, each
// address of the answer tried in turn until one connects or the time is up.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <string>

#include "platform/tcp_probe.h"
#include "platform/tcp_probe_os.h"

namespace platform {
namespace {

struct AddrInfo {
    addrinfo* list = nullptr;
    ~AddrInfo() {
        if (list) freeaddrinfo(list);
    }
};

}  // namespace

bool tcp_connect_probe(const std::string& address, int port, double timeout_s) {
    if (port <= 0 || port > 65535 || timeout_s <= 0 || !tcp_probe_os::sockets_ready()) return false;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    AddrInfo info;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &info.list) != 0)
        return false;
    for (const addrinfo* ai = info.list; ai; ai = ai->ai_next)
        if (tcp_probe_os::connect_before(*ai, deadline)) return true;
    return false;
}

}  // namespace platform
