// The transport on a client site's network: the proxy named by the environment (and only it),
// a slow uplink that a large screenshot survives, a stalled service that ends at the stall limit,
// and the French texts that transport failures reach the windows with.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "service/api_client.h"
#include "service/connectivity_probe.h"
#include "service/http.h"
#include "service/updater.h"
#include "support/connect_proxy.h"
#include "support/local_http_server.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "support/updater_options.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using test::ConnectProxy;
using test::StandIn;

// Sets an environment variable for one test and puts the previous value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// No proxy variable of the machine running the tests may take part.
class CleanProxyEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            ::unsetenv(name);
    }
    void TearDown() override { http::set_extra_ca_file(""); }
};

std::string port_of(const std::string& url) {
    const auto colon = url.rfind(':');
    return url.substr(colon + 1, url.find('/', colon) - colon - 1);
}

// ---------------------------------------------------------------------------------------------
// The environment's proxy

class EnvironmentProxy : public CleanProxyEnvironment {
  protected:
    void SetUp() override {
        CleanProxyEnvironment::SetUp();
        ASSERT_TRUE(service.ok());
        http::set_extra_ca_file(service.ca_file());
    }
    std::string service_target() const { return "127.0.0.1:" + port_of(service.base_url()); }

    StandIn service{test::StandInOptions{true, ""}};
};

TEST_F(EnvironmentProxy, EveryKindOfRequestGoesThroughTheProxy) {
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.ok());
    ScopedEnv env("https_proxy", proxy.url());

    ApiClient api(service.base_url(), 5);
    const Result<Json> list = api.fetch_distributor_list();
    ASSERT_TRUE(list.ok()) << list.error_text();
    EXPECT_FALSE(list->empty());

    test::TempDir downloads;
    Updater updater("2.1.8", service.base_url() + "/version",
                    test::version_check_options(downloads.path()));
    const auto evaluation = updater.evaluate();
    EXPECT_EQ(evaluation.status, UpdateStatus::Current) << evaluation.message;

    test::TempDir dir;
    const auto image = http::download_to_file(service.root_url() + "/static/logo_marivane.png",
                                              dir.path() / "logo.png", 5);
    EXPECT_TRUE(image.ok) << image.error;

    // Each request opened one tunnel, to the service and nowhere else.
    const auto targets = proxy.targets();
    EXPECT_EQ(targets.size(), 3u);
    for (const auto& t : targets) EXPECT_EQ(t, service_target());
    EXPECT_EQ(service.received("/distributors").size(), 1u);
}

TEST_F(EnvironmentProxy, ASlowHandshakeMayTakeMostOfTheRequestsOwnLimit) {
    // The tunnel answers after 11 s: longer than a fixed connection limit of 10 s, well inside
    // the version check's 20 s.
    ConnectProxy proxy(ConnectProxy::Mode::Tunnel, 11000);
    ASSERT_TRUE(proxy.ok());
    ScopedEnv env("https_proxy", proxy.url());
    test::TempDir downloads;
    Updater updater("2.1.8", service.base_url() + "/version",
                    test::version_check_options(downloads.path()));
    const auto evaluation = updater.evaluate();
    EXPECT_EQ(evaluation.status, UpdateStatus::Current) << evaluation.message;
}

TEST_F(EnvironmentProxy, NoDirectRouteWhenTheProxyIsDown) {
    ScopedEnv env("https_proxy", "http://127.0.0.1:" + std::to_string(test::closed_port()));
    ApiClient api(service.base_url(), 5);
    const Result<Json> list = api.fetch_distributor_list();
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().text, "Connexion au serveur impossible.");
    EXPECT_EQ(list.error().kind, ErrorKind::Unreachable);
    EXPECT_TRUE(service.received().empty());
}

TEST_F(EnvironmentProxy, ARefusalByTheProxyIsNamed) {
    ConnectProxy proxy(ConnectProxy::Mode::Refuse);
    ASSERT_TRUE(proxy.ok());
    ScopedEnv env("https_proxy", proxy.url());
    ApiClient api(service.base_url(), 5);
    const Result<Json> list = api.fetch_distributor_list();
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().text, "Le proxy a refusé la connexion (réponse du proxy : 403).");
    EXPECT_TRUE(service.received().empty());
}

TEST_F(EnvironmentProxy, TheProbeChecksThroughTheProxyWhenNoDirectConnectionWorks) {
    // A site whose firewall lets nothing out but its proxy.
    ConnectivityTargets targets;
    targets.resolver1_address = targets.resolver2_address = "127.0.0.1";
    targets.resolver1_port = targets.resolver2_port = test::closed_port();
    targets.check_url1 = service.root_url() + "/static/logo_marivane.png";
    targets.check_url2 = targets.check_url1;
    set_connectivity_targets(targets);
    EXPECT_FALSE(has_internet_connectivity(3));  // no proxy: no way out
    {
        ConnectProxy proxy;
        ScopedEnv env("https_proxy", proxy.url());
        EXPECT_TRUE(has_internet_connectivity(3));
        EXPECT_EQ(proxy.targets().size(), 1u);
    }
    reset_connectivity_targets();
}

