// labels: threads
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/host_name.h"
#include "service/api_client.h"
#include "service/http.h"
#include "support/local_http_server.h"

namespace {

using Json = ApiClient::Json;
using test::LocalHttpServer;
using test::Reply;

// Fields of Reply after the body keep their defaults, so a test that needs another content type or
// a delayed answer builds its Reply directly.
Reply json_reply(const Json& body, int status = 200) {
    return Reply{status, body.dump()};
}

// The client's base URL already ends in /api, so replies and hit counts are keyed by the full
// server path: endpoint /distributors is /api/distributors here. srv must stay declared before
// client, because members are built in declaration order and client's initialiser calls srv.url().
class ApiClientTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(srv.ok()); }
    LocalHttpServer srv;
    ApiClient client{srv.url("/api"), 2};
};

// Unused port on loopback: nothing listens there.
std::string closed_base() {
    // Kept outside the inner block so the number outlives the server. The server is destroyed at
    // the closing brace, before the caller gets the URL, so a connection to it finds no listener.
    int port;
    {
        LocalHttpServer tmp;
        port = tmp.port();
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/api";
}

TEST(ApiClientCandidates, EndpointFallbackTable) {
    using V = std::vector<std::string>;
    // Hyphens turn into underscores in the script name alone; the clean path is tried first and
    // keeps its spelling.
    EXPECT_EQ(ApiClient::endpoint_candidates("/create-ticket"),
              (V{"/create-ticket", "/create_ticket.php"}));
    EXPECT_EQ(ApiClient::endpoint_candidates("/create-odoo-activity"),
              (V{"/create-odoo-activity", "/create_odoo_activity.php"}));
    EXPECT_EQ(ApiClient::endpoint_candidates("/generic-request"),
              (V{"/generic-request", "/generic_request.php"}));
    EXPECT_EQ(ApiClient::endpoint_candidates("/distributors"),
              (V{"/distributors", "/distributors.php"}));
    // A missing leading slash is added to both candidates.
    EXPECT_EQ(ApiClient::endpoint_candidates("messages"), (V{"/messages", "/messages.php"}));
    // Surrounding spaces are trimmed, and a path that already ends in .php gets no second
    // candidate, so a request to it has no fallback.
    EXPECT_EQ(ApiClient::endpoint_candidates("  /legacy.php "), (V{"/legacy.php"}));
}

TEST_F(ApiClientTest, NotFoundOnCleanPathFallsBackToPhpScript) {
    // Just the script path gets a reply. The clean path is unknown to the server, which answers
    // such paths with 404, as NotFoundMessageNamesThePath shows.
    srv.set_reply("/api/distributors.php",
                  json_reply({{"success", true}, {"distributors", {{{"id", 1}, {"name", "A"}}}}}));
    const Result<Json> list = client.fetch_distributor_list();
    ASSERT_TRUE(list.ok()) << list.error_text();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]["name"], "A");
    // One hit on each path proves that the fallback happens once and that the clean path is not
    // retried.
    EXPECT_EQ(srv.hits("/api/distributors"), 1);
    EXPECT_EQ(srv.hits("/api/distributors.php"), 1);
}

