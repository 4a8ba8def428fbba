// A broken or hostile service (or a portal or proxy in its place) answering with deep nesting,
// huge texts or absurd numbers: every request fails the way that request fails, nothing crashes
// and nothing of it is stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/config_manager.h"
#include "core/json_fields.h"
#include "migration/server_share.h"
#include "service/api_client.h"
#include "service/sync_manager.h"
#include "service/updater.h"
#include "support/scoped_site_paths.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "support/updater_options.h"

namespace {

namespace fs = std::filesystem;
using Json = ConfigManager::Json;

// Well-formed JSON at any depth: 3 levels give [[[]]], two bytes per level, so only the depth can
// be a reason to refuse it.
std::string nested_arrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// A client configuration answer whose `options` holds `levels` nested arrays.
std::string answer_with_nested_options(std::size_t levels) {
    // The version 99 is a marker: finding it in the store later proves that this answer was
    // accepted. The closing "}}" ends dynamic_config and then the whole object.
    return R"({"success": true, "distributor": "marivane-informatique", "distributor_id": 1,)"
           R"( "client_code": "C1001", "config_version": 99, "dynamic_config": {"options": )" +
           nested_arrays(levels) + "}}";
}

// Binary mode keeps every byte, so two reads compare exactly. A file that cannot be opened reads
// as an empty string.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Members are built in this order and destroyed in reverse: the service must exist before the
// client asks for its URL, the temporary directory before the paths inside it, and the store and
// client before the sync manager that uses them.
class HostileService : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(service.ok()); }

    // Both paths of the endpoint answer `body`.
    void answer(const std::string& endpoint, const std::string& body) {
        // Both paths need the same body, or a client that falls back to the second one would get a
        // normal answer and hide the failure.
        service.set_raw_answer(endpoint, body);
        service.set_raw_answer(endpoint + ".php", body);
    }
    // Call this before answer() replaces the client configuration, since the bootstrap needs a
    // usable one to succeed.
    void configure() {
        const Status configured =
            sync.bootstrap_initial(records::parse_distributor_entry(distributor), "C1001", "2.1.8");
        ASSERT_TRUE(configured) << configured.error_text();
    }

    test::StandIn service;
    test::TempDir tmp;
    test::ScopedSitePaths site{tmp.path()};
    std::shared_ptr<ConfigManager> store = std::make_shared<ConfigManager>(tmp / "Velorin2");
    std::shared_ptr<ApiClient> client = std::make_shared<ApiClient>(service.base_url(), 5);
    SyncManager sync{store, client, &migration::publish_server_bootstrap_ini};
    const Json distributor = {{"id", 1}, {"slug", "marivane-informatique"}, {"name", "Marivane"}};
};

TEST_F(HostileService, DeeplyNestedClientConfigFailsTheBootstrapAndWritesNothing) {
    // About 400 KB of nested arrays: enough to overflow the stack of any recursive copy.
    for (const std::string& body : {nested_arrays(200000), answer_with_nested_options(5000)}) {
        answer("/client-config", body);
        const Status configured =
            sync.bootstrap_initial(records::parse_distributor_entry(distributor), "C1001", "2.1.8");
        ASSERT_FALSE(configured);
        EXPECT_EQ(configured.error().kind, ErrorKind::Failed);
        // The text names the .php path because that is the last one tried, after the plain path
        // failed the same way.
        EXPECT_EQ(configured.error().text, "Réponse JSON invalide sur /client-config.php");
        EXPECT_FALSE(store->is_configured());
        EXPECT_FALSE(fs::exists(store->dynamic_config_file()));
    }
}

TEST_F(HostileService, NestedOrHugeAnswerToTheStartupSyncIsOfflineAndLeavesTheFiles) {
    configure();
    // Taken after a good bootstrap, so the loop can show that a refused answer leaves both the
    // file and the stored version as they were.
    const std::string before = file_text(store->dynamic_config_file());
    const Json version_before = store->value(settings::CONFIG_VERSION);
    const std::string huge_text(10 * 1024 * 1024, 'x');
    const std::string long_text(100 * 1024, 'x');
    for (const std::string& body :
         {answer_with_nested_options(1000), answer_with_nested_options(40),
          R"({"success": true, "about_distributor": {"text": ")" + huge_text + R"("}})",
          R"({"success": true, "about_distributor": {"text": ")" + long_text + R"("}})"}) {
        answer("/client-config", body);
        EXPECT_EQ(sync.startup_sync("2.1.8").status, SyncStatus::Offline);
        EXPECT_EQ(file_text(store->dynamic_config_file()), before);
        EXPECT_EQ(store->value(settings::CONFIG_VERSION), version_before);
    }
}

