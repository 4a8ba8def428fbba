// labels: threads
// The local stand-in service: answer shapes, failure switches, HTTPS, stored tickets.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <regex>
#include <set>
#include <thread>

#include "service/http.h"
#include "support/standin_suite.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::ordered_json;

// Exceptions are off, so a body that is not JSON comes back as a discarded value, which is turned
// into null here. A caller that has to tell bad JSON from a literal null must call Json::parse
// itself, as the failure switch test does.
Json parse(const http::Response& r) {
    Json j = Json::parse(r.body, nullptr, false);
    return j.is_discarded() ? Json() : j;
}

// Encodes in memory: QBuffer writes the PNG into the byte array, which is then turned into base64
// text. Callers choose the size so that a decoded picture can be recognised by its dimensions.
std::string png_base64(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // A QImage built from a size has uninitialised pixels; the fill gives it defined content.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// An accent and angle brackets sit in the text on purpose: the page test looks for the name
// unchanged and for the brackets escaped. An empty screenshot gives a ticket that is accepted
// without a picture.
Json ticket_payload(const std::string& screenshot) {
    return Json{{"client_code", "C1001"},    {"distributor_id", 1},
                {"firstname", "Léa"},        {"description", "L'imprimante <ne> répond plus"},
                {"ticket_type", "incident"}, {"button_technical_id", "12"},
                {"hostname", "POSTE-01"},    {"screenshot", screenshot}};
}

// Tests compare received() against exact counts, so each one relies on starting with no requests
// recorded by an earlier test.
class StandInTest : public test::StandInSuite {
  protected:
    // Paths begin with a slash and land under /api, so "/device" becomes base_url + "/device".
    // Pages, logos and downloads sit outside /api and are built from root_url() instead.
    std::string api(const std::string& path) const { return standin().base_url() + path; }
    // dump() throws on text that is not valid UTF-8, so the accented literals in this file must
    // reach it as UTF-8.
    http::Response post(const std::string& path, const Json& body, double timeout = 5) {
        return http::post_json(api(path), body.dump(), timeout);
    }
};

TEST_F(StandInTest, LauncherGivesLoopbackUrlsAndDataFolder) {
    // regex_match has to cover the whole string, so a trailing slash or another host fails; only
    // the port may vary.
    EXPECT_TRUE(
        std::regex_match(standin().base_url(), std::regex(R"(http://127\.0\.0\.1:\d+/api)")));
    EXPECT_EQ(standin().base_url(), standin().root_url() + "/api");
    EXPECT_TRUE(std::filesystem::exists(standin().data_dir() / "requests.sqlite"));
    // The CA file is filled in only for HTTPS; the TLS test at the end checks the opposite case.
    EXPECT_TRUE(standin().ca_file().empty());
}

TEST_F(StandInTest, DistributorsOnBothPathsWithRootInLogoUrls) {
    // Both spellings of a path must give the same answer; SCOPED_TRACE names the one that failed.
    for (const char* path : {"/distributors", "/distributors.php"}) {
        SCOPED_TRACE(path);
        const auto r = http::get(api(path), 5);
        ASSERT_EQ(r.status, 200);
        const Json j = parse(r);
        EXPECT_EQ(j["success"], true);
        ASSERT_TRUE(j["distributors"].is_array());
        // The flags are checked after the loop, because the expectations inside it would pass
        // unnoticed on an empty list or one with no matching entry.
        bool beta = false, marivane = false;
        for (const auto& d : j["distributors"]) {
            EXPECT_TRUE(d.contains("id") && d.contains("slug") && d.contains("name"));
            EXPECT_FALSE(d.contains("config"));
            // An absent is_beta reads as 0, so entries may leave the field out.
            if (d.value("is_beta", 0) != 0) beta = true;
            if (d["slug"].get<std::string>().find("marivane") != std::string::npos) {
                marivane = true;
                EXPECT_EQ(d["logo_url"], standin().root_url() + "/static/logo_marivane.png");
                // The URL is fetched exactly as served, which also proves that it is absolute.
                // Decoding the body catches an error page sent with status 200.
                const auto logo = http::get(d["logo_url"].get<std::string>(), 5);
                EXPECT_EQ(logo.status, 200);
                EXPECT_FALSE(QImage::fromData(QByteArray::fromStdString(logo.body)).isNull());
            }
        }
        EXPECT_TRUE(beta);
        EXPECT_TRUE(marivane);
    }
}

TEST_F(StandInTest, ClientConfigPerDistributorAndClient) {
    for (const char* path : {"/client-config", "/client-config.php"}) {
        SCOPED_TRACE(path);
        // The client code is sent in lower case with spaces around it, yet the answer must carry
        // "C1001": lookup trims and ignores case, and the reply uses the stored spelling.
        const auto r = http::get(api(path), 5,
                                 {{"distributor_id", "1"},
                                  {"client_code", " c1001 "},
                                  {"current_version", "0"},
                                  {"app_version", "2.1.8"},
                                  {"hostname", "POSTE-01"}});
        ASSERT_EQ(r.status, 200);
        const Json j = parse(r);
        EXPECT_EQ(j["success"], true);
        EXPECT_EQ(j["distributor"], "marivane-informatique");
        EXPECT_EQ(j["distributor_id"], 1);
        EXPECT_EQ(j["client_code"], "C1001");
        EXPECT_TRUE(j["config_version"].is_number_integer());
        const Json& dyn = j["dynamic_config"];
        for (const char* key : {"buttons", "options", "branding", "behaviors", "fallback_smtp",
                                "hotline_offline", "about_distributor", "messages"}) {
            EXPECT_TRUE(dyn.contains(key)) << key;
        }
        // A button without icon_type counts as "none". Because the sets are compared for equality,
        // the seed needs at least one button of each kind, and a new kind fails here until it is
        // added.
        std::set<std::string> icon_types;
        for (const auto& b : dyn["buttons"]) icon_types.insert(b.value("icon_type", "none"));
        EXPECT_EQ(icon_types, (std::set<std::string>{"fontawesome", "image", "none"}));
        EXPECT_EQ(dyn["fallback_smtp"]["host"], "127.0.0.1");
        EXPECT_EQ(dyn["about_distributor"]["logo_url"],
                  standin().root_url() + "/static/about_logo.png");
        for (const auto& m : dyn["messages"]) EXPECT_FALSE(m.contains("context"));
    }
    // The loop called both spellings, but only one row is expected: received() filters on the path
    // as it was requested, without /api.
    const auto query = standin().received("/client-config.php");
    ASSERT_EQ(query.size(), 1u);
    EXPECT_EQ(query[0]["query"]["hostname"], "POSTE-01");
}

TEST_F(StandInTest, ClientConfigRefusesUnknownClientInFrench) {
    struct Case {
        const char* distributor;
        const char* client;
    };
    // C1001 is valid for distributor 1, so the last two cases fail on the distributor alone. An
    // empty id is refused like an unknown one.
    for (const Case c :
         {Case{"1", "C3003"}, Case{"1", "NOPE"}, Case{"99", "C1001"}, Case{"", "C1001"}}) {
        SCOPED_TRACE(std::string(c.distributor) + "/" + c.client);
        const auto r = http::get(api("/client-config"), 5,
                                 {{"distributor_id", c.distributor}, {"client_code", c.client}});
        // A refusal is still an HTTP 200; clients have to read success and error in the body.
        ASSERT_EQ(r.status, 200);
        const Json j = parse(r);
        EXPECT_EQ(j["success"], false);
        EXPECT_FALSE(j.value("error", "").empty());
    }
    EXPECT_EQ(parse(http::get(api("/client-config"), 5,
                              {{"distributor_id", "1"}, {"client_code", "NOPE"}}))["error"],
              "Code client inconnu pour cette organisation.");
}

TEST_F(StandInTest, MessagesFilteredByDistributorContextAndButton) {
    struct Case {
        std::string distributor, context;
        // Kept as Json so that a case can send null, the string "12" or the number 14 exactly as
        // written.
        Json button_id;
        std::vector<std::string> titles;
    };
    // "Information" shows up for button 12, for 14 and for a null button, so it is tied to no
    // button, while the other button_click titles need their own id. An unknown distributor gets
    // an empty list, not an error.
    const std::vector<Case> cases{
        {"marivane-informatique",
         "ticket_start",
         nullptr,
         {"Maintenance prévue", "Délais allongés"}},
        {" Marivane-Informatique ", "button_click", "12", {"Avant d'envoyer", "Information"}},
        {"marivane-informatique", "button_click", 14, {"Commandes suspendues", "Information"}},
        {"marivane-informatique", "button_click", nullptr, {"Information"}},
        {"techno-sud", "ticket_start", nullptr, {}},
        {"inconnu", "ticket_start", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distributor + " " + c.context + " " + c.button_id.dump());
        for (const char* path : {"/messages", "/messages.php"}) {
            const auto r = post(path, Json{{"distributor", c.distributor},
                                           {"client", "C1001"},
                                           {"context", c.context},
                                           {"button_id", c.button_id},
                                           {"hostname", "POSTE-01"}});
            ASSERT_EQ(r.status, 200);
            const Json j = parse(r);
            std::vector<std::string> titles;
            for (const auto& m : j["messages"]) {
                titles.push_back(m["title"]);
                EXPECT_FALSE(m.contains("button_id"));
            }
            // Vector equality also checks the order in which messages are returned.
            EXPECT_EQ(titles, c.titles);
        }
    }
}

// Guards the seed data itself: other tests and manual runs can rely on it showing each display
// mode and severity at least once.
TEST_F(StandInTest, SeedMessagesCoverEveryModeAndSeverity) {
    const Json j = parse(
        http::get(api("/client-config"), 5, {{"distributor_id", "1"}, {"client_code", "C1001"}}));
    std::set<std::string> modes, severities;
    bool force_popup = false, target = false, link = false;
    for (const auto& m : j["dynamic_config"]["messages"]) {
        // Missing fields take the default "info", so a message that omits them still adds to the
        // sets.
        modes.insert(m.value("display_mode", "info"));
        severities.insert(m.value("severity", "info"));
        force_popup |= m.value("force_popup", false);
        // An empty target counts as no target.
        target |= !m.value("target_button_technical_id", "").empty();
        link |= m.contains("link_url") || m.contains("url");
    }
    EXPECT_EQ(modes, (std::set<std::string>{"info", "confirm", "block"}));
    EXPECT_EQ(severities, (std::set<std::string>{"info", "warning", "critical"}));
    EXPECT_TRUE(force_popup && target && link);
}

TEST_F(StandInTest, DeviceRegistrationIsStored) {
    const Json body{{"distributor_id", 1},
                    {"client_code", "C1001"},
                    {"hostname", "POSTE-01"},
                    {"app_version", "2.1.8"},
                    {"config_version", 3}};
    ASSERT_EQ(post("/device", body).status, 200);
    const auto stored = standin().received("/device");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["method"], "POST");
    EXPECT_EQ(stored[0]["body"], body);
    // With a sorted JSON type, app_version would come first; distributor_id in front shows that
    // the order sent survived storage.
    EXPECT_EQ(stored[0]["body"].begin().key(), "distributor_id");  // field order kept
}

