// labels: threads
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/config_manager.h"
#include "core/settings.h"
#include "support/temp_dir.h"

using Json = ConfigManager::Json;
namespace fs = std::filesystem;

namespace {

// tmp comes first because dir is derived from it. dir is not created here: a test that needs
// existing files writes them before it builds the ConfigManager that should find them.
struct ConfigTest : ::testing::Test {
    test::TempDir tmp;
    fs::path dir = tmp.path() / "Velorin2";
    Json read_json(const fs::path& p) { return Json::parse(test::read_file(p)); }
};

}  // namespace

TEST_F(ConfigTest, FirstStartHasDefaultsAndWritesNothing) {
    // Defaults live in memory, and both files stay absent until a save. This matters for the app
    // file, whose mere existence stops the takeover of a legacy config.json.
    ConfigManager cfg(dir);
    EXPECT_FALSE(cfg.is_configured());
    EXPECT_EQ(cfg.value(settings::TRIGGER_KEY), "scroll_lock");
    EXPECT_EQ(cfg.value(settings::HOTLINE_OFFLINE), Json({{"phone", ""}}));
    EXPECT_TRUE(fs::is_directory(cfg.icon_cache_dir()));
    EXPECT_FALSE(fs::exists(cfg.app_config_file()));
    EXPECT_FALSE(fs::exists(cfg.dynamic_config_file()));
}

TEST(ConfigDir, FollowsAppDataThenHome) {
    // env points both APPDATA and HOME at its root, so the first two results are equal. Only
    // moving HOME to a subfolder shows that it is what counts once APPDATA is gone.
    test::ScopedAppData env;
    EXPECT_EQ(ConfigManager::default_config_dir(), env.root() / "Velorin2");
    ::unsetenv("APPDATA");
    EXPECT_EQ(ConfigManager::default_config_dir(), env.root() / "Velorin2");  // HOME is root too
    ::setenv("HOME", (env.root() / "home").c_str(), 1);
    EXPECT_EQ(ConfigManager::default_config_dir(), env.root() / "home" / "Velorin2");
}

TEST_F(ConfigTest, SavedFileKeepsDefaultsOrderAndAccentsThenNewKeys) {
    ConfigManager cfg(dir);
    cfg.set("zz_custom", 5);
    cfg.set("client_code", "C123");
    ASSERT_TRUE(cfg.save());
    const std::string text = test::read_file(cfg.app_config_file());
    // The accented default must appear as UTF-8 text; an ASCII-only dump would write the é as an
    // escape, which the next check excludes.
    EXPECT_NE(text.find("\"trigger_key_display\": \"Arrêt défil\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\\u"), std::string::npos);
    // rfind from position 0 can match only at the start of the text, so this is a starts-with
    // test.
    EXPECT_EQ(text.rfind("{\n  \"app_version\": \"2.1.8\",\n", 0), 0u) << "two-space indent, order";
    EXPECT_LT(text.find("\"beta_updates\""), text.find("\"zz_custom\""));
    // A second instance on the same folder shows what really reached the disk, not what the first
    // still holds in memory.
    ConfigManager again(dir);
    EXPECT_EQ(again.get("zz_custom"), 5);
    EXPECT_EQ(again.value(settings::CLIENT_NUMBER), "C123");
}

TEST_F(ConfigTest, ClientCodeIsAnAliasAndStoredNullBeatsCallerDefault) {
    // client_code and client_number name one value: what is set under the first reads back under
    // both.
    ConfigManager cfg(dir);
    cfg.set("client_code", "AB1");
    EXPECT_EQ(cfg.get("client_code"), "AB1");
    EXPECT_EQ(cfg.get("client_number"), "AB1");
    // distributor_id holds null by default, and a held null counts as an answer, so 42 is not
    // used. The caller's default serves a key the store does not know, as in the next line.
    EXPECT_TRUE(cfg.get("distributor_id", 42).is_null());
    EXPECT_EQ(cfg.get("unknown", "fallback"), "fallback");
}

