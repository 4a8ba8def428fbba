/*
 * Tries a TCP connection to one address and gives up at a deadline. The socket is made
 * non-blocking, so connect returns at once and select does the waiting. Winsock must be started
 * first, through sockets_ready. The socket is closed on return, whatever the outcome.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/tcp_probe_os.h"

namespace platform::tcp_probe_os {
namespace {

struct Socket {
    SOCKET s = INVALID_SOCKET;
    ~Socket() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

bool wait_connected(SOCKET s, Deadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    // Windows reports a failed non-blocking connect in the exception set, not the writable one.
    FD_SET(s, &failed);
    timeval tv;
    // Split for select: 1,250,000 microseconds left become 1 second and 250,000 microseconds.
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

bool sockets_ready() {
    static std::once_flag once;
    static bool ready = false;
    // Started once per process; later calls get the first result, even a failure.
    std::call_once(once, [] {
        WSADATA data;
        ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ready;
}

bool connect_before(const addrinfo& address, Deadline deadline) {
    Socket sock;
    sock.s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (sock.s == INVALID_SOCKET) return false;
    u_long non_blocking = 1;
    if (ioctlsocket(sock.s, FIONBIO, &non_blocking) != 0) return false;
    if (connect(sock.s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) return true;
    // WSAEWOULDBLOCK means the connection is under way; other errors are final.
    return WSAGetLastError() == WSAEWOULDBLOCK && wait_connected(sock.s, deadline);
}

}  // namespace platform::tcp_probe_os