TEST_F(ApiClientTest, BothPathsFailingGivesNullAndTheSecondFailure) {
    // The two statuses differ on purpose: the reported text must come from the last path tried, so
    // 503 wins over 500.
    srv.set_reply("/api/create-ticket", Reply{500, "{}"});
    srv.set_reply("/api/create_ticket.php", Reply{503, "{}"});
    const ApiClient::Answer answer = client.create_support_ticket({{"description", "x"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text, "HTTP 503 sur /create_ticket.php");
    // An HTTP error status still means that contact was made. Unreachable is expected where no
    // connection is possible, as in UnreachableServiceGivesNullWithTransportError.
    EXPECT_EQ(answer.error().kind, ErrorKind::Failed) << "the service answered";
    EXPECT_EQ(srv.hits("/api/create-ticket"), 1);
}

// A service can drop a request it already filed by its id: every path tried for one request
// carries the same id, and a request without one sends no such header.
TEST_F(ApiClientTest, EveryPathOfOneRequestCarriesItsRequestId) {
    srv.set_reply("/api/create-ticket", Reply{404, "{}"});
    srv.set_reply("/api/create_ticket.php", json_reply({{"success", true}, {"ticket_id", 7}}));
    ASSERT_TRUE(client.create_support_ticket({{"description", "x"}}, "req-42").has_value());
    const auto sent = srv.received();
    // Exactly two requests, so the loop below covers the refused clean path as well as the script
    // that filed the ticket.
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& request : sent) {
        // Header names are looked up in lower case. The count is asserted first because at() would
        // throw on a missing header.
        ASSERT_EQ(request.headers.count("x-request-id"), 1u) << request.path;
        EXPECT_EQ(request.headers.at("x-request-id"), "req-42") << request.path;
    }
    // Drops the two requests that carried the id, so back() below can only come from the second
    // call. The replies stay set, and that call again ends on the script path.
    srv.clear_received();
    ASSERT_TRUE(client.create_support_ticket({{"description", "x"}}).has_value());
    ASSERT_FALSE(srv.received().empty());
    EXPECT_EQ(srv.received().back().headers.count("x-request-id"), 0u);
}

// A .php path has a single candidate, so its own 404 is the final error. The text quotes the
// endpoint as it was asked for, without the /api of the base URL.
TEST_F(ApiClientTest, NotFoundMessageNamesThePath) {
    ApiClient c(srv.url("/api"), 2);
    const ApiClient::Answer answer = c.get_json("/distributors.php");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text, "HTTP 404 sur /distributors.php");
}

// A refusal is still a usable answer: status 200 with a JSON object ends the search even when
// success is false. Trying the script after it would send a refused request twice, hence the zero
// hits expected there.
TEST_F(ApiClientTest, RefusalIsReturnedFromFirstPathWithItsError) {
    srv.set_reply("/api/client-config",
                  json_reply({{"success", false}, {"error", "Client inconnu"}}));
    auto answer = client.bootstrap(4, "C1");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["error"], "Client inconnu");
    EXPECT_EQ(ApiClient::refusal_text(*answer), "Client inconnu");
    EXPECT_EQ(srv.hits("/api/client-config.php"), 0);
}

// With no error field to quote, refusal_text supplies its own generic text. It must not be empty,
// since an empty text means "not refused", as the next test shows.
TEST_F(ApiClientTest, RefusalWithoutErrorTextGetsGenericText) {
    srv.set_reply("/api/client-config", json_reply({{"success", false}}));
    const ApiClient::Answer answer = client.bootstrap(4, "C1");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(ApiClient::refusal_text(*answer), "Réponse serveur invalide.");
}

// The two readers differ in strictness. refusal_text does not treat a missing success field as a
// refusal, while fetch_distributors yields nothing without it, even though the body holds one
// entry.
TEST_F(ApiClientTest, AnswerWithoutSuccessIsAnAnswerButNotADistributorList) {
    srv.set_reply("/api/distributors", json_reply({{"distributors", {{{"id", 1}}}}}));
    auto raw = client.get_json("/distributors");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(ApiClient::refusal_text(*raw), "");
    EXPECT_TRUE(client.fetch_distributors().empty());
}

// Messages are read more leniently than distributors: the list is used although success is false.
TEST_F(ApiClientTest, MessageListWithSuccessFalseIsUsedWithoutError) {
    srv.set_reply("/api/messages",
                  json_reply({{"success", false}, {"messages", {{{"title", "Maintenance"}}}}}));
    Json list = client.fetch_distributor_messages("acme", "C1", "ticket_start", std::nullopt);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["title"], "Maintenance");
}