TEST_F(ConfigTest, TypedKeysReadTheirDefaultsAndWhatAFileHolds) {
    {
        // Built before the file exists, so these are the pure defaults; the inner scope ends this
        // instance before the file is written.
        ConfigManager fresh(dir);
        EXPECT_TRUE(fresh.value(settings::RUN_AT_STARTUP));
        EXPECT_FALSE(fresh.value(settings::ALLOW_UNCONFIGURED));
        EXPECT_FALSE(fresh.value(settings::BETA_UPDATES));
        EXPECT_EQ(fresh.value(settings::TRIGGER_KEY), "scroll_lock");
        EXPECT_EQ(fresh.value(settings::TRIGGER_KEY_DISPLAY), "Arrêt défil");
    }
    fs::create_directories(dir);
    // The adjacent raw strings join into one document. beta_updates holds 1 instead of true, and
    // trigger_key holds spaces alone, to exercise the conversions.
    test::write_file(dir / "app_config.json",
                     R"({"run_at_startup": false, "beta_updates": 1, "trigger_key": "  ",)"
                     R"( "client_number": "C42", "distributor_name": "Dépannage"})");
    ConfigManager cfg(dir);
    EXPECT_FALSE(cfg.value(settings::RUN_AT_STARTUP));
    EXPECT_TRUE(cfg.value(settings::BETA_UPDATES));
    EXPECT_EQ(cfg.value(settings::TRIGGER_KEY), "scroll_lock") << "a blank key is the default key";
    EXPECT_EQ(cfg.value(settings::CLIENT_NUMBER), "C42");
    EXPECT_EQ(cfg.value(settings::DISTRIBUTOR_NAME), "Dépannage");
    cfg.set(settings::TRIGGER_KEY, "f9");
    cfg.set(settings::TRIGGER_KEY_DISPLAY, "F9");
    cfg.set(settings::RUN_AT_STARTUP, true);
    ASSERT_TRUE(cfg.save());
    const Json saved = read_json(cfg.app_config_file());
    EXPECT_EQ(saved["trigger_key"], "f9");
    EXPECT_EQ(saved["trigger_key_display"], "F9");
    EXPECT_EQ(saved["run_at_startup"], true);
}

// One row per key of the table: its exact name and file, its default, a value to write, and a
// stored value of another type (null for a record key, which takes any value).
struct KeyCase {
    std::string name;
    // Spelled out by hand beside the name taken from the key itself, so that renaming a key, which
    // would lose the values in existing files, is caught.
    const char* expected_name;
    settings::File file;
    Json fallback;
    Json sample;
    Json wrong;
    // These two functions hide the key's type, so rows for keys of different types fit in one
    // vector.
    std::function<Json(const ConfigManager&)> read;
    std::function<void(ConfigManager&)> write;
};

// T is deduced from both the key and the sample, so the two must agree exactly: a text sample is
// written std::string("acme"), because a bare literal would deduce another type and not compile.
// The lambdas refer to the key, which must outlive the row, as the settings objects do. The sample
// is copied because the parameter ends with the call.
template <typename T>
KeyCase key_case(const settings::Key<T>& key, const char* expected_name, T sample, Json wrong) {
    return {key.name,
            expected_name,
            key.file,
            Json(key.fallback),
            Json(sample),
            std::move(wrong),
            [&key](const ConfigManager& cfg) { return Json(cfg.value(key)); },
            [&key, sample](ConfigManager& cfg) { cfg.set(key, sample); }};
}