TEST_F(StandInTest, RequestEndpointsFileTicketsOnBothPaths) {
    struct Case {
        const char* path;
        // The activity endpoints return their number as activity_id, the others as ticket_id.
        const char* id_field;
    };
    const std::string shot = png_base64(8, 6);
    for (const Case c :
         {Case{"/create-ticket", "ticket_id"}, Case{"/create_ticket.php", "ticket_id"},
          Case{"/create-odoo-activity", "activity_id"},
          Case{"/create_odoo_activity.php", "activity_id"}, Case{"/generic-request", "ticket_id"},
          Case{"/generic_request.php", "ticket_id"}}) {
        SCOPED_TRACE(c.path);
        const auto r = post(c.path, ticket_payload(shot));
        ASSERT_EQ(r.status, 200);
        const Json j = parse(r);
        EXPECT_EQ(j["success"], true);
        EXPECT_TRUE(j.contains(c.id_field));
        EXPECT_EQ(j["screenshot_attached"], true);
        // One row for each spelling, since the two are recorded apart. The extra /create-ticket
        // posts below must stay after this loop, or the count would no longer be 1.
        EXPECT_EQ(standin().received(c.path).size(), 1u);
    }
    // A missing picture does not block the ticket: it is filed, and screenshot_error says why
    // nothing was attached.
    const Json no_shot = parse(post("/create-ticket", ticket_payload("")));
    EXPECT_EQ(no_shot["success"], true);
    EXPECT_EQ(no_shot["screenshot_attached"], false);
    EXPECT_FALSE(no_shot.value("screenshot_error", "").empty());
    Json bad = ticket_payload(shot);
    // Spaces alone count as an empty required field.
    bad["firstname"] = "  ";
    EXPECT_EQ(parse(post("/create-ticket", bad))["success"], false);
}