TEST_F(ApiClientTest, BodyThatIsNotAJsonObjectLeadsToSecondPath) {
    // The second body is valid JSON but an array, so parsing alone is not enough to accept an
    // answer; the top level must be an object.
    for (const std::string body : {"<html>erreur</html>", "[1,2]"}) {
        // Hit counts start again for each body. Without this the second pass would find two hits
        // on the script path instead of one.
        srv.clear_received();
        srv.set_reply("/api/generic-request", Reply{200, body, "text/html"});
        srv.set_reply("/api/generic_request.php",
                      json_reply({{"success", true}, {"ticket_id", 9}}));
        auto answer = client.send_generic_request({{"a", 1}});
        ASSERT_TRUE(answer.has_value()) << body;
        EXPECT_EQ((*answer)["ticket_id"], 9);
        EXPECT_EQ(srv.hits("/api/generic_request.php"), 1);
    }
}

// The three bytes EF BB BF are the UTF-8 byte order mark. The script path has no reply here, so if
// the mark broke parsing the list would come back empty.
TEST_F(ApiClientTest, ByteOrderMarkBeforeJsonIsAccepted) {
    srv.set_reply("/api/distributors",
                  Reply{200, "\xEF\xBB\xBF{\"success\":true,\"distributors\":[{\"id\":3}]}"});
    EXPECT_EQ(client.fetch_distributors().size(), 1u);
}

TEST_F(ApiClientTest, TimeOutOnFirstPathTriesSecond) {
    // The reply is held back for 6000 ms while the call below allows 1.5 s, so the value n = 1
    // cannot arrive in time and n = 2 must come from the script. The wide gap keeps a slow machine
    // from changing the result.
    srv.set_reply("/api/slow", Reply{200, R"({"success":true,"n":1})", "application/json", 6000});
    srv.set_reply("/api/slow.php", json_reply({{"success", true}, {"n", 2}}));
    auto answer = client.get_json("/slow", {}, 1.5);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["n"], 2);
}

TEST_F(ApiClientTest, EndpointWithoutSlashAndBaseWithTrailingSlashes) {
    // Both sides of the join are normalised: "/api///" loses its trailing slashes and
    // "distributors" gains a leading one, giving /api/distributors with no doubled slash.
    ApiClient c(srv.url("/api///"), 2);
    EXPECT_EQ(c.base_url(), srv.url("/api"));
    srv.set_reply("/api/distributors",
                  json_reply({{"success", true}, {"distributors", Json::array()}}));
    EXPECT_TRUE(c.get_json("distributors").has_value());
    // Counts requests on any path, so this also shows that an empty distributor array is accepted
    // without trying the script.
    ASSERT_EQ(srv.hits(), 1);
    EXPECT_EQ(srv.received()[0].path, "/api/distributors");
}

TEST_F(ApiClientTest, StartupSyncSendsItsQueryParameters) {
    srv.set_reply("/api/client-config", json_reply({{"success", true}}));
    ASSERT_TRUE(client.startup_sync(12, "C42", 7, "2.1.8").has_value());
    // at(0) throws when no such request arrived, which fails the test; operator[] would be
    // undefined behaviour on an empty list.
    auto req = srv.received("/api/client-config").at(0);
    EXPECT_EQ(req.method, "GET");
    // The whole map is compared, so an extra parameter fails as well as a missing one. Numbers
    // travel as text: 12 becomes "12".
    EXPECT_EQ(req.query, (std::map<std::string, std::string>{{"distributor_id", "12"},
                                                             {"client_code", "C42"},
                                                             {"current_version", "7"},
                                                             {"app_version", "2.1.8"},
                                                             {"hostname", platform::host_name()}}));
    EXPECT_EQ(req.headers["user-agent"], "Velorin2/2");
}