// The wrong values avoid forms that the store converts. A number would not do for client_number,
// since 1234 reads as "1234", nor 1 for beta_updates, since it reads as true; hence false for the
// one and an object for the other. A sample should differ from the default, as false does for
// run_at_startup, or the round trip would succeed without a write.
std::vector<KeyCase> key_cases() {
    return {
        key_case(settings::APP_VERSION, "app_version", std::string("9.9.9"), Json::array()),
        key_case(settings::CONFIG_VERSION, "config_version", std::int64_t{17}, Json::object()),
        key_case(settings::DISTRIBUTOR, "distributor", std::string("acme"), true),
        key_case(settings::DISTRIBUTOR_ID, "distributor_id", Json(7), nullptr),
        key_case(settings::DISTRIBUTOR_NAME, "distributor_name", std::string("Acmé"),
                 Json::array({1})),
        key_case(settings::CLIENT_NUMBER, "client_number", std::string("C42"), false),
        key_case(settings::ALLOW_UNCONFIGURED, "allow_unconfigured", true, "oui"),
        key_case(settings::V1_MIGRATION_MANUAL_FALLBACK, "v1_migration_manual_fallback", true, "1"),
        key_case(settings::DEVELOPER_MANUAL_FIRST_LAUNCH, "developer_manual_first_launch", true,
                 Json::array({true})),
        key_case(settings::TRIGGER_KEY, "trigger_key", std::string("f9"), Json::object()),
        key_case(settings::TRIGGER_KEY_DISPLAY, "trigger_key_display", std::string("F9"), true),
        key_case(settings::RUN_AT_STARTUP, "run_at_startup", false, "non"),
        key_case(settings::BETA_UPDATES, "beta_updates", true, Json::object()),
        key_case(settings::V1_REMOVAL_PENDING, "v1_removal_pending", true, "true"),
        key_case(settings::INSTALL_ID, "install_id",
                 std::string("9f86d081884c7d659a2feaa0c55ad015"), Json::object()),
        key_case(settings::USER_CHOICES, "user_choices", Json::array({"run_at_startup"}), nullptr),
        key_case(settings::BUTTONS, "buttons", Json::parse(R"([{"id": 3}])"), nullptr),
        key_case(settings::OPTIONS, "options", Json{{"a", 1}}, nullptr),
        key_case(settings::BRANDING, "branding", Json{{"b", 2}}, nullptr),
        key_case(settings::BEHAVIORS, "behaviors", Json{{"c", 3}}, nullptr),
        key_case(settings::FALLBACK_SMTP, "fallback_smtp", Json{{"host", "smtp.test"}}, nullptr),
        key_case(settings::HOTLINE_OFFLINE, "hotline_offline", Json{{"phone", "01"}}, nullptr),
        key_case(settings::ABOUT_DISTRIBUTOR, "about_distributor", Json{{"text", "t"}}, nullptr),
        key_case(settings::MESSAGES, "messages", Json::parse(R"([{"title": "m"}])"), nullptr),
    };
}

const char* file_name(settings::File file) {
    return file == settings::File::App ? "app_config.json" : "dynamic_config.json";
}

TEST_F(ConfigTest, KeyTableReadsDefaultsFallsBackOnWrongTypesAndWritesTheExactNames) {
    const std::vector<KeyCase> cases = key_cases();
    // Comparing the counts first makes a key added to the settings without a row in key_cases()
    // stop the test instead of going unnoticed.
    ASSERT_EQ(cases.size(), settings::all_keys().size()) << "a key of the table has no row";
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.expected_name);
        EXPECT_EQ(c.name, c.expected_name);
        // Each key starts from an empty folder, so what the previous key saved cannot be read by
        // mistake.
        fs::remove_all(dir);

        // Missing: files that hold only another key.
        fs::create_directories(dir);
        test::write_file(dir / "app_config.json", R"({"zz_other": 1})");
        test::write_file(dir / "dynamic_config.json", R"({"zz_other": 1})");
        EXPECT_EQ(c.read(ConfigManager(dir)), c.fallback) << "missing";

        // A value of another type reads as the default.
        if (!c.wrong.is_null()) {
            // This overwrites the file the key belongs to. A text such as "oui" for
            // allow_unconfigured must give the default false, not count as true for being
            // non-empty.
            test::write_file(dir / file_name(c.file), Json{{c.name, c.wrong}}.dump());
            EXPECT_EQ(c.read(ConfigManager(dir)), c.fallback) << c.wrong.dump();
        }

        // Round trip: written under its exact name, in its own file, and read back.
        fs::remove_all(dir);
        {
            // The read inside this scope comes from memory. The scope then closes, and the last
            // read of the loop uses a new instance, so it can only come from the files.
            ConfigManager cfg(dir);
            c.write(cfg);
            EXPECT_EQ(c.read(cfg), c.sample);
            ASSERT_TRUE(cfg.save());
        }
        const Json own = read_json(dir / file_name(c.file));
        // The conditional picks the opposite file. A save writes both, so this one exists too and
        // must not hold the key.
        const Json other =
            read_json(dir / file_name(c.file == settings::File::App ? settings::File::Dynamic
                                                                    : settings::File::App));
        // With a null default, a missing key fails the comparison instead of throwing.
        EXPECT_EQ(own.value(c.expected_name, Json()), c.sample);
        EXPECT_FALSE(other.contains(c.expected_name));
        EXPECT_EQ(c.read(ConfigManager(dir)), c.sample);
    }
}

