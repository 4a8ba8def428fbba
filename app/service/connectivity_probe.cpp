/*
 * Decides whether the workstation can reach the Internet by trying direct TCP connections first
 * and HTTP checks second. Targets come from a process-wide override if one is set, otherwise from
 * the defaults with environment values laid over them. The override is guarded by a mutex that is
 * released before any network step.
 */
#include "service/connectivity_probe.h"

#include <mutex>
#include <optional>

#include "platform/paths.h"
#include "platform/tcp_probe.h"
#include "platform/test_overrides.h"
#include "service/http.h"

namespace {

std::mutex g_mutex;
std::optional<ConnectivityTargets> g_override;

// "1.2.3.4:53" or "[::1]:443"; false leaves the target unchanged.
bool parse_endpoint(const std::string& text, std::string& address, int& port) {
    // The last colon separates the port, because an IPv6 address contains colons itself:
    // "[::1]:443" splits into "[::1]" and "443".
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int value = 0;
    for (char c : text.substr(colon + 1)) {
        // Testing the value before each further digit keeps it at 655359 or less, so it cannot
        // overflow. "70000" passes the loop and is refused by the range check below.
        if (c < '0' || c > '9' || value > 65535) return false;
        value = value * 10 + (c - '0');
    }
    if (value <= 0 || value > 65535 || host.empty()) return false;
    // The outputs are written only after all checks have passed, so a malformed override leaves
    // both default address and port in place.
    address = host;
    port = value;
    return true;
}

// Built afresh on each call, so nothing is cached between probes.
ConnectivityTargets from_environment() {
    ConnectivityTargets t;
    if (auto v = platform::test_override("VELORIN2_PROBE_TCP1"))
        parse_endpoint(*v, t.resolver1_address, t.resolver1_port);
    if (auto v = platform::test_override("VELORIN2_PROBE_TCP2"))
        parse_endpoint(*v, t.resolver2_address, t.resolver2_port);
    if (auto v = platform::test_override("VELORIN2_PROBE_URL1"); v && !v->empty())
        t.check_url1 = *v;
    if (auto v = platform::test_override("VELORIN2_PROBE_URL2"); v && !v->empty())
        t.check_url2 = *v;
    return t;
}

bool check_url_answers(const std::string& url, double timeout) {
    http::Request request;
    request.url = url;
    request.timeout_s = timeout;
    request.headers = {"User-Agent: Velorin2/2"};
    request.max_body_bytes = 64;  // only the status matters
    request.truncate_at_limit = true;
    http::Response response = http::perform(request);
    // Redirects (3xx) count as an answer too; an error status such as 404 or 503 does not.
    return response.answered() && response.status >= 200 && response.status < 400;
}

}  // namespace

ConnectivityTargets connectivity_targets() {
    std::lock_guard lock(g_mutex);
    // Returns a copy, so a probe keeps one consistent set of targets even if the override changes
    // meanwhile.
    return g_override ? *g_override : from_environment();
}

void set_connectivity_targets(const ConnectivityTargets& targets) {
    std::lock_guard lock(g_mutex);
    g_override = targets;
}

void reset_connectivity_targets() {
    std::lock_guard lock(g_mutex);
    g_override.reset();
}

bool has_internet_connectivity(double timeout) {
    try {
        const ConnectivityTargets t = connectivity_targets();
        // The second resolver is tried only if the first fails, and the URLs below work the same
        // way. At the default 2.5 seconds, four failing steps take about 10 seconds.
        bool tcp = platform::tcp_connect_probe(t.resolver1_address, t.resolver1_port, timeout) ||
                   platform::tcp_connect_probe(t.resolver2_address, t.resolver2_port, timeout);
        // Where the only way out is a proxy, no direct connection works; the HTTPS checks go
        // through the proxy and still tell.
        if (!tcp && !http::goes_through_proxy(t.check_url1)) return false;
        return check_url_answers(t.check_url1, timeout) || check_url_answers(t.check_url2, timeout);
    } catch (...) {
        return false;
    }
}