// ---------------------------------------------------------------------------------------------
// Slow uplinks and stalled services

// An incompressible PNG of about `bytes`, base64: what a busy multi-monitor desktop gives.
std::string large_screenshot_b64(int bytes) {
    const int side = static_cast<int>(std::sqrt(bytes / 3.0));
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(20);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) line[x] = random.generate() | 0xff000000u;
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return buffer.data().toBase64().toStdString();
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class SlowNetwork : public CleanProxyEnvironment {
  protected:
    void SetUp() override {
        CleanProxyEnvironment::SetUp();
        ASSERT_TRUE(service.ok());
    }
    Json payload(const std::string& screenshot) const {
        return Json{{"client_code", "C1001"}, {"distributor_id", 1},
                    {"firstname", "Zoé"},     {"description", "Écran noir"},
                    {"ticket_type", 1},       {"button_technical_id", "1"},
                    {"hostname", "POSTE-1"},  {"screenshot", screenshot}};
    }

    StandIn service;
};

TEST_F(SlowNetwork, ALargeScreenshotCrossesASlowUplink) {
    const std::string screenshot = large_screenshot_b64(1'500'000);
    ASSERT_GT(screenshot.size(), 1'500'000u);
    // About 3 s of upload at 600 kB/s: twice the stall limit, so a limit on the whole transfer
    // of that length would cut it.
    service.set_throttle("/create-ticket", 600);
    ApiClient api(service.base_url());
    api.set_upload_limits({1.5, 60});
    const auto start = Clock::now();
    const auto answer = api.create_support_ticket(payload(screenshot));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(answer.has_value()) << answer.error_text();
    EXPECT_TRUE((*answer)["success"].get<bool>());
    EXPECT_TRUE((*answer)["screenshot_attached"].get<bool>());
    EXPECT_GT(seconds, 1.5) << "the throttle did not hold the upload back";

    const Json received = service.received("/create-ticket");
    ASSERT_EQ(received.size(), 1u);  // no second path, no retry
    const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(screenshot));
    EXPECT_EQ(file_bytes(received[0]["screenshot_file"].get<std::string>()), png.toStdString());
}

