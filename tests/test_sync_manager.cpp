// labels: threads
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/config_manager.h"
#include "core/json_fields.h"
#include "migration/server_share.h"
#include "service/api_client.h"
#include "service/sync_manager.h"
#include "support/local_http_server.h"
#include "support/scoped_site_paths.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Json = ConfigManager::Json;
using test::LocalHttpServer;
using test::Reply;

// The accepted answer that the tests copy and then change one field at a time. Its distributor id
// 7 and client code C42 match what configure() stores, and version 3 is the value a merge must
// leave in the store. The SMTP, hotline and about records sit inside dynamic_config here; a test
// that needs them at the top level adds them itself.
Json base_answer() {
    return Json{
        {"success", true},
        {"distributor", "acme"},
        {"distributor_id", 7},
        {"distributor_name", "Acme"},
        {"client_code", "C42"},
        {"config_version", 3},
        {"beta_updates", false},
        {"dynamic_config",
         {{"buttons",
           {{{"id", 1}, {"label", "Panne"}, {"color", "#ef4444"}},
            {{"id", 2}, {"label", "Question"}}}},
          {"options", {{"o", 1}}},
          {"branding", {{"b", 1}}},
          {"behaviors", {{"x", 1}}},
          {"fallback_smtp", {{"host", "smtp.acme.test"}, {"port", 587}}},
          {"hotline_offline", {{"phone", "01 02 03 04 05"}}},
          {"about_distributor", {{"text", "Acme"}}},
          {"messages", {{{"title", "Info"}, {"content", "c"}}}}}},
        {"app_update", {{"version", "2.2.0"}}},
    };
}

// Member order matters: the directory comes first because the site paths and the store are built
// from it, the server must exist before its URL goes to the client, and the manager is built last
// from the store and the client. Destruction runs in reverse, so the manager goes before the
// server and the directory.
class SyncTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body. The default device reply lets
    // background registrations get an answer in tests that do not set one.
    void SetUp() override {
        ASSERT_TRUE(srv.ok());
        srv.set_reply("/api/device", Reply{200, R"({"success":true})"});
    }

    // Saves as well as sets, so tests can compare the file on disk before and after a sync, or
    // open a second store on the same directory.
    void configure() {
        store->set(settings::DISTRIBUTOR, "acme");
        store->set(settings::DISTRIBUTOR_ID, 7);
        store->set(settings::CLIENT_NUMBER, "C42");
        store->save();
    }
    // The reply stays in place until it is replaced, so two syncs in a row can receive the same
    // answer.
    void answer_with(const Json& answer) {
        srv.set_reply("/api/client-config", Reply{200, answer.dump()});
    }
    // Registrations run on their own thread: wait a little for them to reach the server.
    int device_requests_after_wait(int expected) {
        // At most 300 pauses of 10 ms, about 3 seconds, ending as soon as the expected count is
        // reached. With expected 0 the loop does not wait at all.
        for (int i = 0; i < 300 && srv.hits("/api/device") < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Returns the real count rather than a yes or no, so a surplus request already received
        // also fails an equality check.
        return srv.hits("/api/device");
    }

    test::TempDir tmp;
    test::ScopedSitePaths site{tmp.path()};
    LocalHttpServer srv;
    std::shared_ptr<ConfigManager> store = std::make_shared<ConfigManager>(tmp / "Velorin2");
    std::shared_ptr<ApiClient> client = std::make_shared<ApiClient>(srv.url("/api"), 2);
    // The publisher is passed in as a function; the bootstrap tests read the ini file it writes
    // under the temporary directory. Managers built with two arguments go without it.
    SyncManager sync{store, client, &migration::publish_server_bootstrap_ini};
};

TEST_F(SyncTest, UnconfiguredWorkstationSendsNothing) {
    // Nothing has been set in the store, which must give its own status, distinct from Offline,
    // with a null app_update and no request on any path.
    StartupSyncResult r = sync.startup_sync("2.1.8");
    EXPECT_EQ(r.status, SyncStatus::NotConfigured);
    EXPECT_FALSE(r.config_updated);
    EXPECT_TRUE(r.app_update.is_null());
    EXPECT_EQ(srv.hits(), 0);
}

