// The administrator's policy in the registry: values written with reg.exe under both hives and
// both keys are read as the precedence says (the machine wins, a bad machine value lets the
// user's policy through only as the user's), and the watcher hears both a direct change of the
// keys and the "Policy" settings broadcast.
#include <atomic>

#include "core/policy.h"
#include "core/policy_sources.h"
#include "core/policy_table.h"
#include "platform/policy_store.h"
#include "platform/process.h"
#include "wine_checks.h"

namespace wine_checks {

namespace {

// Relative to the hive, because each value is written under both HKLM and HKCU; reg_add puts the
// hive in front.
const std::string KEY = "Software\\Policies\\Velorin2";
const std::string RECOMMENDED = "Software\\Policies\\Velorin2\\Recommended";

// Returns true only if reg.exe ran to its end with status 0; otherwise its output goes to the
// notes. The /f switch overwrites without asking, which the later change of trigger_key from
// "pause" to "f9" needs, as no one is there to answer a prompt.
bool reg_add(const std::string& hive, const std::string& key, const std::string& name,
             const std::string& type, const std::string& data) {
    platform::RunOptions options;
    options.timeout = std::chrono::seconds(30);
    const platform::RunResult r = platform::run_process(
        platform::system_tool("reg"),
        {"add", hive + "\\" + key, "/v", name, "/t", type, "/d", data, "/f"}, options);
    if (!r.exited() || r.exit_code != 0) {
        wcheck::note("reg add " + hive + "\\" + key + " " + name + ": " + r.error + r.output);
        return false;
    }
    return true;
}

// Goes through the registry again on each call, so a set obtained earlier does not follow later
// writes.
policy::PolicySet read_set() {
    return policy::PolicySet::from_layers(
        policy::layers_from(platform::policy_store::read(policy::where())));
}

}  // namespace

void check_policy_registry() {
    // Values left by an interrupted run would change the precedence results, so both hives start
    // without the key. The 64-bit view is named explicitly so that the program's own bitness does
    // not redirect the path.
    delete_key(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Velorin2", KEY_WOW64_64KEY);
    delete_key(HKEY_CURRENT_USER, L"Software\\Policies\\Velorin2", KEY_WOW64_64KEY);
    CHECK_MSG(read_set().empty(), "no policy before any is written");

    // The chain stops at the first write that fails, and the values after it are then absent, so
    // later failures may only be consequences of this one.
    const bool written =
        reg_add("HKLM", KEY, "trigger_key", "REG_SZ", "pause") &&
        reg_add("HKCU", KEY, "trigger_key", "REG_SZ", "f10") &&
        reg_add("HKLM", KEY, "run_at_startup", "REG_DWORD", "0") &&
        reg_add("HKLM", KEY, "updates", "REG_SZ", "sometimes") &&  // not a value: not configured
        reg_add("HKCU", KEY, "updates", "REG_SZ", "off") &&
        reg_add("HKLM", KEY, "capture", "REG_DWORD", "1") &&  // wrong type
        reg_add("HKLM", RECOMMENDED, "capture", "REG_SZ", "primary") &&
        reg_add("HKCU", RECOMMENDED, "outbox", "REG_SZ", "off") &&
        reg_add("HKCU", RECOMMENDED, "capture", "REG_SZ", "none");
    CHECK_MSG(written, "reg add wrote every value");

    const policy::PolicySet set = read_set();
    const auto key = set.mandatory("trigger_key");
    CHECK_MSG(key && key->value == "pause" && key->source == policy::Source::MachineMandatory,
              "the machine's key wins over the user's");
    const auto startup = set.mandatory("run_at_startup");
    CHECK_MSG(startup && startup->value == false, "a REG_DWORD 0 is false");
    // The machine's "sometimes" is dropped and the user's "off" comes through. The source matters
    // as much as the value: it must not be credited to the machine.
    const auto updates = set.mandatory("updates");
    CHECK_MSG(
        updates && updates->value == "off" && updates->source == policy::Source::UserMandatory,
        "a bad machine value lets the user's policy through as the user's");
    CHECK_MSG(!set.mandatory("capture"), "a value of the wrong type is not configured");
    // With the mandatory DWORD ignored, the recommended layer decides: the machine's "primary"
    // beats both the user's "none" and the "all" passed here. Being only recommended, it must not
    // lock the setting.
    const policy::Resolved capture = policy::resolve(set, "capture", std::nullopt, "all");
    CHECK_MSG(capture.value == "primary" && capture.source == policy::Source::MachineRecommended &&
                  !capture.locked(),
              "the machine's recommended value over the user's");
    const auto outbox = set.recommended("outbox");
    CHECK_MSG(outbox && outbox->source == policy::Source::UserRecommended,
              "the user's recommended value is read");

    // The watcher: a change of the keys, then the broadcast group policy sends.
    std::atomic<int> calls{0};
    // The callback holds a reference to calls, which is declared first and therefore outlives the
    // watcher. The counter is atomic because the callback may come from another thread.
    platform::policy_store::Watcher watcher(policy::where(), [&] { ++calls; });
    // The key is changed only once the watcher reports that it is watching; a write made earlier
    // could go unheard and fail the next check.
    CHECK_MSG(wcheck::wait_until(std::chrono::seconds(5), [&] { return watcher.watching(); }),
              "the watcher starts");
    CHECK_MSG(reg_add("HKLM", KEY, "trigger_key", "REG_SZ", "f9"), "reg add changes the key");
    CHECK_MSG(wcheck::wait_until(std::chrono::seconds(5), [&] { return calls.load() > 0; }),
              "a change of the policy key is heard within 5 s");
    // The counter proves only that something was heard, so the value is read afresh.
    CHECK_MSG(read_set().mandatory("trigger_key")->value == "f9", "the new value is read");

    // The condition is never true, so this is a plain 500 ms pause. One write may be notified more
    // than once, and a late call counted after before is taken would pass for the broadcast.
    wcheck::wait_until(std::chrono::milliseconds(500), [] { return false; });  // let it settle
    const int before = calls.load();
    DWORD_PTR result = 0;
    // Sent to every top-level window; the timeout and the abort flag keep a hung one from blocking
    // the test for good.
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Policy"),
                        SMTO_ABORTIFHUNG, 5000, &result);
    CHECK_MSG(wcheck::wait_until(std::chrono::seconds(5), [&] { return calls.load() > before; }),
              "the \"Policy\" broadcast is heard within 5 s");

    // The watcher is still alive here, so these deletions may call back too; nothing reads the
    // counter any more.
    delete_key(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Velorin2", KEY_WOW64_64KEY);
    delete_key(HKEY_CURRENT_USER, L"Software\\Policies\\Velorin2", KEY_WOW64_64KEY);
}

}  // namespace wine_checks
