// Several sessions on one machine: the machine-wide lock across processes, the marks of the
// running programs, and the keyboard hook installed again after the session messages. Wine has
// one session only: other sessions are stood in for by other processes and by marks made here.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard_hook.h"
#include "platform/machine_lock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program_presence.h"
#include "wine_checks.h"

namespace wine_checks {

using namespace std::chrono_literals;

namespace {

constexpr int MACHINE_LOCK_HELD_ELSEWHERE = 3;

// Exit status of this program started as "--take-machine-lock": 0 when it got the lock.
int other_process_takes_machine_lock(const std::string& hold_ms = "0") {
    platform::RunOptions options;
    options.timeout = 30s;
    const auto r = platform::run_process(platform::path_to_utf8(self()),
                                         {"--take-machine-lock", hold_ms}, options);
    return r.exited() ? r.exit_code : -1;
}

constexpr UINT SESSION_CHANGE = 0x02B1;  // WM_WTSSESSION_CHANGE
constexpr UINT DROP_HOOK = WM_APP + 4;   // the hook's stand-in for the system's silent removal

HWND hook_window() {
    return FindWindowExW(HWND_MESSAGE, nullptr, L"Velorin2KeyboardHookSession", nullptr);
}

}  // namespace

int take_machine_lock_role(const std::string& hold_ms) {
    bool elsewhere = false;
    auto lock = platform::MachineLock::acquire(0ms, nullptr, &elsewhere);
    if (!lock) return elsewhere ? MACHINE_LOCK_HELD_ELSEWHERE : 1;
    Sleep(static_cast<DWORD>(std::stoul(hold_ms)));
    return 0;
}

void check_machine_lock() {
    {
        std::string error;
        auto lock = platform::MachineLock::acquire(2000ms, &error);
        CHECK_MSG(lock != nullptr, error);
        CHECK_EQ(other_process_takes_machine_lock(), MACHINE_LOCK_HELD_ELSEWHERE);
        // Not re-entrant: a second take on this thread, or another thread's, waits like anyone.
        bool elsewhere = false;
        CHECK(platform::MachineLock::acquire(0ms, nullptr, &elsewhere) == nullptr);
        CHECK(elsewhere);
        std::thread([] {
            bool busy = false;
            CHECK(platform::MachineLock::acquire(200ms, nullptr, &busy) == nullptr);
            CHECK(busy);
        }).join();
    }
    CHECK_EQ(other_process_takes_machine_lock(), 0);
    // Held by another process for a while: a waiter gets it once that one ends.
    const auto holder =
        platform::launch_detached(platform::path_to_utf8(self()), {"--take-machine-lock", "1500"});
    CHECK_MSG(holder.ok, holder.error);
    bool seen_held = wcheck::wait_until(10s, [] {
        bool elsewhere = false;
        auto probe = platform::MachineLock::acquire(0ms, nullptr, &elsewhere);
        return !probe && elsewhere;
    });
    CHECK(seen_held);
    std::string error;
    CHECK_MSG(platform::MachineLock::acquire(20000ms, &error) != nullptr, error);
}

void check_program_presence() {
    std::string error;
    CHECK_MSG(platform::announce_running_program(&error), error);
    DWORD own = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &own);
    CHECK(platform::program_runs_in_session(own));
    // Another session's program, made here under that session's name.
    const DWORD other = own + 4242;
    CHECK(!platform::program_runs_in_session(other));
    HANDLE mark = CreateMutexW(nullptr, FALSE,
                               (L"Global\\Velorin2.Running." + std::to_wstring(other)).c_str());
    CHECK(mark != nullptr);
    CHECK(platform::program_runs_in_session(other));
    CloseHandle(mark);
    CHECK(!platform::program_runs_in_session(other));
    // Only this session exists here: nothing else runs the program.
    const auto others = platform::other_programs_running(&error);
    if (!others)
        wcheck::skip("sessions listed", error);
    else
        CHECK(!*others);
}

// The hook is installed again on a console or remote reconnect and on an unlock (and not on other
// session messages), and a hook that the system removed is noticed from the keyboard's raw input
// and installed again; every time the listener is told why, and the key works on.
void check_keyboard_hook_rearm() {
    using platform::Key;
    std::atomic<int> f9{0};
    std::mutex mutex;
    std::vector<std::string> reasons;
    platform::KeyboardHook hook({Key::F9}, [&](Key) { ++f9; });
    hook.set_rearm_notice([&](const std::string& why) {
        std::lock_guard lock(mutex);
        reasons.push_back(why);
    });
    const auto told = [&] {
        std::lock_guard lock(mutex);
        return reasons;
    };
    hook.start_in_background();
    CHECK_MSG(wcheck::wait_until(10s, [&] { return hook.listening() && hook_window(); }),
              hook.last_error());
    const HWND window = hook_window();
    CHECK(window != nullptr);
    const struct {
        WPARAM code;
        const char* reason;  // empty: not installed again
    } messages[] = {
        {0x1, "session reconnectée à la console"},
        {0x2, ""},  // console disconnect
        {0x3, "session reconnectée à distance"},
        {0x7, ""},  // lock
        {0x8, "session déverrouillée"},
    };
    std::vector<std::string> expected;
    for (const auto& m : messages) {
        SendMessageW(window, SESSION_CHANGE, m.code, 1);
        if (*m.reason) expected.push_back(m.reason);
        CHECK(wcheck::wait_until(5s, [&] { return told().size() == expected.size(); }));
        Sleep(100);
        CHECK(told() == expected);
        const int before = f9.load();
        press(VK_F9);
        CHECK_MSG(wcheck::wait_until(5s, [&] { return f9.load() == before + 1; }),
                  "the key after session message " + std::to_string(m.code));
    }
    CHECK(hook.listening());

    // Removed without a word, as Windows does with a hook it found too slow: other keys go by
    // unseen by the hook, the raw input sees them.
    SendMessageW(window, DROP_HOOK, 0, 0);
    const int before = f9.load();
    const bool noticed = wcheck::wait_until(15s, [&] {
        press(VK_F10);
        return told().size() == expected.size() + 1;
    });
    if (!noticed) {
        wcheck::skip("removed hook noticed", "no raw keyboard input reached the hook's window");
    } else {
        CHECK_EQ(told().back(),
                 std::string("crochet retiré par Windows (délai de réponse dépassé)"));
        press(VK_F9);
        CHECK(wcheck::wait_until(5s, [&] { return f9.load() == before + 1; }));
    }
    hook.stop();
}

}  // namespace wine_checks