TEST_F(SyncTest, ConfiguredWithoutDistributorIdIsOfflineWithoutRequest) {
    configure();
    // Clearing the id alone does not make the workstation unconfigured: the result is Offline,
    // although no request was attempted.
    store->set(settings::DISTRIBUTOR_ID, nullptr);
    EXPECT_EQ(sync.startup_sync("2.1.8").status, SyncStatus::Offline);
    EXPECT_EQ(srv.hits(), 0);
}

TEST_F(SyncTest, FailedSyncLeavesStoreAndRegistersNothing) {
    configure();
    // The file as configure() saved it; the comparison at the end covers the whole content, not
    // just selected settings.
    const std::string before = test::read_file(store->app_config_file());
    // Both bodies arrive with HTTP 200. The first refuses explicitly; the second has no success
    // field at all, so its version 9 must not be taken as an accepted configuration.
    for (const Json& refusal :
         {Json{{"success", false}, {"error", "x"}}, Json{{"config_version", 9}}}) {
        answer_with(refusal);
        StartupSyncResult r = sync.startup_sync("2.1.8");
        EXPECT_EQ(r.status, SyncStatus::Offline);
        EXPECT_FALSE(r.config_updated);
        EXPECT_TRUE(r.app_update.is_null());
    }
    // The third kind of failure: an HTTP error status instead of a body that is not accepted.
    srv.set_reply("/api/client-config", Reply{500, "{}"});
    EXPECT_EQ(sync.startup_sync("2.1.8").status, SyncStatus::Offline);
    EXPECT_EQ(test::read_file(store->app_config_file()), before);
    // The counter is the stronger check here, since it would also show a registration whose
    // request has not reached the server yet; the next line reads the hits without waiting.
    EXPECT_EQ(sync.device_registrations_started(), 0);
    EXPECT_EQ(device_requests_after_wait(0), 0);
}

TEST_F(SyncTest, SuccessfulSyncStoresRequestsAndRegistersOnce) {
    configure();
    // Starting one version behind gives the query a known value, 2, and makes the answer's version
    // 3 a change to report.
    store->set(settings::CONFIG_VERSION, 2);
    answer_with(base_answer());
    StartupSyncResult r = sync.startup_sync("2.1.8");
    EXPECT_EQ(r.status, SyncStatus::Online);
    EXPECT_TRUE(r.config_updated);
    EXPECT_EQ(r.app_update, (Json{{"version", "2.2.0"}}));
    // Query values are text, so the numeric id 7 is compared as "7". The version sent is the one
    // held before the merge, 2, whereas the registration body further down carries 3.
    auto query = srv.received("/api/client-config").at(0).query;
    EXPECT_EQ(query["distributor_id"], "7");
    EXPECT_EQ(query["client_code"], "C42");
    EXPECT_EQ(query["current_version"], "2");
    EXPECT_EQ(query["app_version"], "2.1.8");
    EXPECT_EQ(store->value(settings::CONFIG_VERSION), 3);
    EXPECT_EQ(store->value(settings::BUTTONS).size(), 2u);

    EXPECT_EQ(sync.device_registrations_started(), 1);
    // Must be fatal, because the next line takes element 0 of the received requests.
    ASSERT_EQ(device_requests_after_wait(1), 1);
    Json body = Json::parse(srv.received("/api/device")[0].body);
    EXPECT_EQ(body["distributor_id"], 7);
    EXPECT_EQ(body["client_code"], "C42");
    EXPECT_EQ(body["app_version"], "2.1.8");
    EXPECT_EQ(body["config_version"], 3);  // read when the thread runs, after the merge
}

TEST_F(SyncTest, TopLevelRecordsWinOverThoseInsideDynamicConfig) {
    configure();
    Json answer = base_answer();
    // The nested records stay in the answer with other values, port 587 against 465 here, so the
    // test can tell which of the two was stored.
    answer["fallback_smtp"] = {{"host", "smtp.top.test"}, {"port", 465}};
    answer["hotline_offline"] = {{"phone", "08 00"}};
    answer_with(answer);
    ASSERT_EQ(sync.startup_sync("2.1.8").status, SyncStatus::Online);
    EXPECT_EQ(store->value(settings::FALLBACK_SMTP)["host"], "smtp.top.test");
    EXPECT_EQ(store->value(settings::HOTLINE_OFFLINE)["phone"], "08 00");
}

