// Global keys on Windows: a low-level keyboard hook on a thread of its own that does nothing but
// pump messages, so the system never waits on it (a hook that answers late makes every key press
// of the session lag, and Windows then removes it without a word). The hook procedure only posts
// the key to that thread, which queues it for the thread that called run(); the callback runs
// there and may take its time. Hooks have been seen to die while the workstation is locked, so
// the hook is installed again on every unlock.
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

namespace platform {

namespace {

constexpr UINT KEY_DOWN_MESSAGE = WM_APP + 1;
constexpr UINT REHOOK_MESSAGE = WM_APP + 2;
constexpr UINT KEY_UP_MESSAGE = WM_APP + 3;
constexpr UINT WTS_SESSION_CHANGE = 0x02B1;  // WM_WTSSESSION_CHANGE
constexpr WPARAM SESSION_UNLOCK_CODE = 0x8;  // WTS_SESSION_UNLOCK
constexpr DWORD NOTIFY_THIS_SESSION_ONLY = 0;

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

LRESULT CALLBACK low_level_keyboard(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION) {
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
    if (msg == WTS_SESSION_CHANGE && wparam == SESSION_UNLOCK_CODE) {
        PostThreadMessageW(GetCurrentThreadId(), REHOOK_MESSAGE, 0, 0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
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
    }
    ~SessionWatch() {
        if (registered_) {
            auto unreg = reinterpret_cast<UnregisterFn>(
                reinterpret_cast<void*>(GetProcAddress(wts_, "WTSUnRegisterSessionNotification")));
            if (unreg) unreg(hwnd_);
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

    bool pump_messages() {
        HHOOK hook =
            SetWindowsHookExW(WH_KEYBOARD_LL, low_level_keyboard, GetModuleHandleW(nullptr), 0);
        if (!hook) {
            set_error("SetWindowsHookEx failed: " + std::to_string(GetLastError()));
            return false;
        }
        SessionWatch session;
        listening.store(true);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.hwnd == nullptr && msg.message == KEY_DOWN_MESSAGE) {
                key_down(static_cast<DWORD>(msg.wParam), static_cast<DWORD>(msg.lParam));
                continue;
            }
            if (msg.hwnd == nullptr && msg.message == KEY_UP_MESSAGE) {
                key_up(static_cast<DWORD>(msg.wParam));
                continue;
            }
            if (msg.hwnd == nullptr && msg.message == REHOOK_MESSAGE) {
                held.clear();  // key-ups may have been missed while locked
                UnhookWindowsHookEx(hook);
                hook = SetWindowsHookExW(WH_KEYBOARD_LL, low_level_keyboard,
                                         GetModuleHandleW(nullptr), 0);
                if (!hook) {
                    listening.store(false);
                    set_error("hook lost after unlock: " + std::to_string(GetLastError()));
                    return false;
                }
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        UnhookWindowsHookEx(hook);
        listening.store(false);
        return true;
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