// What older or hand-written files hold, and what the program reads from it.
TEST_F(ConfigTest, KeysReadOlderFormsOfTheirValues) {
    struct Case {
        const char* stored;
        std::function<Json(const ConfigManager&)> read;
        Json expected;
    };
    // Turns a key of whatever type into a function that returns plain JSON, so one table can hold
    // them all. The captured reference stays valid after read returns because it refers to the
    // settings object itself.
    auto read = [](const auto& key) {
        return [&key](const ConfigManager& cfg) { return Json(cfg.value(key)); };
    };
    // As booleans, 1 is true and 0 is false, while null takes the default, true for
    // run_at_startup. For an integer, text is trimmed first, so " 12 " gives 12, and text that is
    // no number gives 0; 3.9 is cut to 3, not rounded to 4. A number becomes text for
    // client_number.
    const std::vector<Case> cases = {
        {R"({"beta_updates": 1})", read(settings::BETA_UPDATES), true},
        {R"({"run_at_startup": 0})", read(settings::RUN_AT_STARTUP), false},
        {R"({"run_at_startup": null})", read(settings::RUN_AT_STARTUP), true},
        {R"({"client_number": 1234})", read(settings::CLIENT_NUMBER), "1234"},
        {R"({"config_version": " 12 "})", read(settings::CONFIG_VERSION), 12},
        {R"({"config_version": "douze"})", read(settings::CONFIG_VERSION), 0},
        {R"({"config_version": 3.9})", read(settings::CONFIG_VERSION), 3},
        {R"({"trigger_key": "  "})", read(settings::TRIGGER_KEY), "scroll_lock"},
        {R"({"trigger_key": " f9 "})", read(settings::TRIGGER_KEY), "f9"},
        {R"({"distributor_id": "d-7"})", read(settings::DISTRIBUTOR_ID), "d-7"},
    };
    fs::create_directories(dir);
    for (const Case& c : cases) {
        test::write_file(dir / "app_config.json", c.stored);
        EXPECT_EQ(c.read(ConfigManager(dir)), c.expected) << c.stored;
    }
}

TEST_F(ConfigTest, LegacyFileIsTakenOverOnceWithoutConfiguring) {
    // The old file has its own forms: client_code for the client number, "12" as text, 0 for
    // false, and the buttons beside the settings. The typed keys must still read C9, 12 and false.
    test::write_file(dir / "config.json", R"({"client_code": "C9", "distributor_id": 7,
        "distributor_name": "Acme", "config_version": "12", "trigger_key": "f9",
        "trigger_key_display": "F9", "run_at_startup": 0, "buttons": [{"id": 1}]})");
    ConfigManager cfg(dir);
    EXPECT_EQ(cfg.value(settings::CLIENT_NUMBER), "C9");
    EXPECT_EQ(cfg.value(settings::DISTRIBUTOR_ID), 7);
    EXPECT_EQ(cfg.value(settings::DISTRIBUTOR_NAME), "Acme");
    EXPECT_EQ(cfg.value(settings::CONFIG_VERSION), 12);
    EXPECT_EQ(cfg.value(settings::TRIGGER_KEY), "f9");
    EXPECT_FALSE(cfg.value(settings::RUN_AT_STARTUP));
    EXPECT_EQ(cfg.value(settings::BUTTONS), Json::parse(R"([{"id": 1}])"));
    // distributor_name does not stand in for the missing distributor, so the workstation stays
    // unconfigured despite its client number.
    EXPECT_EQ(cfg.value(settings::DISTRIBUTOR), "");
    EXPECT_FALSE(cfg.is_configured());
    // The values taken over stay in memory until a save creates the app file.
    EXPECT_FALSE(fs::exists(cfg.app_config_file()));
}

TEST_F(ConfigTest, ExistingAppFileEvenEmptyStopsTakeOver) {
    test::write_file(dir / "config.json", R"({"client_code": "C9"})");
    // Existence is what counts, not content: an empty object is enough to leave C9 unread.
    test::write_file(dir / "app_config.json", "{}");
    ConfigManager cfg(dir);
    EXPECT_EQ(cfg.value(settings::CLIENT_NUMBER), "");
}

TEST_F(ConfigTest, DamagedFilesCountAsEmpty) {
    // Two of these are valid JSON but no object, one is an empty object and two do not parse. None
    // may throw out of the constructor, or a damaged file would keep the program from starting.
    for (const std::string bad : {"not json", "[1,2]", "{}", "\"x\"", ""}) {
        test::write_file(dir / "app_config.json", bad);
        test::write_file(dir / "dynamic_config.json", bad);
        ConfigManager cfg(dir);
        EXPECT_FALSE(cfg.is_configured()) << bad;
        EXPECT_EQ(cfg.value(settings::BUTTONS), Json::array()) << bad;
    }
}

