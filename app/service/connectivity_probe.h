#pragma once
// Tells a workstation without Internet access apart from a service that is down: one or two TCP
// connections to public resolvers, then one or two HTTPS connectivity checks. No ICMP, so no
// administrator rights; no window; no state.
#include <string>

// The four public targets. The defaults name well-known public services; every field can be
// replaced (set_connectivity_targets, or the environment variables VELORIN2_PROBE_TCP1,
// VELORIN2_PROBE_TCP2 as "address:port" / "[v6]:port", VELORIN2_PROBE_URL1, VELORIN2_PROBE_URL2)
// so that tests only ever talk to this computer.
struct ConnectivityTargets {
    std::string resolver1_address = "1.1.1.1";  // numeric addresses only (see tcp_probe.h)
    int resolver1_port = 53;
    std::string resolver2_address = "8.8.8.8";
    int resolver2_port = 443;
    std::string check_url1 = "https://www.gstatic.com/generate_204";
    std::string check_url2 = "https://cp.cloudflare.com/generate_204";
};

// Defaults with the environment overrides applied, unless set_connectivity_targets was called.
ConnectivityTargets connectivity_targets();
void set_connectivity_targets(const ConnectivityTargets& targets);
// Back to defaults + environment.
void reset_connectivity_targets();

// True when both a TCP connection and an HTTPS request succeed. Every network step uses
// `timeout` seconds; the worst case takes four of them. Never throws.
bool has_internet_connectivity(double timeout = 2.5);
