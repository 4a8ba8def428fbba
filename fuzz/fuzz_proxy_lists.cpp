// The proxy lists of the Windows Internet settings (and of a configuration script's answer), and
// their exception lists. Input: the proxy list, the exception list, then a host, separated by
// lines "----". A chosen proxy is one address; loopback and a host that the exceptions name
// exactly never go through a proxy.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/system_proxy.h"

namespace {

void check_proxy(const std::string& list, const std::string& scheme) {
    const std::string proxy = platform::proxy_from_list(list, scheme);
    if (proxy.empty()) return;
    const auto sep = proxy.find("://");
    if (sep == std::string::npos || sep + 3 == proxy.size() ||
        proxy.find_first_of(":/", sep + 3) == sep + 3 ||
        proxy.find_first_of("; \t\r\n") != std::string::npos)
        __builtin_trap();
    for (unsigned char c : proxy)
        if (c < 0x20 || c == 0x7f) __builtin_trap();
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::parts(fuzz::as_text(data, size), 3);
    const std::string& list = parts[0];
    const std::string& bypass = parts[1];
    const std::string& host = parts[2];
    for (const char* scheme : {"http", "https", "HTTPS", "ftp"}) check_proxy(list, scheme);
    const int port = static_cast<int>(size % 70000);
    for (const char* loopback : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"})
        if (!platform::proxy_bypassed(bypass, loopback, port)) __builtin_trap();
    platform::proxy_bypassed(bypass, host, port);
    // A host written as it is in the exceptions is an exception, whatever the list around it.
    const std::string named = lower(host);
    if (!named.empty() && named.find_first_of("; ,\t\r\n*") == std::string::npos &&
        named.find("://") == std::string::npos && named.front() != '[' && named != "<local>" &&
        !platform::proxy_bypassed(bypass + ";" + host, host, port))
        __builtin_trap();
    return 0;
}