TEST_F(ConfigTest, PayloadMergeRules) {
    ConfigManager cfg(dir);
    // These stored values show the difference between a field the payload leaves out and one it
    // sends as null; the rule for null varies by field.
    cfg.set(settings::DISTRIBUTOR_ID, 3);
    cfg.set(settings::CONFIG_VERSION, 4);
    cfg.set(settings::BETA_UPDATES, true);
    cfg.set(settings::BUTTONS, Json::array({{{"id", 1}}}));
    // slug serves as the distributor when no field of that name is sent. The client code is
    // trimmed and put in capitals, so "  c12x " becomes C12X.
    cfg.update_from_server_payload(Json::parse(R"({"slug": "acme", "client_code": "  c12x ",
        "distributor_id": null, "beta_updates": null, "distributor_name": ""})"));
    EXPECT_EQ(cfg.value(settings::DISTRIBUTOR), "acme");
    EXPECT_EQ(cfg.value(settings::CLIENT_NUMBER), "C12X");
    // A null id keeps the stored 3, whereas the null beta_updates turns the stored true into
    // false.
    EXPECT_EQ(cfg.value(settings::DISTRIBUTOR_ID), 3);
    EXPECT_EQ(cfg.value(settings::CONFIG_VERSION), 4)
        << "absent config_version keeps the stored value";
    EXPECT_FALSE(cfg.value(settings::BETA_UPDATES));
    EXPECT_EQ(cfg.value(settings::BUTTONS), Json::array({{{"id", 1}}}))
        << "flat payload without buttons";
    EXPECT_TRUE(cfg.is_configured());
    EXPECT_TRUE(fs::exists(cfg.app_config_file())) << "merge saves";

    // config_version is now present and null, which gives 0, unlike the absent one above that kept
    // 4.
    cfg.update_from_server_payload(Json::parse(R"({"config_version": null, "buttons": null})"),
                                   "2.2.0");
    EXPECT_EQ(cfg.value(settings::CONFIG_VERSION), 0);
    EXPECT_EQ(cfg.value(settings::APP_VERSION), "2.2.0");
    // The null is stored as it came; get_dynamic_buttons() turns it into an empty list, so a
    // caller that loops over it needs no check.
    EXPECT_TRUE(cfg.value(settings::BUTTONS).is_null());
    EXPECT_EQ(cfg.get_dynamic_buttons(), Json::array());
}

TEST_F(ConfigTest, DynamicConfigObjectResetsThenTopLevelRecordsWin) {
    ConfigManager cfg(dir);
    // Neither this option nor the logo path below may survive: a dynamic_config object in the
    // payload restarts the dynamic records from their defaults instead of being laid over the
    // stored ones.
    cfg.set(settings::OPTIONS, Json{{"a", 1}});
    cfg.set(settings::ABOUT_DISTRIBUTOR,
            Json{{"logo_url", "u"}, {"text", "t"}, {"logo_local_path", "/p"}});
    cfg.update_from_server_payload(Json::parse(R"({"dynamic_config": {
        "fallback_smtp": {"host": "inner"}, "buttons": [{"id": 2}]},
        "fallback_smtp": {"host": "outer"}, "hotline_offline": "not an object",
        "messages": [{"title": "m"}]})"));
    EXPECT_EQ(cfg.value(settings::OPTIONS), Json::object());
    EXPECT_EQ(cfg.value(settings::ABOUT_DISTRIBUTOR)["logo_local_path"], "");
    // Both levels give fallback_smtp and the outer one wins. The buttons come from the inner
    // object because the top level has none.
    EXPECT_EQ(cfg.value(settings::FALLBACK_SMTP), Json({{"host", "outer"}}));
    // This record has to be an object, so the text sent for it is ignored and the default stands.
    EXPECT_EQ(cfg.value(settings::HOTLINE_OFFLINE), Json({{"phone", ""}}));
    EXPECT_EQ(cfg.value(settings::MESSAGES), Json::parse(R"([{"title": "m"}])"));
    EXPECT_EQ(cfg.value(settings::BUTTONS), Json::parse(R"([{"id": 2}])"));
}

