// labels: threads
// The administrator's policy: which source wins, what a bad value does, and what the store
// answers and writes while a setting is locked.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "core/config_manager.h"
#include "core/policy.h"
#include "core/policy_sources.h"
#include "core/policy_table.h"
#include "core/settings.h"
#include "platform/policy_store.h"
#include "service/hotkey_listener.h"
#include "support/log_capture.h"
#include "support/settle.h"
#include "support/temp_dir.h"

using policy::Json;
using policy::Source;
namespace fs = std::filesystem;

namespace {

// Checks administrator policy from raw values up to the running store. Most tests build four
// layers here, in the order machine, user, machine recommended, user recommended, and turn them
// into a PolicySet, which drops values that a policy does not accept. That set is then resolved
// directly or handed to a ConfigManager, whose answers, refusals and saved file are compared. The
// LockedStore tests each work in a folder of their own, so no saved setting passes from one to the
// next. The last tests use a real policy.json to check reading and change notices.
policy::Layers layers(Json machine, Json user, Json machine_rec, Json user_rec) {
    policy::Layers l;
    l.machine_mandatory = std::move(machine);
    l.user_mandatory = std::move(user);
    l.machine_recommended = std::move(machine_rec);
    l.user_recommended = std::move(user_rec);
    return l;
}

// An empty object, not a null value: a layer that is there but sets nothing.
const Json NONE = Json::object();

}  // namespace

TEST(PolicyPrecedence, StrongestSourceWinsAndBadValuesNeverRankHigher) {
    // Created before the loop so that it also catches what is logged while the cases build their
    // sets.
    test::LogCapture log;
    const struct {
        const char* name;
        policy::Layers sources;
        // nullopt means the user never chose, which is not the same as having chosen the default:
        // a recommended value beats the first but not the second.
        std::optional<Json> own;  // the user's setting
        Json value;
        Source source;
    } cases[] = {
        {"nothing set: the default", layers(NONE, NONE, NONE, NONE), std::nullopt, "scroll_lock",
         Source::Default},
        {"the user's own setting over the default", layers(NONE, NONE, NONE, NONE), Json("f9"),
         "f9", Source::UserSetting},
        {"machine over user policy",
         layers({{"trigger_key", "pause"}}, {{"trigger_key", "f10"}}, NONE, NONE), Json("f9"),
         "pause", Source::MachineMandatory},
        {"user policy over the user's own setting",
         layers(NONE, {{"trigger_key", "f10"}}, NONE, NONE), Json("f9"), "f10",
         Source::UserMandatory},
        {"own setting over recommended",
         layers(NONE, NONE, {{"trigger_key", "home"}}, {{"trigger_key", "end"}}), Json("f9"), "f9",
         Source::UserSetting},
        {"machine recommended over user recommended",
         layers(NONE, NONE, {{"trigger_key", "home"}}, {{"trigger_key", "end"}}), std::nullopt,
         "home", Source::MachineRecommended},
        {"user recommended over the default", layers(NONE, NONE, NONE, {{"trigger_key", "end"}}),
         std::nullopt, "end", Source::UserRecommended},
        // A broken machine value is "not configured": the user's policy applies, as the user's.
        {"bad machine value: user policy keeps its own rank",
         layers({{"trigger_key", "scroll lock!"}}, {{"trigger_key", "f10"}}, NONE, NONE),
         Json("f9"), "f10", Source::UserMandatory},
        {"wrong type at machine level",
         layers({{"trigger_key", 3}}, NONE, {{"trigger_key", "home"}}, NONE), std::nullopt, "home",
         Source::MachineRecommended},
        {"bad mandatory values: the user's setting stays",
         layers({{"trigger_key", ""}}, {{"trigger_key", nullptr}}, NONE, NONE), Json("f9"), "f9",
         Source::UserSetting},
        {"a name in capitals and spaces is read as its key",
         layers({{"trigger_key", "  PAUSE "}}, NONE, NONE, NONE), std::nullopt, "pause",
         Source::MachineMandatory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const policy::PolicySet set = policy::PolicySet::from_layers(c.sources);
        // The set holds only the administrator's layers; the user's setting and the built-in
        // default come in as arguments, so resolve can rank all six sources.
        const policy::Resolved r = policy::resolve(set, "trigger_key", c.own, "scroll_lock");
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.source, c.source);
        // Only the two mandatory sources may lock a setting; with a recommended value, the user's
        // own or the default it must stay editable.
        EXPECT_EQ(r.locked(), policy::is_mandatory(c.source));
    }
    EXPECT_TRUE(log.has("« trigger_key » ignorée")) << log.text();
}

