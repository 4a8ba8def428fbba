#include "platform/tcp_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <mutex>
#include <string>

namespace platform {
namespace {

bool winsock_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        WSADATA data;
        ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ready;
}

struct AddrInfo {
    addrinfo* list = nullptr;
    ~AddrInfo() {
        if (list) freeaddrinfo(list);
    }
};

struct Socket {
    SOCKET s = INVALID_SOCKET;
    ~Socket() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

bool wait_connected(SOCKET s, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv;
    tv.tv_sec = static_cast<long>(left.count() / 1000000);
    tv.tv_usec = static_cast<long>(left.count() % 1000000);
    int rc = select(0, nullptr, &writable, &failed, &tv);
    if (rc <= 0 || FD_ISSET(s, &failed)) return false;
    int err = 0;
    int len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return false;
    return err == 0;
}

}  // namespace

bool tcp_connect_probe(const std::string& address, int port, double timeout_s) {
    if (port <= 0 || port > 65535 || timeout_s <= 0 || !winsock_ready()) return false;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    AddrInfo info;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &info.list) != 0)
        return false;
    for (addrinfo* ai = info.list; ai; ai = ai->ai_next) {
        Socket sock;
        sock.s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (sock.s == INVALID_SOCKET) continue;
        u_long non_blocking = 1;
        if (ioctlsocket(sock.s, FIONBIO, &non_blocking) != 0) continue;
        int rc = connect(sock.s, ai->ai_addr, static_cast<int>(ai->ai_addrlen));
        if (rc == 0) return true;
        if (WSAGetLastError() == WSAEWOULDBLOCK && wait_connected(sock.s, deadline)) return true;
    }
    return false;
}

}  // namespace platform
