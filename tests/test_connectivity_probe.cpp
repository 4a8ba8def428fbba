/*
 * Checks the internet check and the raw TCP probe against servers on the loopback interface, so no
 * test needs a real network. The fixture runs a plain listener and an HTTPS server; targets()
 * turns two booleans and two paths into a full set of targets, which the fixture's tests install
 * before they call has_internet_connectivity(). Targets and extra CA file outlive a test, so
 * TearDown() puts both back. The table pins the order of the check: one open TCP target is enough
 * to go on, then the first URL is asked, and the second only if the first fails.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/tcp_probe.h"
#include "service/connectivity_probe.h"
#include "service/http.h"
#include "support/local_http_server.h"

namespace {

using test::closed_port;
using test::LocalHttpServer;
using test::Reply;

// Loopback stand-ins for the public targets: a TCP listener (the plain server's port), a closed
// port, and one HTTPS server whose paths play both connectivity-check URLs.
class ProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(listener.ok());
        ASSERT_TRUE(tls.ok());
        // The HTTPS server is accepted only while the client knows its CA; this has to be set
        // before a check runs.
        http::set_extra_ca_file(tls.ca_file());
        tls.set_reply("/generate_204", Reply{204, ""});
        tls.set_reply("/portal", Reply{511, "<html>login</html>", "text/html"});
        tls.set_reply("/forbidden", Reply{403, ""});
        // Held for 6000 ms, well past the 1.5 s that the table gives the check, so this path times
        // out.
        tls.set_reply("/slow", Reply{204, "", "text/plain", 6000});
        tls.set_reply("/big", Reply{200, std::string(100000, 'x'), "text/plain"});
    }
    void TearDown() override {
        reset_connectivity_targets();
        http::set_extra_ca_file("");
    }
    ConnectivityTargets targets(bool tcp1_open, bool tcp2_open, const std::string& path1,
                                const std::string& path2) {
        ConnectivityTargets t;
        t.resolver1_address = "127.0.0.1";
        t.resolver1_port = tcp1_open ? listener.port() : dead_port;
        t.resolver2_address = "127.0.0.1";
        t.resolver2_port = tcp2_open ? listener.port() : dead_port;
        t.check_url1 = tls.url(path1);
        // Same server, named localhost, so its certificate has to hold for that name too.
        t.check_url2 = "https://localhost:" + std::to_string(tls.port()) + path2;
        return t;
    }

    LocalHttpServer listener;
    LocalHttpServer tls{true};
    int dead_port = closed_port();
};

TEST_F(ProbeTest, Cases) {
    struct Case {
        const char* what;
        bool tcp1, tcp2;
        const char* url1;
        const char* url2;
        bool expected;
        // Exact count of requests the server must see: 0 shows that no URL is tried when both TCP
        // targets fail, 1 that a good first answer ends the check.
        int https_requests;
    } cases[] = {
        {"all reachable", true, true, "/generate_204", "/generate_204", true, 1},
        {"port 53 blocked, 443 open", false, true, "/generate_204", "/generate_204", true, 1},
        {"both TCP targets fail", false, false, "/generate_204", "/generate_204", false, 0},
        {"first check URL fails, second answers", true, false, "/forbidden", "/generate_204", true,
         2},
        {"captive portal", true, true, "/portal", "/portal", false, 2},
        {"first check URL times out", true, true, "/slow", "/generate_204", true, 2},
        {"large body is cut, status counts", true, true, "/big", "/portal", true, 1},
    };
    for (const auto& c : cases) {
        // The server lives for the whole table and its hits add up: without this the second row
        // would count 2 instead of 1.
        tls.clear_received();
        set_connectivity_targets(targets(c.tcp1, c.tcp2, c.url1, c.url2));
        EXPECT_EQ(has_internet_connectivity(1.5), c.expected) << c.what;
        EXPECT_EQ(tls.hits(), c.https_requests) << c.what;
    }
}

TEST_F(ProbeTest, ChecksIdentifyThemselves) {
    set_connectivity_targets(targets(true, true, "/generate_204", "/generate_204"));
    ASSERT_TRUE(has_internet_connectivity(3));
    ASSERT_EQ(tls.hits(), 1);
    EXPECT_EQ(tls.received()[0].method, "GET");
    EXPECT_EQ(tls.received()[0].headers["user-agent"], "Velorin2/2");
}

TEST_F(ProbeTest, UntrustedCertificateIsNoConnectivity) {
    set_connectivity_targets(targets(true, true, "/generate_204", "/generate_204"));
    // Both TCP targets are open and both paths answer 204, so only the certificate is left to turn
    // the result false.
    http::set_extra_ca_file("");
    EXPECT_FALSE(has_internet_connectivity(1));
}

TEST(ProbeTargets, EnvironmentOverrides) {
    reset_connectivity_targets();
    // Read before the variables are set, and kept for the malformed case below.
    const ConnectivityTargets defaults = connectivity_targets();
    EXPECT_EQ(defaults.resolver1_port, 53);
    EXPECT_EQ(defaults.resolver2_port, 443);
    EXPECT_NE(defaults.check_url1.find("/generate_204"), std::string::npos);
    EXPECT_NE(defaults.check_url2.find("/generate_204"), std::string::npos);

    ::setenv("VELORIN2_PROBE_TCP1", "127.0.0.1:5353", 1);
    ::setenv("VELORIN2_PROBE_TCP2", "[::1]:8443", 1);
    ::setenv("VELORIN2_PROBE_URL1", "https://127.0.0.1:1/generate_204", 1);
    ::setenv("VELORIN2_PROBE_URL2", "https://localhost:1/generate_204", 1);
    // The environment is read at this call, not once per process. The brackets go: "[::1]:8443"
    // gives the address "::1" and the port 8443.
    ConnectivityTargets t = connectivity_targets();
    EXPECT_EQ(t.resolver1_address, "127.0.0.1");
    EXPECT_EQ(t.resolver1_port, 5353);
    EXPECT_EQ(t.resolver2_address, "::1");
    EXPECT_EQ(t.resolver2_port, 8443);
    EXPECT_EQ(t.check_url1, "https://127.0.0.1:1/generate_204");
    EXPECT_EQ(t.check_url2, "https://localhost:1/generate_204");

    ::setenv("VELORIN2_PROBE_TCP1", "no-port", 1);  // malformed: the default stays
    EXPECT_EQ(connectivity_targets().resolver1_address, defaults.resolver1_address);
    for (const char* name : {"VELORIN2_PROBE_TCP1", "VELORIN2_PROBE_TCP2", "VELORIN2_PROBE_URL1",
                             "VELORIN2_PROBE_URL2"})
        ::unsetenv(name);
}

TEST(TcpProbe, OpenClosedAndNames) {
    LocalHttpServer listener;
    ASSERT_TRUE(listener.ok());
    EXPECT_TRUE(platform::tcp_connect_probe("127.0.0.1", listener.port(), 1));
    EXPECT_FALSE(platform::tcp_connect_probe("127.0.0.1", closed_port(), 1));
    EXPECT_FALSE(platform::tcp_connect_probe("localhost", listener.port(), 1));  // names refused
    EXPECT_FALSE(platform::tcp_connect_probe("127.0.0.1", 0, 1));
}

}  // namespace