TEST(PolicyValues, EachPolicyTakesOnlyItsOwnValues) {
    const struct {
        const char* name;
        Json raw;
        // What accept returns, after clean-up: \" c1234 \" is trimmed and put in capitals as
        // C1234. nullopt means the raw value is refused, not replaced by something near it.
        std::optional<Json> taken;
    } cases[] = {
        {"run_at_startup", true, Json(true)},
        {"run_at_startup", 0, Json(false)},  // a REG_DWORD
        {"run_at_startup", 1, Json(true)},
        {"run_at_startup", 2, std::nullopt},
        {"run_at_startup", "true", std::nullopt},
        {"updates", "off", Json("off")},
        {"updates", "OFF", Json("off")},
        {"updates", "later", std::nullopt},
        {"capture", "primary", Json("primary")},
        {"capture", "secondary", std::nullopt},
        {"capture", true, std::nullopt},
        {"client_number", " c1234 ", Json("C1234")},
        {"client_number", "C-1234", std::nullopt},
        {"client_number", "ABCDEFGHIJKLMNOPQRSTU", std::nullopt},  // 21 characters
        {"distributor", "Marivane", Json("marivane")},
        {"distributor", "../etc", std::nullopt},
        {"proxy", "System", Json("system")},
        {"proxy", "none", Json("none")},
        {"proxy", "http://proxy.site.local:3128", Json("http://proxy.site.local:3128")},
        {"proxy", "socks5h://10.0.0.2:1080/", Json("socks5h://10.0.0.2:1080/")},
        {"proxy", "http://proxy:3128 --insecure", std::nullopt},
        {"proxy", "file:///etc/passwd", std::nullopt},
        {"proxy", "proxy:3128", std::nullopt},
        {"proxy", std::string(5000, 'a'), std::nullopt},
        {"allow_reset", false, Json(false)},
        {"outbox", "off", Json("off")},
        {"trigger_key", "none", Json("none")},
    };
    for (const auto& c : cases) {
        // The label is cut to 40 characters because one case holds a value of 5000.
        SCOPED_TRACE(std::string(c.name) + " = " + c.raw.dump().substr(0, 40));
        const policy::Definition* d = policy::find(c.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(policy::accept(*d, c.raw), c.taken);
    }
}

TEST(PolicyTable, NamesMatchTheSettingsAndTheKeyTable) {
    std::vector<std::string> keys;
    for (const auto& [name, key] : KEY_MAP) keys.emplace_back(name);
    keys.emplace_back(NO_TRIGGER_KEY);
    // Vectors compare in order, so the choices must follow KEY_MAP entry by entry, with
    // NO_TRIGGER_KEY last. A key added to the map alone makes this fail.
    EXPECT_EQ(policy::find("trigger_key")->choices, keys);
    for (const policy::Definition& d : policy::definitions()) {
        SCOPED_TRACE(d.name);
        const auto& all = settings::all_keys();
        const auto setting =
            std::find_if(all.begin(), all.end(), [&](const auto& k) { return d.name == k.name; });
        // Checked both ways: a policy marked as a setting must exist among the settings, and one
        // that shares a setting's name must be marked.
        EXPECT_EQ(d.is_setting, setting != all.end());
        if (setting != all.end()) {
            EXPECT_EQ(d.fallback, setting->fallback) << "the policy's default is the setting's";
        }
        EXPECT_TRUE(policy::accept(d, d.fallback).has_value() || d.fallback == "")
            << "the default is a value of the policy";
    }
}

TEST(PolicyFile, MandatoryAndRecommendedObjectsAreTheMachineLayers) {
    test::LogCapture log;
    platform::policy_store::Reading reading;
    // The text is put straight into the reading, so this covers parsing and filtering without
    // touching the disk.
    reading.file_text = R"({"mandatory": {"capture": "primary", "outbox": "sideways"},
                            "recommended": {"trigger_key": "f9"}})";
    const policy::PolicySet set = policy::PolicySet::from_layers(policy::layers_from(reading));
    // Three values go in and two remain: \"sideways\" is not a value of outbox, so that entry is
    // dropped without taking its neighbour capture with it.
    ASSERT_EQ(set.in_force().size(), 2u);
    EXPECT_EQ(set.mandatory("capture")->value, "primary");
    EXPECT_EQ(set.mandatory("capture")->source, Source::MachineMandatory);
    EXPECT_EQ(set.recommended("trigger_key")->source, Source::MachineRecommended);
    EXPECT_FALSE(set.mandatory("outbox"));
    EXPECT_TRUE(log.has("« outbox » ignorée (policy.json : mandatory)")) << log.text();
    EXPECT_EQ(log.text().find("sideways"), std::string::npos) << "values stay out of the log";

    // An unclosed object, an array where an object is expected, and valid JSON nested five objects
    // deep: each has to end as an empty set, not as an exception.
    for (const char* broken : {"{", "[1, 2]", "{\"mandatory\": {\"a\": {\"b\": {\"c\": {}}}}}"}) {
        SCOPED_TRACE(broken);
        reading.file_text = broken;
        EXPECT_TRUE(policy::PolicySet::from_layers(policy::layers_from(reading)).empty());
    }
}

