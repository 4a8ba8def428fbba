// Global keys on Windows: a low-level keyboard hook on a thread of its own that does nothing but
// pump messages, so the system never waits on it (a hook that answers late makes every key press
// of the session lag, and Windows then removes it without a word). The hook procedure only posts
// the key to that thread, which queues it for the thread that called run(); the callback runs
// there and may take its time. Hooks have been seen to die while the workstation is locked or
// the session disconnected, so the hook is installed again on every unlock and on every console
// or remote reconnect. Windows also removes, without a word, a hook it once found too slow: the
// keyboard's raw input, which reaches the same thread whatever the hook's state, shows key
// presses that the hook no longer sees, and the hook is then installed again.
// One report per press: the pump thread follows key-ups, so the key-downs Windows repeats while a
// key is held are dropped, and a press is queued only when no callback is running or waiting
// (holding the key must not queue a capture per repeat).
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/keyboard_hook.h"
#include "platform/keyboard_hook_os.h"
#include "platform/test_overrides.h"

namespace platform {

namespace {

constexpr UINT KEY_DOWN_MESSAGE = WM_APP + 1;
constexpr UINT REHOOK_MESSAGE = WM_APP + 2;
constexpr UINT KEY_UP_MESSAGE = WM_APP + 3;
constexpr UINT DROP_HOOK_MESSAGE = WM_APP + 4;  // tests: the system's silent removal
constexpr UINT WTS_SESSION_CHANGE = 0x02B1;     // WM_WTSSESSION_CHANGE
constexpr WPARAM CONSOLE_CONNECT_CODE = 0x1;    // WTS_CONSOLE_CONNECT
constexpr WPARAM REMOTE_CONNECT_CODE = 0x3;     // WTS_REMOTE_CONNECT
constexpr WPARAM SESSION_UNLOCK_CODE = 0x8;     // WTS_SESSION_UNLOCK
constexpr DWORD NOTIFY_THIS_SESSION_ONLY = 0;
// How often the raw input is compared with what the hook saw.
constexpr UINT WATCH_PERIOD_MS = 3000;
// Key events the hook must have missed in one period before it counts as removed.
constexpr unsigned MISSED_EVENTS = 2;

DWORD vk_of(Key key) {
    switch (key) {
        case Key::ScrollLock:
            return VK_SCROLL;
        case Key::Pause:
            return VK_PAUSE;
        case Key::PrintScreen:
            return VK_SNAPSHOT;
        case Key::Insert:
            return VK_INSERT;
        case Key::Home:
            return VK_HOME;
        case Key::End:
            return VK_END;
        case Key::PageUp:
            return VK_PRIOR;
        case Key::PageDown:
            return VK_NEXT;
        case Key::F9:
            return VK_F9;
        case Key::F10:
            return VK_F10;
        case Key::F11:
            return VK_F11;
        case Key::F12:
            return VK_F12;
    }
    return 0;
}

// The hook procedure has no user pointer; it runs on the installing thread, so a thread-local
// tells it where to post.
thread_local DWORD t_hook_thread = 0;
// Key events seen on the hook thread: by the hook, and by the keyboard's raw input.
thread_local unsigned t_hook_events = 0;
thread_local unsigned t_raw_events = 0;

LRESULT CALLBACK low_level_keyboard(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) {
        ++t_hook_events;
        const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
        if (wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN)
            PostThreadMessageW(t_hook_thread, KEY_DOWN_MESSAGE, info->vkCode, info->time);
        else if (wparam == WM_KEYUP || wparam == WM_SYSKEYUP)
            PostThreadMessageW(t_hook_thread, KEY_UP_MESSAGE, info->vkCode, info->time);
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The session notification may be sent rather than posted, so it is caught in the window
// procedure (which runs on the hook thread) and handed to the message loop as a thread message.
LRESULT CALLBACK session_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WTS_SESSION_CHANGE) {
        if (wparam == CONSOLE_CONNECT_CODE || wparam == REMOTE_CONNECT_CODE ||
            wparam == SESSION_UNLOCK_CODE)
            PostThreadMessageW(GetCurrentThreadId(), REHOOK_MESSAGE, wparam, 0);
        return 0;
    }
    if (msg == WM_INPUT) {
        RAWINPUTHEADER header{};
        UINT size = sizeof header;
        if (GetRawInputData(reinterpret_cast<HRAWINPUT>(lparam), RID_HEADER, &header, &size,
                            sizeof(RAWINPUTHEADER)) == sizeof header &&
            header.dwType == RIM_TYPEKEYBOARD)
            ++t_raw_events;
        return DefWindowProcW(hwnd, msg, wparam, lparam);  // frees the input
    }
    if (msg == DROP_HOOK_MESSAGE && test_overrides_enabled()) {
        PostThreadMessageW(GetCurrentThreadId(), DROP_HOOK_MESSAGE, 0, 0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

std::string rearm_reason(WPARAM code) {
    switch (code) {
        case CONSOLE_CONNECT_CODE:
            return "session reconnectée à la console";
        case REMOTE_CONNECT_CODE:
            return "session reconnectée à distance";
        case SESSION_UNLOCK_CODE:
            return "session déverrouillée";
        default:
            return "crochet retiré par Windows (délai de réponse dépassé)";
    }
}

using RegisterFn = BOOL(WINAPI*)(HWND, DWORD);
using UnregisterFn = BOOL(WINAPI*)(HWND);

// Session notifications (lock/unlock) through a message-only window; wtsapi32 is loaded at run
// time so the program does not depend on it being present.
class SessionWatch {
  public:
    SessionWatch() {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW wc{};
        wc.lpfnWndProc = session_window_proc;
        wc.hInstance = instance;
        wc.lpszClassName = L"Velorin2KeyboardHookSession";
        RegisterClassW(&wc);  // fails harmlessly when already registered
        hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                instance, nullptr);
        wts_ = LoadLibraryW(L"wtsapi32.dll");
        if (hwnd_ && wts_) {
            auto reg = reinterpret_cast<RegisterFn>(
                reinterpret_cast<void*>(GetProcAddress(wts_, "WTSRegisterSessionNotification")));
            if (reg) registered_ = reg(hwnd_, NOTIFY_THIS_SESSION_ONLY) != FALSE;
        }
        // The keyboard's raw input, whichever window has the focus: the hook's witness.
        if (hwnd_) {
            RAWINPUTDEVICE keyboard{0x01, 0x06, RIDEV_INPUTSINK, hwnd_};
            watching_ = RegisterRawInputDevices(&keyboard, 1, sizeof keyboard) != FALSE;
        }
    }
    bool watching() const { return watching_; }
    ~SessionWatch() {
        if (registered_) {
            auto unreg = reinterpret_cast<UnregisterFn>(
                reinterpret_cast<void*>(GetProcAddress(wts_, "WTSUnRegisterSessionNotification")));
            if (unreg) unreg(hwnd_);
        }
        if (watching_) {
            RAWINPUTDEVICE keyboard{0x01, 0x06, RIDEV_REMOVE, nullptr};
            RegisterRawInputDevices(&keyboard, 1, sizeof keyboard);
        }
        if (hwnd_) DestroyWindow(hwnd_);
        if (wts_) FreeLibrary(wts_);
    }
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;

  private:
    HWND hwnd_ = nullptr;
    HMODULE wts_ = nullptr;
    bool registered_ = false;
    bool watching_ = false;
};

}  // namespace

struct KeyboardHook::Impl {
    std::vector<Key> keys;
    Callback callback;
    std::atomic<bool> used{false};
    std::atomic<bool> listening{false};
    std::mutex mutex;  // guards stop and pump_thread_id together: no stop is lost between them
    bool stop = false;
    DWORD pump_thread_id = 0;
    std::mutex error_mutex;
    std::string error;
    std::thread thread;
    KeyboardHook::RearmNotice rearm_notice;  // copied before the pump starts

