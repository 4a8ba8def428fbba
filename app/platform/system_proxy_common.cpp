// How the Windows Internet settings' proxy lists and exception lists read.
#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/system_proxy.h"

namespace platform {
namespace {

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 0x7f are where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Runs of separators yield no empty pieces: "a;; b" split on "; " gives "a" and "b".
std::vector<std::string> split(const std::string& text, const std::string& separators) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

// '*' stands for any run of characters; nothing else is special.
bool wildcard_match(const std::string& pattern, const std::string& text) {
    // `star` is the last '*' met and `resume` the place in `text` where its run ends. A mismatch
    // lengthens that run by one character and retries: "*.fr" on "a.b.fr" first tries ".b", fails
    // at 'b', then matches from the second dot.
    std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// An entry names a proxy when a host follows its scheme (when it has one) and it holds no
// control character: anything else would reach the HTTP client as a broken or empty proxy.
bool names_proxy(const std::string& entry) {
    const auto sep = entry.find("://");
    const std::size_t host = sep == std::string::npos ? 0 : sep + 3;
    if (host >= entry.size() || entry[host] == ':' || entry[host] == '/') return false;
    return std::none_of(entry.begin(), entry.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::string as_proxy_url(const std::string& entry) {
    return entry.find("://") == std::string::npos ? "http://" + entry : entry;
}

}  // namespace

std::string proxy_from_list(const std::string& list, const std::string& scheme) {
    const std::string wanted = lower(scheme);
    std::string generic;
    for (const std::string& entry : split(list, "; \t\r\n")) {
        const auto eq = entry.find('=');
        if (eq == std::string::npos || entry.find("://") < eq) {
            if (generic.empty() && names_proxy(entry)) generic = entry;
        } else if (lower(entry.substr(0, eq)) == wanted && names_proxy(entry.substr(eq + 1))) {
            return as_proxy_url(entry.substr(eq + 1));
        }
    }
    return generic.empty() ? "" : as_proxy_url(generic);
}

bool proxy_bypassed(const std::string& bypass_list, const std::string& host_in, int port) {
    std::string host = lower(host_in);
    // An IPv6 host loses its URL brackets, so that "[::1]" is recognised as loopback.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (is_loopback(host)) return true;
    const std::string host_port = host + ":" + std::to_string(port);
    for (std::string entry : split(bypass_list, "; ,\t\r\n")) {
        entry = lower(entry);
        if (entry == "<local>") {
            // A colon rules out IPv6 addresses, which may hold no dot.
            if (host.find_first_of(".:") == std::string::npos) return true;
            continue;
        }
        if (const auto sep = entry.find("://"); sep != std::string::npos)
            entry = entry.substr(sep + 3);
        // Trying both forms lets "srv" match on every port and "srv:8080" on that port alone.
        if (wildcard_match(entry, host) || wildcard_match(entry, host_port)) return true;
    }
    return false;
}

}  // namespace platform