TEST_F(ConfigTest, ActiveButtonsSkipSwitchedOffAndNonObjects) {
    ConfigManager cfg(dir);
    // A missing is_active means active. False, 0, null and an empty text switch a button off, and
    // the two entries that are not objects are dropped, which leaves 1 and 4 in their order.
    cfg.set(settings::BUTTONS, Json::parse(R"([{"id": 1}, 5, {"id": 2, "is_active": false},
        {"id": 3, "is_active": 0}, {"id": 4, "is_active": true}, {"id": 5, "is_active": null},
        {"id": 6, "is_active": ""}, "x"])"));
    EXPECT_EQ(cfg.get_dynamic_buttons(),
              Json::parse(R"([{"id": 1}, {"id": 4, "is_active": true}])"));
}

TEST_F(ConfigTest, ResetDropsEverythingAndSaves) {
    ConfigManager cfg(dir);
    cfg.update_from_server_payload({{"distributor", "acme"}, {"client_code", "C1"}});
    cfg.set("extra", 1);
    cfg.reset_configuration();
    EXPECT_FALSE(cfg.is_configured());
    // The reset saves by itself: a second instance finds neither the distributor saved by the
    // merge nor the extra key.
    ConfigManager again(dir);
    EXPECT_TRUE(again.get("extra").is_null());
    EXPECT_EQ(again.value(settings::DISTRIBUTOR), "");
}

TEST_F(ConfigTest, SmtpPasswordIsProtectedOnDiskAndReadBack) {
    ConfigManager cfg(dir);
    cfg.update_from_server_payload(Json::parse(
        R"({"fallback_smtp": {"host": "smtp.local", "password": "s3cr3t-P@ss", "port": 25}})"));
    // Searching the raw text covers the whole file, not just the field that used to hold the
    // password.
    const std::string text = test::read_file(cfg.dynamic_config_file());
    EXPECT_EQ(text.find("s3cr3t-P@ss"), std::string::npos) << text;
    auto on_disk = Json::parse(text)["fallback_smtp"];
    // On disk password_protected takes the place of password. In memory the record keeps its plain
    // form, so code that reads the setting never meets the protected one.
    EXPECT_FALSE(on_disk.contains("password"));
    EXPECT_TRUE(on_disk.contains("password_protected"));
    EXPECT_EQ(on_disk.begin().key(), "host") << "record keeps its field order";
    EXPECT_EQ((fs::status(dir / ".secret.key").permissions() & fs::perms::group_all),
              fs::perms::none);

    // The new instance has to rebuild the record from the disk, with password back in its place
    // and password_protected gone.
    ConfigManager again(dir);
    EXPECT_EQ(again.value(settings::FALLBACK_SMTP),
              Json::parse(R"({"host": "smtp.local", "password": "s3cr3t-P@ss", "port": 25})"));
}

TEST_F(ConfigTest, PlainPasswordFromAnOldFileIsStillRead) {
    // The plain field is accepted on reading, so a file from before the protection keeps working
    // with no key file present.
    test::write_file(dir / "dynamic_config.json",
                     R"({"fallback_smtp": {"host": "h", "password": "old"}})");
    ConfigManager cfg(dir);
    EXPECT_EQ(cfg.value(settings::FALLBACK_SMTP)["password"], "old");
}

TEST_F(ConfigTest, ProtectedPasswordOfAnotherKeyIsDroppedNotLeaked) {
    ConfigManager cfg(dir);
    cfg.update_from_server_payload(
        Json::parse(R"({"fallback_smtp": {"host": "h", "password": "p"}})"));
    // Without the key file the protected value cannot be recovered. The password then reads as
    // empty while the host stays, so the protected text is not handed on as if it were the
    // password.
    fs::remove(dir / ".secret.key");
    ConfigManager again(dir);
    EXPECT_EQ(again.value(settings::FALLBACK_SMTP),
              Json::parse(R"({"host": "h", "password": ""})"));
}