TEST_F(StandInTest, FailureSwitchesApplyToTheExactPathOnly) {
    struct Case {
        const char* mode;
        long status;
        // Whether the body must parse as JSON. invalid_json keeps status 200, so the status alone
        // does not reveal that failure.
        bool json;
    };
    for (const Case c : {Case{"404", 404, false}, Case{"500", 500, false},
                         Case{"invalid_json", 200, false}, Case{"success_false", 200, true}}) {
        SCOPED_TRACE(c.mode);
        // Each round leaves two requests on /create-ticket, the failed one and the "ok" one.
        // Without the reset, the next round would find more than the single row expected below.
        standin().reset();
        standin().set_failure("/create-ticket", c.mode);
        const auto r = post("/create-ticket", ticket_payload(""));
        EXPECT_EQ(r.status, c.status);
        // Parsed directly because parse() would turn an unreadable body into null and hide the
        // difference being tested.
        const Json j = Json::parse(r.body, nullptr, false);
        EXPECT_EQ(!j.is_discarded(), c.json);
        if (c.json) {
            EXPECT_EQ(j["success"], false);
            EXPECT_FALSE(j.value("error", "").empty());
        }
        EXPECT_EQ(parse(post("/create_ticket.php", ticket_payload("")))["success"], true);
        // A request answered with a failure is still recorded, along with the mode that was
        // applied.
        const auto stored = standin().received("/create-ticket");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]["failure"], c.mode);
        // The switch was set without /api and is cleared with it, so both forms must name the same
        // path.
        standin().set_failure("/api/create-ticket", "ok");
        EXPECT_EQ(parse(post("/create-ticket", ticket_payload("")))["success"], true);
    }
}