    // Keys handed from the pump thread to the run() thread.
    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::deque<Key> pending;  // at most one
    bool delivering = false;  // a callback is running
    bool pump_ended = false;
    bool pump_ok = false;

    void set_error(std::string e) {
        std::lock_guard lock(error_mutex);
        error = std::move(e);
    }

    bool stopping() {
        std::lock_guard lock(mutex);
        return stop;
    }

    KeyRepeatFilter held;  // pump thread only: watched keys down

    void key_down(DWORD vk, DWORD time) {
        for (Key k : keys) {
            if (vk_of(k) != vk) continue;
            if (!held.press(static_cast<long>(vk), time)) return;  // a repeat
            std::lock_guard lock(queue_mutex);
            if (delivering || !pending.empty()) return;  // a capture is under way
            pending.push_back(k);
            queue_cv.notify_all();
            return;
        }
    }

    void key_up(DWORD vk) { held.release(static_cast<long>(vk)); }

    void end_pump(bool ok) {
        std::lock_guard lock(queue_mutex);
        pump_ended = true;
        pump_ok = ok;
        queue_cv.notify_all();
    }

    // The pump thread: installs the hook and pumps messages until stop().
    void pump() {
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // creates the message queue
        t_hook_thread = GetCurrentThreadId();
        {
            std::lock_guard lock(mutex);
            if (stop) {
                set_error("stopped before start");
                end_pump(false);
                return;
            }
            pump_thread_id = t_hook_thread;
        }
        const bool ok = pump_messages();
        {
            std::lock_guard lock(mutex);
            pump_thread_id = 0;
        }
        end_pump(ok);
    }