TEST_F(ApiClientTest, PostBodiesKeepTheDocumentedFieldOrder) {
    srv.set_reply("/api/device", json_reply({{"success", true}}));
    srv.set_reply("/api/messages", json_reply({{"success", true}, {"messages", Json::array()}}));
    client.register_device(12, "C42", "2.1.8", 5);
    client.fetch_distributor_messages("acme", "C42", "button_click", std::string("7"));
    client.fetch_distributor_messages("acme", "C42", "ticket_start", std::nullopt);
    // dump() yields the host name already quoted and escaped, ready to be joined into the expected
    // bodies on any computer.
    const std::string host = Json(platform::host_name()).dump();
    auto device = srv.received("/api/device").at(0);
    EXPECT_EQ(device.method, "POST");
    EXPECT_NE(device.headers["content-type"].find("application/json"), std::string::npos);
    // The raw text is compared rather than a parsed object, because the order of the fields and
    // the compact spacing are part of what is checked.
    EXPECT_EQ(device.body, R"({"distributor_id":12,"client_code":"C42","hostname":)" + host +
                               R"(,"app_version":"2.1.8","config_version":5})");
    auto messages = srv.received("/api/messages");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(
        messages[0].body,
        R"({"distributor":"acme","client":"C42","context":"button_click","button_id":"7","hostname":)" +
            host + "}");
    // Without a button the field is sent as null and not left out, so both contexts have the same
    // set of fields.
    EXPECT_EQ(
        messages[1].body,
        R"({"distributor":"acme","client":"C42","context":"ticket_start","button_id":null,"hostname":)" +
            host + "}");
}

TEST(ApiClientTransport, UnreachableServiceGivesNullWithTransportError) {
    ApiClient client(closed_base(), 2);
    const ApiClient::Answer answer = client.bootstrap(1, "C1");
    ASSERT_FALSE(answer.has_value());
    EXPECT_FALSE(answer.error().text.empty());
    EXPECT_EQ(answer.error().kind, ErrorKind::Unreachable);
    // The list call has no error channel: a transport failure simply looks like an empty list.
    // Code that must tell the two apart needs a call that returns an Answer or a Result.
    EXPECT_TRUE(client.fetch_distributor_messages("a", "b", "ticket_start", std::nullopt).empty());
}

TEST_F(ApiClientTest, EachRequestCarriesItsOwnOutcome) {
    srv.set_reply("/api/ok", json_reply({{"success", true}}));
    srv.set_reply("/api/bad", Reply{500, "{}"});
    srv.set_reply("/api/bad.php", Reply{500, "{}"});
    // Starting from "unset" proves that a success really returns an empty error text and does not
    // just leave the variable alone.
    std::string error_seen_by_failing, error_seen_by_succeeding = "unset";
    std::thread failing([&] { error_seen_by_failing = client.get_json("/bad").error_text(); });
    // Joined before the next thread starts, so the failure is complete when /ok is asked. An error
    // remembered inside the shared client would show up in the second result.
    failing.join();
    std::thread succeeding([&] { error_seen_by_succeeding = client.get_json("/ok").error_text(); });
    succeeding.join();
    EXPECT_EQ(error_seen_by_failing, "HTTP 500 sur /bad.php");
    EXPECT_EQ(error_seen_by_succeeding, "");
}

TEST_F(ApiClientTest, ConcurrentRequestsEachSeeTheirOwnOutcome) {
    srv.set_reply("/api/ok", json_reply({{"success", true}}));
    srv.set_reply("/api/bad", Reply{500, "{}"});
    srv.set_reply("/api/bad.php", Reply{500, "{}"});
    std::vector<std::thread> threads;
    // Sized before the threads start: each one writes to its own element, and the vector does not
    // reallocate, so no lock is needed.
    std::vector<std::string> errors(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 5; ++n) {
                // Odd threads ask the failing path and even ones the working path, all through one
                // client. Four of each run five rounds.
                errors[i] = client.get_json(i % 2 ? "/bad" : "/ok").error_text();
                // Stops at the first wrong text, so a later correct round cannot overwrite it
                // before the check below.
                if (errors[i] != (i % 2 ? "HTTP 500 sur /bad.php" : "")) return;
            }
        });
    }
    // The join must come before errors is read, or the checks would race with the writes.
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(errors[i], i % 2 ? "HTTP 500 sur /bad.php" : "") << i;
}

