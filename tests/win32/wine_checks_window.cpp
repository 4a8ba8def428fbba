// The ticket window comes to the front when the trigger key opens it: the key reached this
// process, so the system lets it take the foreground. Checked against the real window manager
// of the system: already in front, behind another window, minimised, gone; and behind a window
// of another process that had the last key.
#include <cstdint>
#include <string>

#include "platform/foreground_window.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "wine_checks.h"

namespace wine_checks {

using namespace std::chrono_literals;

namespace {

constexpr const wchar_t* WINDOW_CLASS = L"Vlr2WineForeground";

void register_class() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = WINDOW_CLASS;
    RegisterClassW(&wc);
}

HWND open_window(const wchar_t* title, int x) {
    HWND window = CreateWindowExW(0, WINDOW_CLASS, title, WS_OVERLAPPEDWINDOW, x, 40, 260, 160,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    return window;
}

std::uintptr_t native(HWND window) {
    return reinterpret_cast<std::uintptr_t>(window);
}

// The window in front, after the system had time to act on what was asked.
bool comes_to_front(HWND window) {
    return pump_until(5s, [&] { return GetForegroundWindow() == window; });
}

// A key pressed while `window` is in front: its process received the last input event.
void key_into(HWND window) {
    press(VK_F9);
    pump_until(300ms, [] { return false; });
    CHECK(GetForegroundWindow() == window);
}

// The foreground held by a window of another process (this program as "--hold-foreground"),
// which then receives a key: this process no longer has the last input event.
void check_refused_behind_other_process(HWND ticket) {
    const fs::path marker = scratch() / "premier-plan.txt";
    const fs::path stop = fs::path(marker).concat(L".stop");
    const auto launched = platform::launch_detached(
        platform::path_to_utf8(self()), {"--hold-foreground", platform::path_to_utf8(marker)});
    CHECK_MSG(launched.ok, launched.error);
    const bool held = pump_until(20s, [&] { return fs::exists(marker); });
    CHECK_MSG(held, "the other process did not take the foreground");
    if (held) {
        HWND other = GetForegroundWindow();
        CHECK(other != ticket);
        key_into(other);
        const bool brought = platform::bring_to_foreground(native(ticket));
        pump_until(500ms, [] { return false; });
        if (brought && running_under_wine()) {
            wcheck::note(
                "Wine lets any process take the foreground (no foreground lock): the "
                "refusal, where the window flashes instead, is not seen here");
        } else {
            CHECK_MSG(!brought, "the foreground was taken from a process that had the last key");
            CHECK(GetForegroundWindow() == other);
        }
    }
    write_text(stop, "stop");
}

}  // namespace

bool pump_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    return wcheck::wait_until(limit, [&] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return done();
    });
}

int hold_foreground_role(const fs::path& marker) {
    register_class();
    HWND window = open_window(L"Autre programme", 600);
    SetForegroundWindow(window);
    if (!pump_until(10s, [&] { return GetForegroundWindow() == window; })) return 1;
    write_text(marker, "held");
    const fs::path stop = fs::path(marker).concat(L".stop");
    pump_until(60s, [&] { return fs::exists(stop); });
    DestroyWindow(window);
    return 0;
}

void check_foreground_window() {
    register_class();
    HWND other = open_window(L"Autre fenêtre", 40);
    HWND ticket = open_window(L"Velorin2", 320);

    // Behind another window of this process that had the key: brought to the front, with the
    // keyboard focus.
    SetForegroundWindow(other);
    CHECK(comes_to_front(other));
    key_into(other);
    CHECK(platform::bring_to_foreground(native(ticket)));
    CHECK(comes_to_front(ticket));
    CHECK(GetFocus() == ticket);

    // Already in front: said at once.
    CHECK(platform::bring_to_foreground(native(ticket)));
    CHECK(GetForegroundWindow() == ticket);

    // Minimised (the user put it away): shown again in front.
    ShowWindow(ticket, SW_MINIMIZE);
    CHECK(pump_until(5s, [&] { return IsIconic(ticket) != 0; }));
    SetForegroundWindow(other);
    CHECK(comes_to_front(other));
    key_into(other);
    CHECK(platform::bring_to_foreground(native(ticket)));
    CHECK(!IsIconic(ticket));
    CHECK(comes_to_front(ticket));

    check_refused_behind_other_process(ticket);

    // Gone (closed before the call came): false at once, and nothing else is touched.
    SetForegroundWindow(other);
    CHECK(comes_to_front(other));
    DestroyWindow(ticket);
    const auto start = std::chrono::steady_clock::now();
    CHECK(!platform::bring_to_foreground(native(ticket)));
    CHECK(!platform::bring_to_foreground(0));
    CHECK(std::chrono::steady_clock::now() - start < 2s);
    CHECK(GetForegroundWindow() == other);

    DestroyWindow(other);
    UnregisterClassW(WINDOW_CLASS, GetModuleHandleW(nullptr));
}

}  // namespace wine_checks