// A payload or a reset that cannot reach the disk leaves the store as it was: the workstation
// must not count as configured when the next start would find it unconfigured.
TEST_F(ConfigTest, UnsavedMergeOrResetLeavesTheStoreAsItWas) {
    ConfigManager cfg(dir);
    cfg.set(settings::DISTRIBUTOR, "old");
    cfg.set(settings::CLIENT_NUMBER, "C1");
    // This save fixes a known state on disk and in memory before writing is blocked.
    ASSERT_TRUE(cfg.save());
    test::make_config_unwritable(dir);
    // The merge must not keep its new values when the save fails: the former ones stay in force,
    // and the false result tells the caller.
    EXPECT_FALSE(cfg.update_from_server_payload(
        {{"distributor", "acme"}, {"client_code", "C9"}, {"buttons", Json::array({{{"id", 1}}})}}));
    EXPECT_EQ(cfg.value(settings::DISTRIBUTOR), "old");
    EXPECT_EQ(cfg.value(settings::CLIENT_NUMBER), "C1");
    EXPECT_TRUE(cfg.get_dynamic_buttons().empty());
    // A reset follows the same rule, so the old distributor is still there after it reports false.
    EXPECT_FALSE(cfg.reset_configuration());
    EXPECT_EQ(cfg.value(settings::DISTRIBUTOR), "old");
    EXPECT_FALSE(cfg.save());
}

// The two files change together: a save whose second write fails leaves both as they were, so
// a bootstrap that reports a failure never leaves a workstation that the next start finds
// configured.
TEST_F(ConfigTest, SecondWriteFailingLeavesBothFilesAsTheyWere) {
    ConfigManager cfg(dir);
    cfg.update_from_server_payload(
        {{"distributor", "acme"}, {"client_code", "C1"}, {"buttons", Json::array({{{"id", 1}}})}});
    const std::string app_before = test::read_file(cfg.app_config_file());
    const std::string dynamic_before = test::read_file(cfg.dynamic_config_file());
    int writes = 0;
    // Takes the place of the real writing and counts its calls: the first succeeds, and the second
    // reports failure without touching the disk.
    cfg.set_file_writer_for_tests([&](const fs::path& path, const std::string& content) {
        if (++writes == 2) return false;  // the disk fills up before the second file
        test::write_file(path, content);
        return true;
    });
    EXPECT_FALSE(cfg.update_from_server_payload(
        {{"distributor", "other"}, {"client_code", "C2"}, {"buttons", Json::array()}}));
    // One call per file: the writer is neither tried again nor used to undo the first write.
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(cfg.value(settings::CLIENT_NUMBER), "C1") << "memory as it was";
    EXPECT_EQ(cfg.get_dynamic_buttons().size(), 1u);
    EXPECT_EQ(test::read_file(cfg.app_config_file()), app_before);
    EXPECT_EQ(test::read_file(cfg.dynamic_config_file()), dynamic_before);
    ConfigManager again(dir);
    EXPECT_EQ(again.value(settings::DISTRIBUTOR), "acme");
    EXPECT_EQ(again.value(settings::CLIENT_NUMBER), "C1");
    EXPECT_EQ(again.get_dynamic_buttons().size(), 1u);
    // A .new file is content not yet put in place; none may stay behind after the failure.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().extension() == ".new", false) << entry.path();

    // From an unconfigured workstation: nothing of the failed bootstrap is left for the next start.
    fs::remove_all(dir);
    ConfigManager fresh(dir);
    // The writer below shares this counter, which still stands at 2; without the reset no call
    // would reach exactly 2 again and none would fail.
    writes = 0;
    fresh.set_file_writer_for_tests([&](const fs::path& path, const std::string& content) {
        if (++writes == 2) return false;
        test::write_file(path, content);
        return true;
    });
    EXPECT_FALSE(
        fresh.update_from_server_payload({{"distributor", "acme"}, {"client_code", "C1"}}));
    EXPECT_FALSE(fresh.is_configured());
    // One of the two writes had succeeded, yet nothing may carry the final name of the app file.
    EXPECT_FALSE(fs::exists(fresh.app_config_file()));
    EXPECT_FALSE(ConfigManager(dir).is_configured());
}

// Both files written, then the app file cannot take its place: the dynamic file that already
// went in is put back.
TEST_F(ConfigTest, AppFileThatCannotBeReplacedBringsTheOldDynamicFileBack) {
    ConfigManager cfg(dir);
    cfg.update_from_server_payload(
        {{"distributor", "acme"}, {"client_code", "C1"}, {"buttons", Json::array({{{"id", 1}}})}});
    const std::string dynamic_before = test::read_file(cfg.dynamic_config_file());
    // The app file gives way to a folder with something in it. The new contents can still be
    // written beside it, so the failure comes at the last step, the replacement.
    fs::remove(cfg.app_config_file());
    fs::create_directories(cfg.app_config_file() / "blocked");  // a rename over it fails
    EXPECT_FALSE(cfg.update_from_server_payload(
        {{"distributor", "other"}, {"buttons", Json::array({{{"id", 2}}, {{"id", 3}}})}}));
    EXPECT_EQ(test::read_file(cfg.dynamic_config_file()), dynamic_before);
    EXPECT_EQ(cfg.value(settings::DISTRIBUTOR), "acme");
    EXPECT_EQ(cfg.get_dynamic_buttons().size(), 1u);
    // Neither the copy kept for putting things back nor the pending new file may remain once the
    // old state is restored.
    EXPECT_FALSE(fs::exists(dir / "dynamic_config.json.old"));
    EXPECT_FALSE(fs::exists(dir / "dynamic_config.json.new"));
}