// --- the store ---------------------------------------------------------------------------------

namespace {

// The test framework builds a new fixture for each test, hence a new folder. tmp has to stay
// declared before dir, whose initialiser uses it. file() parses the disk copy again on each call,
// so it shows what save() wrote and not what the store holds in memory.
struct LockedStore : ::testing::Test {
    test::TempDir tmp;
    fs::path dir = tmp.path() / "Velorin2";
    Json file() { return Json::parse(test::read_file(dir / "app_config.json")); }
};

}  // namespace

TEST_F(LockedStore, LockedValueIsAnsweredRefusedAndNeverWritten) {
    test::LogCapture log;
    ConfigManager cfg(dir);
    // The user's choice is saved before the policy arrives, so that there is something on disk
    // which the lock could overwrite.
    ASSERT_TRUE(cfg.set(settings::TRIGGER_KEY, "f9"));
    ASSERT_TRUE(cfg.save());
    cfg.set_policies(policy::PolicySet::from_layers(
        layers({{"trigger_key", "pause"}, {"run_at_startup", 0}}, NONE, NONE, NONE)));

    EXPECT_EQ(cfg.value(settings::TRIGGER_KEY), "pause");
    // The layer holds the number 0, yet the store answers with a boolean: the value was converted
    // when the set was built.
    EXPECT_FALSE(cfg.value(settings::RUN_AT_STARTUP));
    EXPECT_TRUE(cfg.locked("trigger_key"));
    EXPECT_EQ(cfg.resolved(settings::TRIGGER_KEY).source, Source::MachineMandatory);

    EXPECT_FALSE(cfg.set(settings::TRIGGER_KEY, "f12"));
    EXPECT_FALSE(cfg.set(settings::RUN_AT_STARTUP, true));
    // The result is not looked at here; the refusal shows below, where the file still says f9 and
    // not home.
    cfg.set("trigger_key", Json("home"));  // the by-name road refuses too
    // Saving still succeeds while settings are locked, and this save is what would let a locked
    // value slip into the file.
    ASSERT_TRUE(cfg.save());
    EXPECT_TRUE(log.has("« trigger_key » est imposé par l'administrateur")) << log.text();
    // The file keeps the user's own choice; the administrator's value never goes in.
    EXPECT_EQ(file()["trigger_key"], "f9");
    // The policy says false, but the file must hold the user's side, which is true here because
    // this setting was left at its default.
    EXPECT_EQ(file()["run_at_startup"], true);

    // Lifted: the user's own choice is back.
    cfg.set_policies({});
    // Nothing is set again in between: the lock only covered the user's value, so removing the
    // policies is enough to uncover f9.
    EXPECT_EQ(cfg.value(settings::TRIGGER_KEY), "f9");
    EXPECT_TRUE(cfg.set(settings::TRIGGER_KEY, "f12"));
}

TEST_F(LockedStore, RecommendedValueYieldsToTheUsersChoiceEvenTheDefault) {
    ConfigManager cfg(dir);
    cfg.set_policies(
        policy::PolicySet::from_layers(layers(NONE, NONE, {{"run_at_startup", 0}}, NONE)));
    EXPECT_FALSE(cfg.value(settings::RUN_AT_STARTUP)) << "untouched default: recommended applies";
    EXPECT_FALSE(cfg.locked("run_at_startup"));
    // The user switches it on again: that is the default, and the user's choice.
    ASSERT_TRUE(cfg.set(settings::RUN_AT_STARTUP, true));
    // Going through the file and a second manager shows that the choice is remembered on disk even
    // though it equals the default. If equal values were left out on saving, the recommended false
    // would come back.
    ASSERT_TRUE(cfg.save());
    ConfigManager again(dir);
    // The new manager gets the policies explicitly, so both work under the same recommended value.
    again.set_policies(cfg.policies());
    EXPECT_TRUE(again.value(settings::RUN_AT_STARTUP));
    EXPECT_EQ(again.resolved(settings::RUN_AT_STARTUP).source, Source::UserSetting);
    // A reset forgets the choice.
    ASSERT_TRUE(again.reset_configuration());
    // The policies are still in place after the reset, so with the choice gone the recommended
    // false applies again and not the default true.
    EXPECT_FALSE(again.value(settings::RUN_AT_STARTUP));
}

