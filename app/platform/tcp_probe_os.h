#pragma once
// What tcp_probe_common.cpp needs from each system: the socket library and one connection
// attempt. Inside platform/ only.
#include <chrono>

struct addrinfo;

namespace platform::tcp_probe_os {

using Deadline = std::chrono::steady_clock::time_point;

// The socket library is ready (Winsock started once; nothing to do on Linux).
bool sockets_ready();
// Opens a non-blocking connection to `address` and waits for it until `deadline`.
bool connect_before(const addrinfo& address, Deadline deadline);

}  // namespace platform::tcp_probe_os