TEST_F(StandInTest, FailureSwitchOnGetEndpointsAndCustomError) {
    standin().set_failure("/distributors", "404");
    EXPECT_EQ(http::get(api("/distributors"), 5).status, 404);
    EXPECT_EQ(parse(http::get(api("/distributors.php"), 5))["success"], true);
    standin().control(
        "failure",
        Json{{"path", "/version"}, {"mode", "success_false"}, {"error", "Canal fermé."}});
    EXPECT_EQ(parse(http::get(api("/version"), 5))["error"], "Canal fermé.");
    // An unknown mode is refused through ok in the reply.
    EXPECT_EQ(standin().control("failure", Json{{"path", "/x"}, {"mode", "explode"}})["ok"], false);
}

TEST_F(StandInTest, StallHoldsTheAnswerThenAnswersNormally) {
    standin().set_failure("/messages", "stall", 1500);
    const Json body{{"distributor", "marivane-informatique"}, {"context", "ticket_start"}};
    // The client gives up before the stall ends. With no HTTP answer, status is 0 and error holds
    // the reason.
    const auto cut = post("/messages", body, 0.3);
    EXPECT_EQ(cut.status, 0);
    EXPECT_FALSE(cut.error.empty());
    standin().set_failure("/messages", "stall", 50);
    const auto slow = post("/messages", body, 5);
    EXPECT_EQ(slow.status, 200);
    // The same two ticket_start messages as in the filter test: a stall delays the answer but does
    // not change it.
    EXPECT_EQ(parse(slow)["messages"].size(), 2u);
}