TEST_F(SlowNetwork, AStalledServiceEndsAtTheStallLimit) {
    // libcurl weighs the speed over its last few seconds, so a stall shows a few seconds after
    // the last byte moved: far sooner than the service's silence or the cap all the same.
    service.set_failure("/create-ticket", "stall", 60000);
    ApiClient api(service.base_url());
    api.set_upload_limits({1, 60});
    const auto start = Clock::now();
    const auto answer = api.create_support_ticket(payload(""));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(seconds, 40) << "the stall limit did not end the wait";
    // The silent path was given up and the second one took the ticket.
    ASSERT_TRUE(answer.has_value()) << answer.error_text();
    EXPECT_TRUE((*answer)["success"].get<bool>());
    EXPECT_EQ(service.received("/create-ticket").size(), 1u);
    EXPECT_EQ(service.received("/create_ticket.php").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Schemes and redirects

TEST_F(CleanProxyEnvironment, ASecureRequestNeverFollowsARedirectToPlainHttp) {
    test::LocalHttpServer plain;
    plain.set_reply("/target", test::Reply{200, R"({"success": true})"});
    test::LocalHttpServer tls(true);
    ASSERT_TRUE(plain.ok() && tls.ok());
    http::set_extra_ca_file(tls.ca_file());
    test::Reply down{302, ""};
    down.location = plain.url("/target");
    tls.set_reply("/down", down);
    test::Reply across{302, ""};
    across.location = tls.url("/target");
    tls.set_reply("/across", across);
    tls.set_reply("/target", test::Reply{200, R"({"success": true})"});

    const std::string secure_root = tls.url();
    ASSERT_EQ(secure_root.rfind("https://", 0), 0u);
    // However the scheme is written, libcurl is told the request is secure.
    for (const std::string scheme : {"https", "Https", "HTTPS", "hTtPs"}) {
        const std::string root = scheme + secure_root.substr(5);
        const http::Response refused = http::get(root + "/down", 5);
        EXPECT_FALSE(refused.answered()) << scheme << " " << refused.status;
        const http::Response followed = http::get(root + "/across", 5);
        EXPECT_EQ(followed.status, 200) << scheme << " " << followed.error;
    }
    EXPECT_EQ(plain.hits("/target"), 0);
    // Plain HTTP may move to HTTPS, never to another scheme.
    test::Reply up{302, ""};
    up.location = secure_root + "/target";
    plain.set_reply("/up", up);
    EXPECT_EQ(http::get(plain.url("/up"), 5).status, 200);
    test::Reply away{302, ""};
    away.location = "file:///etc/passwd";
    plain.set_reply("/away", away);
    EXPECT_FALSE(http::get(plain.url("/away"), 5).answered());
}

TEST(UrlScheme, IsReadWithoutRegardToCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://h/", "https"}, {"HTTPS://h/", "https"},
        {"Https://h", "https"},  {"http://h", "http"},
        {"FILE:///x", "file"},   {"//h/x", ""},
        {"h/x:y", ""},           {"", ""},
        {"1http://h", ""},
    };
    for (const auto& [url, scheme] : cases) EXPECT_EQ(http::url_scheme(url), scheme) << url;
}

// ---------------------------------------------------------------------------------------------
// French texts

TEST_F(CleanProxyEnvironment, TransportFailuresReachTheWindowsInFrench) {
    test::LocalHttpServer silent;
    for (const char* path : {"/api/distributors", "/api/distributors.php"})
        silent.set_reply(path, test::Reply{200, "{}", "application/json", 8000});
    test::LocalHttpServer tls(true);
    tls.set_reply("/api/distributors", test::Reply{200, R"({"success": true})"});
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/api";
    struct Case {
        std::string base;
        std::string expected;
    } cases[] = {
        {refused, "Connexion au serveur impossible."},
        {silent.url("/api"), "Délai dépassé : le serveur ne répond pas."},
        {tls.url("/api"), "Certificat du serveur non reconnu (vérification TLS échouée)."},
    };
    for (const auto& c : cases) {
        ApiClient api(c.base, 1);
        const ApiClient::Answer answer = api.get_json("/distributors");
        ASSERT_FALSE(answer.has_value()) << c.base;
        EXPECT_EQ(answer.error().text, c.expected) << c.base;
    }
    // The updater's status line.
    test::TempDir downloads;
    Updater updater("2.1.8", refused + "/version", test::version_check_options(downloads.path()));
    EXPECT_EQ(updater.evaluate().message,
              "Réseau : impossible de joindre le serveur de mise à jour (Connexion au serveur "
              "impossible.)");
}

// ---------------------------------------------------------------------------------------------
// Whether an unanswered request may have arrived

// A port that accepts connections and never says a word: a TLS handshake with it never ends.
class MuteListener {
  public:
    MuteListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
            ::listen(fd_, 16) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~MuteListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Only a request that provably never left counts as unsent: a time-out is "may have arrived"
// once the request went out, and "never sent" while the connection was still being made.
TEST_F(CleanProxyEnvironment, AnUnansweredRequestTellsWhetherItMayHaveArrived) {
    test::LocalHttpServer silent;
    for (const char* path : {"/api/create-ticket", "/api/create_ticket.php"})
        silent.set_reply(path, test::Reply{200, "{}", "application/json", 8000});
    test::LocalHttpServer tls(true);  // its certificate is not trusted here
    MuteListener mute;
    ASSERT_GT(mute.port(), 0);
    ConnectProxy refusing(ConnectProxy::Mode::Refuse);
    ConnectProxy slow(ConnectProxy::Mode::Tunnel, 8000);
    ASSERT_TRUE(silent.ok() && tls.ok() && refusing.ok() && slow.ok());
    const std::string mute_url = "https://127.0.0.1:" + std::to_string(mute.port()) + "/api";
    struct Case {
        const char* name;
        std::string base;
        std::string proxy;  // https_proxy
        bool may_have_arrived;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"nothing listens", "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/api", "",
         false, ErrorKind::Unreachable},
        {"certificate refused", tls.url("/api"), "", false, ErrorKind::Unreachable},
        {"handshake never ends", mute_url, "", false, ErrorKind::Unreachable},
        {"proxy refuses the tunnel", tls.url("/api"), refusing.url(), false,
         ErrorKind::Unreachable},
        {"proxy tunnel too slow", tls.url("/api"), slow.url(), false, ErrorKind::Unreachable},
        {"no answer after the request", silent.url("/api"), "", true, ErrorKind::Unconfirmed},
    };
    for (const Case& c : cases) {
        std::optional<ScopedEnv> proxy;
        if (!c.proxy.empty()) proxy.emplace("https_proxy", c.proxy);
        http::Request request;
        request.method = "POST";
        request.url = c.base + "/create-ticket";
        request.body = R"({"description": "Écran noir"})";
        request.timeout_s = 1;
        const http::Response response = http::perform(request);
        EXPECT_FALSE(response.answered()) << c.name;
        EXPECT_EQ(response.may_have_arrived, c.may_have_arrived)
            << c.name << ": " << response.error;
        // A ticket request, both paths tried, as the ticket window makes it.
        ApiClient api(c.base, 1);
        api.set_upload_limits({1, 2});
        const ApiClient::Answer answer = api.create_support_ticket(Json{{"description", "x"}});
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_EQ(answer.error().kind, c.kind) << c.name << ": " << answer.error().text;
    }
    EXPECT_EQ(silent.hits("/api/create-ticket"), 2);  // it did arrive, twice
}

TEST(CurlErrorTexts, NoCodeKeepsLibcurlsEnglishText) {
    for (int code = 1; code < CURL_LAST; ++code) {
        const std::string text = http::error_text(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_NE(text, curl_easy_strerror(static_cast<CURLcode>(code))) << code;
    }
}

}  // namespace