TEST_F(SyncTest, MissingDistributorInAnswerFallsBackToSlugThenStored) {
    configure();
    Json answer = base_answer();
    // An empty distributor counts as missing, so the slug is used.
    answer["distributor"] = "";
    answer["distributor_slug"] = "other";
    answer_with(answer);
    sync.startup_sync("2.1.8");
    EXPECT_EQ(store->value(settings::DISTRIBUTOR), "other");
    // With neither field in the answer the stored value is kept. That is "other" from the first
    // sync, not the "acme" of configure(), which shows that the fallback reads the current store.
    answer.erase("distributor");
    answer.erase("distributor_slug");
    answer_with(answer);
    sync.startup_sync("2.1.8");
    EXPECT_EQ(store->value(settings::DISTRIBUTOR), "other");
}

TEST_F(SyncTest, WhatCountsAsAConfigurationUpdate) {
    // Each case starts from a store that has already merged the base answer, applies one change to
    // a fresh copy and says whether the second sync must report an update. A change can be stored
    // and still not count: the snapshot being compared covers seven keys, and options, branding,
    // behaviors and the distributor name are not among them.
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        bool updated;
    } cases[] = {
        {"same answer again", [](Json&) {}, false},
        {"config_version", [](Json& a) { a["config_version"] = 4; }, true},
        {"beta_updates", [](Json& a) { a["beta_updates"] = true; }, true},
        {"distributor name only", [](Json& a) { a["distributor_name"] = "Acme SA"; }, false},
        {"options only",
         [](Json& a) {
             a["dynamic_config"]["options"] = {{"o", 2}};
         },
         false},
        {"branding only",
         [](Json& a) {
             a["dynamic_config"]["branding"] = {{"b", 2}};
         },
         false},
        {"behaviors only", [](Json& a) { a["dynamic_config"]["behaviors"] = Json::object(); },
         false},
        {"buttons reordered",
         [](Json& a) {
             // List order is significant: the same two buttons with ids 2, 1 instead of 1, 2 are a
             // change.
             auto& b = a["dynamic_config"]["buttons"];
             std::swap(b[0], b[1]);
         },
         true},
        {"button keys reordered",
         [](Json& a) {
             // Same content as the base button, written as color, label, id instead of id, label,
             // color. Json keeps insertion order, so the comparison has to sort keys for this to
             // count as equal.
             a["dynamic_config"]["buttons"][0] = {
                 {"color", "#ef4444"}, {"label", "Panne"}, {"id", 1}};
         },
         false},
        {"message text", [](Json& a) { a["dynamic_config"]["messages"][0]["content"] = "d"; },
         true},
        {"hotline", [](Json& a) { a["dynamic_config"]["hotline_offline"]["phone"] = "09"; }, true},
        {"smtp port", [](Json& a) { a["dynamic_config"]["fallback_smtp"]["port"] = 465; }, true},
        {"about text", [](Json& a) { a["dynamic_config"]["about_distributor"]["text"] = "B"; },
         true},
        {"service-sent logo_local_path",
         [](Json& a) { a["dynamic_config"]["hotline_offline"]["logo_local_path"] = "/x"; }, false},
    };
    // A new directory, store and manager for each case keep one case's merged values from becoming
    // the next one's starting point.
    for (const auto& c : cases) {
        test::TempDir dir;
        auto s = std::make_shared<ConfigManager>(dir / "Velorin2");
        s->set(settings::DISTRIBUTOR, "acme");
        s->set(settings::DISTRIBUTOR_ID, 7);
        s->set(settings::CLIENT_NUMBER, "C42");
        SyncManager manager(s, client);
        answer_with(base_answer());
        // The first sync only sets the baseline. It is fatal because the second result would mean
        // nothing without it.
        ASSERT_EQ(manager.startup_sync("2.1.8").status, SyncStatus::Online) << c.what;
        Json changed = base_answer();
        c.change(changed);
        answer_with(changed);
        StartupSyncResult r = manager.startup_sync("2.1.8");
        EXPECT_EQ(r.status, SyncStatus::Online) << c.what;
        EXPECT_EQ(r.config_updated, c.updated) << c.what;
    }
}