TEST_F(HostileService, RealisticNestingIsStillAccepted) {
    configure();
    // 20 levels inside `options`: deeper than any real record, within the limit.
    answer("/client-config", answer_with_nested_options(20));
    // With the two enclosing objects this answer is 22 levels deep and passes, while the 40-level
    // one of the previous test is 42 deep and is refused. The accepted depth therefore ends
    // somewhere between them.
    EXPECT_EQ(sync.startup_sync("2.1.8").status, SyncStatus::Online);
    EXPECT_EQ(store->value(settings::CONFIG_VERSION), 99);
    // The stored file stays in proportion to the answer (two spaces per level and line).
    EXPECT_LT(fs::file_size(store->dynamic_config_file()), 20000u);
}

TEST_F(HostileService, NestedMessagesAnswerGivesNoMessages) {
    answer("/messages", R"({"success": true, "messages": [)" + nested_arrays(5000) + "]}");
    EXPECT_EQ(client->fetch_distributor_messages("marivane-informatique", "C1001", "ticket_start",
                                                 std::nullopt),
              Json::array());
    // Here the list itself is the nested value. It is an array, as expected, so checking its type
    // alone would let it through.
    answer("/distributors", R"({"success": true, "distributors": )" + nested_arrays(200000) + "}");
    EXPECT_EQ(client->fetch_distributors(), Json::array());
}

TEST_F(HostileService, HugeConfigVersionIsNotStoredAsAMadeUpNumber) {
    configure();
    // None of these fits a signed 64-bit integer: the second has 20 digits, while the largest such
    // value has 19. Converting them unchecked would give an arbitrary number.
    for (const char* version : {"1e308", "99999999999999999999", "-1e300"}) {
        answer("/client-config",
               R"({"success": true, "distributor": "marivane-informatique", "config_version": )" +
                   std::string(version) + "}");
        // Only the version is discarded: the answer as a whole still counts, so the sync stays
        // Online.
        EXPECT_EQ(sync.startup_sync("2.1.8").status, SyncStatus::Online);
        EXPECT_EQ(store->value(settings::CONFIG_VERSION), 0) << version;
        // The file is parsed again because the value in memory and the one on disk could differ.
        const Json app = Json::parse(file_text(store->app_config_file()));
        EXPECT_EQ(app["config_version"], 0) << version;
    }
    // ... and what goes back to the service is that 0, not -9223372036854775808.
    service.set_failure("/client-config", "ok");
    service.set_failure("/client-config.php", "ok");
    EXPECT_EQ(sync.startup_sync("2.1.8").status, SyncStatus::Online);
    const Json requests = service.received("/client-config");
    // Calling back() on an empty array is undefined, so the test must stop here if nothing was
    // recorded.
    ASSERT_FALSE(requests.empty());
    // The log also holds earlier requests, so the last entry is the one just sent. Query values
    // are text, hence "0" in quotes.
    EXPECT_EQ(requests.back()["query"]["current_version"], "0");
}

TEST_F(HostileService, VersionAnswersThatWouldCrashTheCheckAreErrors) {
    test::TempDir downloads;
    Updater updater("2.1.8", service.base_url() + "/version",
                    test::version_check_options(downloads.path()));
    struct Case {
        std::string body;
        std::string message_start;
    };
    // Shaped like a version, but its second part has 51,200 digits, too many for any integer type.
    // At 51,202 characters it still gets past the JSON step and fails on its format, whereas the
    // 102,400 nines below are already refused as JSON.
    const std::string long_version = "2." + std::string(50 * 1024, '1');
    const Case cases[] = {
        {R"({"version": "3.0.0", "extra": )" + nested_arrays(5000) + "}",
         "Réponse serveur : JSON invalide."},
        {nested_arrays(200000), "Réponse serveur : JSON invalide."},
        {R"({"version": ")" + std::string(100 * 1024, '9') + R"("})",
         "Réponse serveur : JSON invalide."},
        {R"({"version": ")" + long_version + R"(", "download_url": "https://x.invalid/a.exe"})",
         "Format de version invalide"},
    };
    for (const Case& c : cases) {
        service.set_raw_answer("/version", c.body);
        const UpdateEvaluateResult r = updater.evaluate();
        EXPECT_EQ(r.status, UpdateStatus::Error);
        // rfind with position 0 matches only at the start, so this is a prefix test. The printed
        // text is cut to 200 characters to keep a failure readable.
        EXPECT_EQ(r.message.rfind(c.message_start, 0), 0u) << r.message.substr(0, 200);
        EXPECT_LT(r.message.size(), 200u);  // it goes into a notification
    }
}

}  // namespace
