#pragma once
// One TCP connection opened and closed again, with a time limit: the cheapest proof that a
// route to a host exists, without ICMP and without administrator rights.
#include <string>

namespace platform {

// True when a TCP connection to `address`:`port` is established within `timeout_s` seconds.
// `address` must be a numeric IPv4 or IPv6 address: a name lookup could outlast the limit, so
// names are refused (false).
bool tcp_connect_probe(const std::string& address, int port, double timeout_s);

}  // namespace platform