TEST_F(SyncTest, RefreshedLogoPathIsNotAnUpdate) {
    configure();
    // A real image is encoded in memory, so the logo download receives valid PNG bytes without
    // needing a file in the test tree.
    QImage logo(4, 4, QImage::Format_ARGB32);
    logo.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    // QBuffer has to be open for writing before the image can be saved into it.
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    srv.set_reply("/logo.png", Reply{200, png.toStdString(), "image/png"});
    Json answer = base_answer();
    answer["dynamic_config"]["about_distributor"]["logo_url"] = srv.url("/logo.png");
    answer_with(answer);
    // The first sync fills an empty configuration, so it is an update whatever happens to the
    // logo.
    ASSERT_TRUE(sync.startup_sync("2.1.8").config_updated);
    // The service did not send this path; it is filled in locally once the logo has been fetched.
    EXPECT_FALSE(
        json_fields::as_text(store->value(settings::ABOUT_DISTRIBUTOR)["logo_local_path"]).empty());
    // The same answer again: the stored record differs from the received one by its local path,
    // and that difference must not be reported.
    EXPECT_FALSE(sync.startup_sync("2.1.8").config_updated);
}

TEST(SyncSnapshot, CanonicalJsonSortsKeysButKeepsListOrder) {
    // The first two values differ in key order at both levels, and the third also reverses the
    // list. Equal text for the first pair and different text for the third shows that sorting goes
    // into nested maps but leaves lists alone.
    Json a = {{"b", 1}, {"a", {{"y", 1}, {"x", 2}}}, {"l", {1, 2}}};
    Json b = {{"a", {{"x", 2}, {"y", 1}}}, {"l", {1, 2}}, {"b", 1}};
    Json c = {{"a", {{"x", 2}, {"y", 1}}}, {"l", {2, 1}}, {"b", 1}};
    EXPECT_EQ(SyncManager::canonical_json(a), SyncManager::canonical_json(b));
    EXPECT_NE(SyncManager::canonical_json(a), SyncManager::canonical_json(c));
    // Types must survive too: the number 1 and the text "1" may not give the same canonical form.
    EXPECT_NE(SyncManager::canonical_json(Json{{"v", 1}}),
              SyncManager::canonical_json(Json{{"v", "1"}}));
}

TEST(SyncSnapshot, SnapshotKeysAndEmptyDefaults) {
    test::TempDir dir;
    ConfigManager store(dir / "Velorin2");
    // A null list must come out of the snapshot as an empty array, so that null and empty do not
    // look like two different configurations.
    store.set(settings::BUTTONS, nullptr);
    store.set(settings::HOTLINE_OFFLINE, "texte");
    store.set(settings::CONFIG_VERSION.name, "5");  // as a hand-written file may hold it
    Json snap = SyncManager::dynamic_sync_snapshot(store);
    std::vector<std::string> keys;
    // Collects the keys in iteration order, so the check below fixes their order as well as their
    // presence.
    for (auto it = snap.begin(); it != snap.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"config_version", "beta_updates", "buttons",
                                              "hotline_offline", "about_distributor",
                                              "fallback_smtp", "messages"}));
    // The text "5" was stored under this name; the snapshot gives the number, so a value typed as
    // text does not differ from the same version sent as a number.
    EXPECT_EQ(snap["config_version"], 5);
    EXPECT_EQ(snap["buttons"], Json::array());
    EXPECT_EQ(snap["hotline_offline"], "texte");  // not a map: copied unchanged
}

// --- bootstrap ---

TEST_F(SyncTest, BootstrapNeedsIdentifierAndClientNumber) {
    // One record without an id, one empty client number and one id of 0, which is treated like a
    // missing id. The explicit std::string gives the three pairs the same type, which the braced
    // list needs.
    for (const auto& [record, client_number] :
         {std::pair{Json{{"slug", "acme"}}, std::string("C1")},
          std::pair{Json{{"id", 7}, {"slug", "acme"}}, std::string("")},
          std::pair{Json{{"id", 0}, {"slug", "acme"}}, std::string("C1")}}) {
        const Status configured = sync.bootstrap_initial(records::parse_distributor_entry(record),
                                                         client_number, "2.1.8");
        ASSERT_FALSE(configured);
        EXPECT_EQ(configured.error().kind, ErrorKind::Invalid);
        EXPECT_EQ(configured.error().text, "Distributeur et numéro client requis.");
    }
    // The check comes before any network access, so a rejected input costs no request.
    EXPECT_EQ(srv.hits(), 0);
}

