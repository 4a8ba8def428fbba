#pragma once
// The proxy an administrator fixed for every request of the program: "system" (the user's own
// settings decide, the default), "none" (always direct) or a proxy URL. Loopback addresses are
// always reached directly. Any thread.
#include <string>

namespace http {

void set_proxy_choice(std::string choice);
std::string proxy_choice();

// What a request to `url` does under the choice.
struct ProxyDecision {
    enum class Kind { System, Direct, Proxy } kind = Kind::System;
    std::string proxy;  // for Proxy
};
ProxyDecision decide_proxy(const std::string& choice, const std::string& url);

}  // namespace http