TEST(ApiClientHttps, TrustedCertificateWorksUntrustedFails) {
    LocalHttpServer tls(true);
    ASSERT_TRUE(tls.ok());
    tls.set_reply("/api/distributors",
                  json_reply({{"success", true}, {"distributors", {{{"id", 1}}}}}));
    ApiClient client(tls.url("/api"), 3);
    // The extra CA file is a setting of the http module, not of this client, so the test fixes it
    // before the first request and resets it at the end; tests that run later in the same process
    // would otherwise inherit it.
    http::set_extra_ca_file("");
    const Result<Json> untrusted = client.fetch_distributor_list();
    ASSERT_FALSE(untrusted.ok());
    EXPECT_FALSE(untrusted.error().text.empty());
    EXPECT_TRUE(client.fetch_distributors().empty());
    // The client built earlier is used again on purpose: a changed CA file must take effect
    // without creating a new client.
    http::set_extra_ca_file(tls.ca_file());
    EXPECT_EQ(client.fetch_distributors().size(), 1u);
    http::set_extra_ca_file("");
}

class BaseUrlEnv : public ::testing::Test {
  protected:
    // Runs even when an assertion ends the test early, so an override does not leak into later
    // tests of this process.
    void TearDown() override { ::unsetenv("VELORIN2_API_URL"); }
    static std::string build_default() {
        ::unsetenv("VELORIN2_API_URL");
        return default_base_url();
    }
};

TEST_F(BaseUrlEnv, EnvironmentOverrideRules) {
    // Read first, with the variable removed, and then used as the expected result for each refused
    // override. The table therefore holds no copy of the built-in address.
    const std::string fallback = build_default();
    // rfind with start position 0 can match only at the beginning, so it serves as a "starts with"
    // check.
    EXPECT_EQ(fallback.rfind("https://", 0), 0u);
    EXPECT_NE(fallback.back(), '/');
    struct Case {
        const char* env;
        std::string expected;
    } cases[] = {
        {"https://api.example.test/api//", "https://api.example.test/api"},
        {"http://127.0.0.1:8080/api/", "http://127.0.0.1:8080/api"},
        {"http://localhost:9/api", "http://localhost:9/api"},
        {"http://[::1]:9/api", "http://[::1]:9/api"},
        {"http://api.example.test/api", fallback},  // plain HTTP off this computer: refused
        {"ftp://127.0.0.1/api", fallback},
        {"", fallback},
    };
    for (const auto& c : cases) {
        ::setenv("VELORIN2_API_URL", c.env, 1);
        EXPECT_EQ(default_base_url(), c.expected) << c.env;
    }
    ::setenv("VELORIN2_API_URL", "https://api.example.test/api/", 1);
    // The update address follows the same override: the base loses its final slash before /version
    // is added, so no double slash appears.
    EXPECT_EQ(default_update_url(), "https://api.example.test/api/version");
}

}  // namespace

#include "support/standin.h"

namespace {

TEST(ApiClientStandIn, TicketFallsBackToTheLegacyScript) {
    test::StandIn service;
    ASSERT_TRUE(service.ok());
    ApiClient client(service.base_url(), 5);
    // Makes the clean path answer with an error, so the ticket can be filed only through the
    // script.
    service.set_failure("/create-ticket", "500");
    ApiClient::Json payload = {{"distributor", "marivane-informatique"},
                               {"client_code", "C1001"},
                               {"description", "Imprimante en panne"},
                               {"user_name", "Léa"}};
    auto answer = client.create_support_ticket(payload);
    ASSERT_TRUE(answer.has_value()) << answer.error_text();
    auto received = service.received("");
    ASSERT_GE(received.size(), 2u);
    // The record keeps arrival order, which proves that the clean path was tried before the
    // script.
    EXPECT_EQ(received[0]["path"], "/create-ticket");
    EXPECT_EQ(received[1]["path"], "/create_ticket.php");

    // The failure on /create-ticket is still in force, so with the script failing as well no path
    // gives a usable answer and the call must report an error.
    service.set_failure("/create_ticket.php", "invalid_json");
    const ApiClient::Answer refused = client.create_support_ticket(payload);
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().text.empty());
}

}  // namespace