TEST_F(SyncTest, BootstrapFailuresLeaveTheStore) {
    const Json record = {{"id", 7}, {"slug", "acme"}, {"name", "Acme"}};
    // Saving first puts the untouched state on disk as the reference for the comparison after the
    // loop.
    store->save();
    const std::string app_before = test::read_file(store->app_config_file());
    // The kind depends on how the call failed: an explicit success of false is Refused, with the
    // service's text or a default one; a 200 body without the success field is Invalid; an HTTP
    // error is Failed and its message names the path.
    struct Case {
        Reply reply;
        ErrorKind kind;
        std::string message;
    } cases[] = {
        {Reply{200, R"({"success":false,"error":"Client inconnu."})"}, ErrorKind::Refused,
         "Client inconnu."},
        {Reply{200, R"({"success":false})"}, ErrorKind::Refused, "Réponse serveur invalide."},
        {Reply{200, R"({"config_version":3})"}, ErrorKind::Invalid, "Serveur indisponible."},
        {Reply{500, "{}"}, ErrorKind::Failed, "HTTP 500 sur /client-config.php"},
    };
    for (const auto& c : cases) {
        // Both paths get the same reply because the client can go on to the .php one, as the
        // expected text of the HTTP 500 case shows.
        srv.set_reply("/api/client-config", c.reply);
        srv.set_reply("/api/client-config.php", c.reply);
        const Status configured =
            sync.bootstrap_initial(records::parse_distributor_entry(record), "C42", "2.1.8");
        ASSERT_FALSE(configured) << c.message;
        EXPECT_EQ(configured.error().kind, c.kind) << c.message;
        EXPECT_EQ(configured.error().text, c.message);
    }
    EXPECT_EQ(test::read_file(store->app_config_file()), app_before);
    // Four failed attempts on the same store must not have configured it in memory either.
    EXPECT_FALSE(store->is_configured());
}

TEST_F(SyncTest, BootstrapUnreachableServiceGivesTransportError) {
    // Port 1 on the loopback address is expected to have no listener, so the connection itself
    // fails and there is no HTTP status to report.
    auto dead = std::make_shared<ApiClient>("http://127.0.0.1:1/api", 1);
    SyncManager manager(store, dead);
    const Status configured = manager.bootstrap_initial(
        records::parse_distributor_entry({{"id", 7}, {"slug", "acme"}}), "C42", "2.1.8");
    ASSERT_FALSE(configured);
    // Tells a service that could not be reached from one that answered with an error.
    EXPECT_TRUE(configured.unreachable());
    EXPECT_FALSE(configured.error().text.empty());
}

TEST_F(SyncTest, BootstrapConfiguresPublishesAndRegistersNothing) {
    Json answer = base_answer();
    // The answer names another distributor and another label on purpose: at bootstrap the chosen
    // record wins for both, unlike a startup sync, which stores the distributor from the answer.
    answer["distributor"] = "someone-else";
    answer["distributor_name"] = "Nom du service";
    answer_with(answer);
    const Status configured = sync.bootstrap_initial(
        records::parse_distributor_entry({{"id", 7}, {"slug", "acme"}, {"name", "Acme Réseaux"}}),
        "C42", "2.1.8");
    ASSERT_TRUE(configured) << configured.error_text();
    EXPECT_TRUE(store->is_configured());
    EXPECT_EQ(store->value(settings::DISTRIBUTOR), "acme");
    EXPECT_EQ(store->value(settings::DISTRIBUTOR_NAME), "Acme Réseaux");
    EXPECT_EQ(store->value(settings::CLIENT_NUMBER), "C42");
    EXPECT_EQ(store->value(settings::DISTRIBUTOR_ID), 7);
    auto query = srv.received("/api/client-config").at(0).query;
    // Comparing the whole map proves that nothing else is sent: the bootstrap request carries no
    // current_version or app_version, although the startup request does.
    EXPECT_EQ(query, (std::map<std::string, std::string>{{"distributor_id", "7"},
                                                         {"client_code", "C42"}}));
    // Compared byte for byte, including the CRLF line ends, the final blank line and the UTF-8
    // name. The path lies under the temporary directory that the scoped site paths were given.
    EXPECT_EQ(test::read_file(tmp / "_install" / "Velorin2" / "Velorin2.ini"),
              "[Velorin]\r\ndistributor_slug = acme\r\nclient_number = C42\r\n"
              "distributor_name = Acme Réseaux\r\n\r\n");
    // The answer has no logo_url, yet the field is still written, as empty text.
    EXPECT_EQ(store->value(settings::ABOUT_DISTRIBUTOR)["logo_local_path"], "");
    EXPECT_EQ(sync.device_registrations_started(), 0);
}