// A key of the program's own is written after the listed keys, never among them, whatever the
// order an older file had.
TEST_F(ConfigTest, KeyOfTheProgramsOwnComesAfterTheListedKeys) {
    // Here v1_removal_pending stands before beta_updates and many listed keys are absent. The save
    // has to fill those in from the defaults and move this key to the end.
    test::write_file(
        dir / "app_config.json",
        R"({"app_version": "2.1.8", "v1_removal_pending": true, "beta_updates": false})");
    ConfigManager cfg(dir);
    EXPECT_TRUE(cfg.value(settings::V1_REMOVAL_PENDING));
    ASSERT_TRUE(cfg.save());
    const Json saved = read_json(cfg.app_config_file());
    std::vector<std::string> keys;
    // The JSON type keeps keys in the order of the file, so this loop sees the written order; a
    // sorted map would put allow_unconfigured first.
    for (const auto& [key, value] : saved.items()) keys.push_back(key);
    const std::vector<std::string> listed = {"app_version",
                                             "config_version",
                                             "distributor",
                                             "distributor_id",
                                             "distributor_name",
                                             "client_number",
                                             "allow_unconfigured",
                                             "v1_migration_manual_fallback",
                                             "developer_manual_first_launch",
                                             "trigger_key",
                                             "trigger_key_display",
                                             "run_at_startup",
                                             "beta_updates",
                                             "v1_removal_pending"};
    EXPECT_EQ(keys, listed);

    fs::remove_all(dir);
    ConfigManager fresh(dir);
    // Saving from nothing writes the listed keys but leaves this one out, because no value was
    // ever set for it.
    ASSERT_TRUE(fresh.save());
    EXPECT_FALSE(read_json(fresh.app_config_file()).contains("v1_removal_pending"));
    // get() by name finds no entry and gives null; the typed read turns that into the default,
    // false.
    EXPECT_EQ(fresh.get(settings::V1_REMOVAL_PENDING.name), nullptr);
    EXPECT_FALSE(fresh.value(settings::V1_REMOVAL_PENDING));
}

TEST_F(ConfigTest, ConcurrentSetSaveGetNeverCorruptsFiles) {
    ConfigManager cfg(dir);
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Each thread has a counter key of its own, while all four overwrite the same
                // buttons entry.
                cfg.set("counter_" + std::to_string(t), i);
                cfg.set(settings::BUTTONS, Json::array({{{"id", i}}}));
                if (!cfg.save()) bad = true;
                if (cfg.value(settings::TRIGGER_KEY) != "scroll_lock") bad = true;
                (void)cfg.get_dynamic_buttons();
            }
        });
    }
    // This thread reads the files directly, outside the store, so it would meet a half-written
    // file if a save did not put new content in place in one step.
    threads.emplace_back([&] {
        for (int i = 0; i < 40; ++i) {
            for (const auto& f : {cfg.app_config_file(), cfg.dynamic_config_file()}) {
                if (!fs::exists(f)) continue;
                // The last argument turns exceptions off, so bad text gives a discarded value. An
                // exception leaving a thread would end the whole test program.
                auto parsed = Json::parse(test::read_file(f), nullptr, false);
                if (parsed.is_discarded() || !parsed.is_object()) bad = true;
            }
        }
    });
    // The threads use this test's locals by reference, so they must end before the flag is read
    // and before those locals go away.
    for (auto& th : threads) th.join();
    EXPECT_FALSE(bad);
    ConfigManager again(dir);
    // A thread sets 39 and then saves, so the save that lands last must hold the final value of
    // all four. A lower number would mean that an older state had overwritten a newer one.
    for (int t = 0; t < 4; ++t) EXPECT_EQ(again.get("counter_" + std::to_string(t)), 39);
}