TEST_F(StandInTest, VersionChannelsManifestsAndDownloads) {
    const Json stable = parse(http::get(api("/version"), 5));
    EXPECT_FALSE(stable.value("version", "").empty());
    const Json beta = parse(http::get(api("/version"), 5, {{"channel", "beta"}}));
    ASSERT_TRUE(beta.contains("data"));
    const std::string url = beta["data"]["download_url"];
    // rfind with position 0 looks only at the start of the string, so this is a prefix check.
    ASSERT_EQ(url.rfind(standin().root_url() + "/downloads/", 0), 0u) << url;
    const auto installer = http::get(url, 10);
    EXPECT_EQ(installer.status, 200);
    EXPECT_GE(installer.body.size(), 65536u);

    // Without a channel argument the manifest replaces the default answer; the beta one is set
    // separately below. The manifest's own "channel" field is plain data.
    standin().set_version_manifest(Json{{"production", {{"version", "9.0.0"}}}, {"channel", "x"}});
    EXPECT_EQ(parse(http::get(api("/version"), 5))["production"]["version"], "9.0.0");
    standin().set_version_manifest(Json{{"version", "9.1.0b1"}}, "beta");
    EXPECT_EQ(parse(http::get(api("/version"), 5, {{"channel", "beta"}}))["version"], "9.1.0b1");

    const Json made =
        standin().control("download", Json{{"name", "small.exe"}, {"text", "<html>"}});
    EXPECT_EQ(http::get(made.value("url", ""), 5).body, "<html>");
    // A name that would climb out of the download folder is refused.
    EXPECT_EQ(standin().control("download", Json{{"name", "../x"}, {"size", 1}})["ok"], false);
    EXPECT_EQ(http::get(standin().root_url() + "/downloads/none.exe", 5).status, 404);
}

TEST_F(StandInTest, SetSeedReplacesAndResetRestores) {
    // Json::array makes the one-entry lists explicit, since braces around a single value can also
    // be read as a copy of it. The fields under "answer" end up at the top level of the
    // client-config reply.
    Json seed{{"distributors", Json::array({{{"id", 7}, {"slug", "seul"}, {"name", "Seul"}}})},
              {"clients", Json::array({{{"distributor_id", 7},
                                        {"client_code", "C7"},
                                        {"answer", {{"app_update", {{"x", 1}}}}}}})}};
    standin().set_seed(seed);
    const Json list = parse(http::get(api("/distributors"), 5));
    ASSERT_EQ(list["distributors"].size(), 1u);
    EXPECT_EQ(list["distributors"][0]["slug"], "seul");
    const Json config = parse(
        http::get(api("/client-config"), 5, {{"distributor_id", "7"}, {"client_code", "c7"}}));
    EXPECT_EQ(config["success"], true);
    EXPECT_EQ(config["app_update"]["x"], 1);
    // Shows that there was something to clear, so the empty list after reset() means something.
    ASSERT_FALSE(standin().received().empty());

    standin().reset();
    EXPECT_TRUE(standin().received().empty());
    EXPECT_EQ(parse(http::get(api("/distributors"), 5))["distributors"].size(), 3u);
}