TEST_F(SyncTest, BootstrapWithEmptyRecordNameKeepsStoredName) {
    // An empty name and an absent name are different cases: the empty one keeps what is stored,
    // the absent one lets the answer's name in.
    store->set(settings::DISTRIBUTOR_NAME, "Nom connu");
    answer_with(base_answer());
    const Status configured = sync.bootstrap_initial(
        records::parse_distributor_entry({{"id", 7}, {"slug", "acme"}, {"name", ""}}), "C42",
        "2.1.8");
    ASSERT_TRUE(configured) << configured.error_text();
    EXPECT_EQ(store->value(settings::DISTRIBUTOR_NAME), "Nom connu");
    // Without a name field, the answer's name is taken.
    const Status again = sync.bootstrap_initial(
        records::parse_distributor_entry({{"id", 7}, {"slug", "acme"}}), "C42", "2.1.8");
    ASSERT_TRUE(again) << again.error_text();
    EXPECT_EQ(store->value(settings::DISTRIBUTOR_NAME), "Acme");
}

TEST_F(SyncTest, DeviceRegistrationOutlivesItsCaller) {
    configure();
    // Carries the signal from the server's handler back to the test. A promise can be set once, so
    // a second device request would throw inside the handler.
    std::promise<std::string> name_seen;
    auto future = name_seen.get_future();
    srv.set_handler("/api/device", [&name_seen](const test::ReceivedRequest&) {
        name_seen.set_value("seen");
        return Reply{200, "{}"};
    });
    {
        // Opens the directory that configure() saved to, so this separate store starts out
        // configured.
        auto s = std::make_shared<ConfigManager>(tmp / "Velorin2");
        auto c = std::make_shared<ApiClient>(srv.url("/api"), 2);
        // The manager is a temporary, destroyed at the end of this statement, possibly before the
        // registration thread has sent anything.
        SyncManager(s, c).register_device_async("2.1.8");
    }  // manager, store and client handles gone: the thread keeps its own
    // Bounded at 5 seconds, so a registration lost with its caller fails the test instead of
    // hanging it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace

// --- against the local stand-in service ---

#include "support/standin.h"

namespace {

// Runs the same manager setup against a service that has its own clients and records the requests
// it receives, so these tests follow whole sequences instead of preparing each reply.
class SyncStandInTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(service.ok()); }

    test::StandIn service;
    test::TempDir tmp;
    test::ScopedSitePaths site{tmp.path()};
    std::shared_ptr<ConfigManager> store = std::make_shared<ConfigManager>(tmp / "Velorin2");
    std::shared_ptr<ApiClient> client = std::make_shared<ApiClient>(service.base_url(), 5);
    SyncManager sync{store, client, &migration::publish_server_bootstrap_ini};
};

