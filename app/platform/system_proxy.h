#pragma once
// The proxy that the user's own network settings name for a URL. On Windows these are the
// user's Internet settings: a manual proxy with its exceptions, an automatic configuration
// script, automatic detection. Elsewhere nothing is decided here: the HTTP client applies the
// usual proxy environment variables itself.
#include <string>

namespace platform {

struct ProxyRoute {
    enum class Kind {
        Default,  // the system names nothing: the HTTP client's own rules apply
        Direct,   // the system says: no proxy for this URL
        Proxy,    // through `proxy`, "scheme://host:port"
    };
    Kind kind = Kind::Default;
    std::string proxy;
};

// May take a few seconds the first time (a configuration script is fetched, automatic
// detection asks the network); every step has a time limit. Never throws.
ProxyRoute proxy_for_url(const std::string& url);

// --- rules of the Windows settings, kept apart from the Win32 code so they are tested
// everywhere ---

// The entry of a proxy list ("host:port", or "http=h:p;https=h:p", as the Internet settings
// store it, or "h1:p1; h2:p2" as a configuration script answers) that serves `scheme`, as a
// libcurl proxy URL; "" when the list names none for that scheme.
std::string proxy_from_list(const std::string& list, const std::string& scheme);

// True when `host` (with `port`) matches the exception list ("<local>;*.example.fr;10.*").
// Loopback names and addresses never go through a proxy.
bool proxy_bypassed(const std::string& bypass_list, const std::string& host, int port);

}  // namespace platform
