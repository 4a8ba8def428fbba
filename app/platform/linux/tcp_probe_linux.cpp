/*
 * Tests whether one resolved address accepts a connection before a deadline. connect_before starts
 * a non-blocking connect, wait_connected polls for its outcome, and Socket closes the descriptor
 * on every return, so even a successful connection is dropped at once.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/tcp_probe_os.h"

namespace platform::tcp_probe_os {
namespace {

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

// Waits for the non-blocking connect to finish, retrying after signals until the deadline.
bool wait_connected(int fd, Deadline deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Less than 1 ms left truncates to 0 and counts as expired; a negative count must not
        // reach poll, which would then wait without limit.
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLOUT, 0};
        int rc = poll(&pfd, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        int err = 0;
        socklen_t len = sizeof err;
        // A failed connect wakes poll too, so SO_ERROR decides: ECONNREFUSED, for example, gives
        // false.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
        return err == 0;
    }
}

}  // namespace

bool sockets_ready() {
    return true;
}

bool connect_before(const addrinfo& address, Deadline deadline) {
    Socket s;
    s.fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                  address.ai_protocol);
    if (s.fd < 0) return false;
    if (connect(s.fd, address.ai_addr, address.ai_addrlen) == 0) return true;
    return errno == EINPROGRESS && wait_connected(s.fd, deadline);
}

}  // namespace platform::tcp_probe_os