TEST_F(SyncStandInTest, FirstStartThenStartupSync) {
    Json chosen;
    // Selects by slug rather than by position in the list. If no entry matches, chosen stays null
    // and the assertion below stops the test.
    for (const Json& d : client->fetch_distributors())
        if (d.value("slug", "") == "marivane-informatique") chosen = d;
    ASSERT_TRUE(chosen.is_object());

    const Status configured =
        sync.bootstrap_initial(records::parse_distributor_entry(chosen), "C1001", "2.1.8");
    ASSERT_TRUE(configured) << configured.error_text();
    EXPECT_TRUE(store->is_configured());
    EXPECT_EQ(store->value(settings::DISTRIBUTOR), "marivane-informatique");
    EXPECT_FALSE(store->get_dynamic_buttons().empty());
    const Json about = store->value(settings::ABOUT_DISTRIBUTOR);
    // The logo file is checked only when the service gives a logo URL, so the test does not depend
    // on that entry having one.
    if (json_fields::truthy(json_fields::field(about, "logo_url"))) {
        EXPECT_TRUE(fs::exists(json_fields::as_text(about["logo_local_path"])));
    }
    EXPECT_TRUE(fs::exists(tmp / "_install" / "Velorin2" / "Velorin2.ini"));
    // Read before the startup sync, which is the step expected to register the device.
    EXPECT_EQ(service.received("/device").size(), 0u);

    StartupSyncResult r = sync.startup_sync("2.1.8");
    EXPECT_EQ(r.status, SyncStatus::Online);
    // The bootstrap has just stored this same configuration, so the first regular sync finds
    // nothing new.
    EXPECT_FALSE(r.config_updated);
    Json devices;
    // Polls for about 3 seconds at most, because the registration is sent from another thread.
    for (int i = 0; i < 300; ++i) {
        devices = service.received("/device");
        if (!devices.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["body"]["client_code"], "C1001");
}

TEST_F(SyncStandInTest, UnsavedBootstrapIsAFailureAndLeavesTheStore) {
    // Done before the bootstrap, so the service accepts the client and the save is the step that
    // fails.
    test::make_config_unwritable(store->config_dir());
    const Status configured = sync.bootstrap_initial(
        records::parse_distributor_entry({{"id", 1}, {"slug", "marivane-informatique"}}), "C1001",
        "2.1.8");
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().kind, ErrorKind::Failed);
    EXPECT_EQ(configured.error().text,
              "Configuration non enregistrée sur ce poste (dossier protégé ou disque plein).");
    EXPECT_FALSE(store->is_configured());
    // The values in memory must be unchanged too, not just the file; otherwise the running program
    // would act on a configuration that is gone after a restart.
    EXPECT_EQ(store->value(settings::CLIENT_NUMBER), "");
    // The shared ini must not announce a configuration that this workstation failed to keep.
    EXPECT_FALSE(fs::exists(tmp / "_install" / "Velorin2" / "Velorin2.ini")) << "nothing published";
}

// The service answered; the disk refused it. That is not "offline", and nothing changed here.
TEST_F(SyncStandInTest, AnswerThatCannotBeSavedIsReportedAsSuchNotAsOffline) {
    const Status configured = sync.bootstrap_initial(
        records::parse_distributor_entry({{"id", 1}, {"slug", "marivane-informatique"}}), "C1001",
        "2.1.8");
    ASSERT_TRUE(configured) << configured.error_text();
    store->set(settings::CONFIG_VERSION, 0);  // the answer then changes something
    // Taken after the version was set to 0, so it holds the state that the failed sync has to
    // restore or leave alone.
    const Json before = SyncManager::dynamic_sync_snapshot(*store);
    // Placed after the bootstrap, which needs a writable directory to succeed.
    test::make_config_unwritable(store->config_dir());

    const StartupSyncResult r = sync.startup_sync("2.1.8");
    EXPECT_EQ(r.status, SyncStatus::NotSaved);
    EXPECT_FALSE(r.config_updated);
    // One request from the bootstrap and one from the startup sync, which separates this result
    // from an Offline that sent nothing.
    EXPECT_EQ(service.received("/client-config").size(), 2u) << "the service was asked";
    EXPECT_EQ(SyncManager::dynamic_sync_snapshot(*store), before);
    // There is no event to wait for when nothing should happen, so a fixed pause gives a stray
    // registration time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(service.received("/device").size(), 0u) << "nothing new is in force here";
    EXPECT_EQ(sync.device_registrations_started(), 0);
}

TEST_F(SyncStandInTest, UnknownClientIsRefusedWithTheServiceText) {
    // The record is the one the other tests bootstrap with successfully; the client number alone
    // causes the refusal.
    const Status configured = sync.bootstrap_initial(
        records::parse_distributor_entry({{"id", 1}, {"slug", "marivane-informatique"}}), "C7777",
        "2.1.8");
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().kind, ErrorKind::Refused);
    EXPECT_EQ(configured.error().text, "Code client inconnu pour cette organisation.");
    EXPECT_FALSE(store->is_configured());
}

TEST_F(SyncStandInTest, ServiceDownMeansOffline) {
    // The workstation has to be configured first, or the sync would stop at NotConfigured without
    // asking the service.
    const Status configured = sync.bootstrap_initial(
        records::parse_distributor_entry({{"id", 1}, {"slug", "marivane-informatique"}}), "C1001",
        "2.1.8");
    ASSERT_TRUE(configured) << configured.error_text();
    // Both paths have to fail, since the client could otherwise get its answer from the other one.
    service.set_failure("/client-config", "500");
    service.set_failure("/client-config.php", "500");
    EXPECT_EQ(sync.startup_sync("2.1.8").status, SyncStatus::Offline);
}

}  // namespace