    static HHOOK install() {
        return SetWindowsHookExW(WH_KEYBOARD_LL, low_level_keyboard, GetModuleHandleW(nullptr), 0);
    }

    // Installs the hook again; false (the listener ends) when the system refuses it.
    bool rearm(HHOOK& hook, const std::string& why) {
        held.clear();  // key-ups may have been missed meanwhile
        if (hook) UnhookWindowsHookEx(hook);
        hook = install();
        if (!hook) {
            listening.store(false);
            set_error("hook lost (" + why + "): " + std::to_string(GetLastError()));
            return false;
        }
        if (rearm_notice) rearm_notice(why);
        return true;
    }

    bool pump_messages() {
        HHOOK hook = install();
        if (!hook) {
            set_error("SetWindowsHookEx failed: " + std::to_string(GetLastError()));
            return false;
        }
        SessionWatch session;
        const UINT_PTR watch_timer =
            session.watching() ? SetTimer(nullptr, 0, WATCH_PERIOD_MS, nullptr) : 0;
        unsigned hook_seen = t_hook_events, raw_seen = t_raw_events;
        listening.store(true);
        bool ok = true;
        MSG msg;
        while (ok && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.hwnd == nullptr && msg.message == KEY_DOWN_MESSAGE) {
                key_down(static_cast<DWORD>(msg.wParam), static_cast<DWORD>(msg.lParam));
                continue;
            }
            if (msg.hwnd == nullptr && msg.message == KEY_UP_MESSAGE) {
                key_up(static_cast<DWORD>(msg.wParam));
                continue;
            }
            if (msg.hwnd == nullptr && msg.message == REHOOK_MESSAGE) {
                ok = rearm(hook, rearm_reason(msg.wParam));
                hook_seen = t_hook_events, raw_seen = t_raw_events;
                continue;
            }
            if (msg.hwnd == nullptr && msg.message == DROP_HOOK_MESSAGE) {
                UnhookWindowsHookEx(hook);  // as the system does: nobody is told
                hook = nullptr;
                continue;
            }
            if (msg.hwnd == nullptr && msg.message == WM_TIMER && msg.wParam == watch_timer) {
                // Keys went by that the hook never saw: the system removed it.
                if (t_raw_events - raw_seen >= MISSED_EVENTS && t_hook_events == hook_seen)
                    ok = rearm(hook, rearm_reason(0));
                hook_seen = t_hook_events, raw_seen = t_raw_events;
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (watch_timer) KillTimer(nullptr, watch_timer);
        if (hook) UnhookWindowsHookEx(hook);
        listening.store(false);
        return ok;
    }

    // The run() thread: runs the callback for each queued key until the pump ends.
    bool deliver() {
        std::unique_lock lock(queue_mutex);
        for (;;) {
            queue_cv.wait(lock, [this] { return !pending.empty() || pump_ended; });
            if (pending.empty()) return pump_ok;
            const Key key = pending.front();
            pending.pop_front();
            delivering = true;
            lock.unlock();
            try {
                if (!stopping()) callback(key);
            } catch (const std::exception& e) {
                set_error(std::string("key callback failed: ") + e.what());
            } catch (...) {
                set_error("key callback failed");
            }
            lock.lock();
            delivering = false;
        }
    }
};

KeyboardHook::KeyboardHook(std::vector<Key> keys, Callback on_key_down)
    : impl_(std::make_unique<Impl>()) {
    impl_->keys = std::move(keys);
    impl_->callback = std::move(on_key_down);
}

KeyboardHook::~KeyboardHook() {
    stop();
    join_hook_thread(impl_->thread);
}

bool KeyboardHook::run() {
    if (impl_->used.exchange(true)) {
        impl_->set_error("hook already used");
        return false;
    }
    if (impl_->stopping()) {
        impl_->set_error("stopped before start");
        return false;
    }
    impl_->rearm_notice = rearm_notice_;
    std::thread pump;
    try {
        pump = std::thread([impl = impl_.get()] { impl->pump(); });
    } catch (const std::system_error& e) {
        impl_->set_error(std::string("hook thread not started: ") + e.what());
        return false;
    }
    const bool ok = impl_->deliver();
    pump.join();
    return ok;
}

void KeyboardHook::start_in_background() {
    if (impl_->thread.joinable()) return;
    impl_->thread = std::thread([this] { run(); });
}

void KeyboardHook::stop() {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
    if (impl_->pump_thread_id != 0) PostThreadMessageW(impl_->pump_thread_id, WM_QUIT, 0, 0);
}

bool KeyboardHook::stop_requested() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stop;
}

bool KeyboardHook::listening() const {
    return impl_->listening.load();
}

std::string KeyboardHook::last_error() const {
    std::lock_guard lock(impl_->error_mutex);
    return impl_->error;
}

}  // namespace platform