TEST_F(LockedStore, ResetAndUpdatesFollowTheirPolicies) {
    ConfigManager cfg(dir);
    EXPECT_TRUE(cfg.reset_allowed());
    EXPECT_TRUE(cfg.updates_allowed());
    // Reset is blocked by allow_reset, and also when distributor and client_number are both fixed;
    // one of the two alone leaves it open.
    const struct {
        const char* name;
        policy::Layers sources;
        bool reset;
        bool updates;
    } cases[] = {
        {"reset forbidden", layers({{"allow_reset", 0}}, NONE, NONE, NONE), false, true},
        {"identity fixed",
         layers({{"distributor", "marivane"}, {"client_number", "c42"}}, NONE, NONE, NONE), false,
         true},
        {"distributor alone", layers({{"distributor", "marivane"}}, NONE, NONE, NONE), true, true},
        {"updates off, by the user's policy", layers(NONE, {{"updates", "off"}}, NONE, NONE), true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each call replaces the whole earlier set. The case \"distributor alone\" depends on it:
        // were the client_number of the case before kept, reset would still be blocked.
        cfg.set_policies(policy::PolicySet::from_layers(c.sources));
        EXPECT_EQ(cfg.reset_allowed(), c.reset);
        EXPECT_EQ(cfg.updates_allowed(), c.updates);
    }
    cfg.set_policies(policy::PolicySet::from_layers(
        layers({{"distributor", "marivane"}, {"client_number", "c42"}}, NONE, NONE, NONE)));
    // The store hands out the cleaned value, so c42 comes back as C42.
    EXPECT_EQ(cfg.identity_by_policy(), (std::pair<std::string, std::string>{"marivane", "C42"}));
}

// --- the file and its watch ----------------------------------------------------------------------

TEST(PolicyWatch, AFileWrittenReplacedOrRemovedIsSeen) {
    test::TempDir tmp;
    const fs::path folder = tmp.path() / "velorin2";
    const fs::path file = folder / "policy.json";
    // Atomic because the callback may run on another thread than the one that polls the count
    // here.
    std::atomic<int> calls{0};
    platform::policy_store::Watcher watcher({"", "", file.string()}, [&] { ++calls; });
    // Wait until the watch is up before touching the disk; a change made earlier could go by
    // without a call.
    ASSERT_TRUE(test::wait_until([&] { return watcher.watching(); }, 5000));
    // The folder does not exist yet: it and the file come later, as a package would make them.
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the content is complete before
    // the wait and the read that follow.
    std::ofstream(file) << R"({"mandatory": {"updates": "off"}})";
    ASSERT_TRUE(test::wait_until([&] { return calls.load() > 0; }, 5000));
    EXPECT_EQ(*platform::policy_store::read({"", "", file.string()}).file_text,
              R"({"mandatory": {"updates": "off"}})");

    // The count is noted before the change, since the number of calls for one change is not fixed;
    // the test only asks for more than before.
    const int before = calls.load();
    std::ofstream(folder / "policy.json.new") << "{}";
    // A rename within one folder swaps the file in a single step. The watched name then belongs to
    // a different file, so a watch tied to the old one would miss it.
    fs::rename(folder / "policy.json.new", file);
    ASSERT_TRUE(test::wait_until([&] { return calls.load() > before; }, 5000));
    const int replaced = calls.load();
    fs::remove(file);
    ASSERT_TRUE(test::wait_until([&] { return calls.load() > replaced; }, 5000));
    EXPECT_FALSE(platform::policy_store::read({"", "", file.string()}).file_text);
}

TEST(PolicyWatch, TooLargeFileIsNotRead) {
    test::TempDir tmp;
    const fs::path file = tmp.path() / "policy.json";
    // One byte over the limit: the text stays unset and an error is given, so a caller can tell
    // that a file was refused.
    std::ofstream(file) << std::string(platform::policy_store::MAX_FILE_BYTES + 1, ' ');
    const auto reading = platform::policy_store::read({"", "", file.string()});
    EXPECT_FALSE(reading.file_text);
    EXPECT_FALSE(reading.file_error.empty());
}