TEST_F(StandInTest, TicketScreenshotIsStoredAndShownOnThePage) {
    // 37 by 23 is an unusual size, so the picture found through the page can be matched to this
    // ticket.
    ASSERT_EQ(parse(post("/create-ticket", ticket_payload(png_base64(37, 23))))["success"], true);
    const auto stored = standin().received("/create-ticket");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(stored[0]["screenshot_file"].get<std::string>()));

    const auto page = http::get(standin().root_url() + "/", 5);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("/create-ticket"), std::string::npos);
    EXPECT_NE(page.body.find("Léa"), std::string::npos);
    EXPECT_NE(page.body.find("&lt;ne&gt;"), std::string::npos);  // text is escaped
    std::smatch m;
    // The raw string needs the "re" delimiter because the pattern itself contains a parenthesis
    // followed by a quote. The match points into page.body, which must outlive m.
    ASSERT_TRUE(std::regex_search(page.body, m, std::regex(R"re(<img src="([^"]+\.png)")re")));
    const auto png = http::get(m[1].str(), 5);
    ASSERT_EQ(png.status, 200);
    const QImage image = QImage::fromData(QByteArray::fromStdString(png.body), "PNG");
    EXPECT_EQ(image.size(), QSize(37, 23));
}

TEST_F(StandInTest, ConcurrentTicketsAreAllStoredWithDistinctNumbers) {
    const std::string shot = png_base64(4, 4);
    std::vector<std::thread> workers;
    // Sized before the threads start: each worker appends only to its own inner list, so no lock
    // is needed and the outer vector never moves.
    std::vector<std::vector<Json>> answers(6);
    for (int t = 0; t < 6; ++t) {
        // t is copied because the loop changes it; the rest is captured by reference, which holds
        // since the threads are joined before those locals go away.
        workers.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                answers[t].push_back(parse(
                    post(t % 2 ? "/create-ticket" : "/generic-request", ticket_payload(shot), 10)));
            }
        });
    }
    for (auto& w : workers) w.join();
    std::set<long long> ids;
    for (const auto& list : answers) {
        for (const auto& a : list) {
            EXPECT_EQ(a.value("success", false), true);
            // An answer without a number gives 0, and repeated numbers collapse in the set, so
            // either brings the total below 6 x 4 = 24. Numbers must differ across both endpoints,
            // not just within one.
            ids.insert(a.value("ticket_id", 0LL));
        }
    }
    EXPECT_EQ(ids.size(), 24u);
    const Json stored = standin().received();
    ASSERT_EQ(stored.size(), 24u);
    for (const auto& row : stored) {
        EXPECT_TRUE(std::filesystem::exists(row.value("screenshot_file", "")));
    }
}

TEST_F(StandInTest, UnknownPathsAndWrongMethodsAreRefused) {
    EXPECT_EQ(http::get(api("/nothing"), 5).status, 404);
    EXPECT_EQ(http::get(api("/create-ticket"), 5).status, 405);
    // %2F is an encoded slash, so once decoded the name would point to seed.json one folder up.
    EXPECT_EQ(http::get(standin().root_url() + "/static/..%2Fseed.json", 5).status, 404);
}

// Starts its own service instead of using the fixture, because HTTPS is chosen in the launch
// options.
TEST(StandInHttps, AnswersOverTlsWithItsCaFile) {
    test::StandInOptions options;
    options.https = true;
    test::StandIn standin(options);
    ASSERT_TRUE(standin.ok());
    EXPECT_EQ(standin.base_url().rfind("https://127.0.0.1:", 0), 0u);
    ASSERT_FALSE(standin.ca_file().empty());

    http::set_extra_ca_file("");
    const auto untrusted = http::get(standin.base_url() + "/distributors", 5);
    EXPECT_EQ(untrusted.status, 0);

    http::set_extra_ca_file(standin.ca_file());
    const auto trusted = http::get(standin.base_url() + "/distributors", 5);
    standin.set_failure("/distributors", "500");  // the control API works over TLS too
    const auto failed = http::get(standin.base_url() + "/distributors", 5);
    // The extra CA applies beyond this test, so it is cleared before the first ASSERT below, which
    // could leave the function early.
    http::set_extra_ca_file("");
    ASSERT_EQ(trusted.status, 200);
    const Json j = parse(trusted);
    EXPECT_EQ(j["distributors"][0]["logo_url"].get<std::string>().rfind("https://", 0), 0u);
    EXPECT_EQ(failed.status, 500);
    // The refused handshake never reached the service.
    EXPECT_EQ(standin.received("/distributors").size(), 2u);
}

TEST(StandInLauncher, ReportsFailureForABadSeed) {
    // Declared before the service so that it is destroyed after it, keeping the seed file in place
    // for the service's whole life.
    test::TempDir dir;
    test::write_file(dir / "bad.json", "{ not json");
    test::StandInOptions options;
    options.seed_file = (dir / "bad.json").string();
    test::StandIn standin(options);
    EXPECT_FALSE(standin.ok());
}

}  // namespace
