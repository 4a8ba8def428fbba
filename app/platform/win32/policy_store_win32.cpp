// Policy values in the registry, always in the 64-bit view (a 32-bit build must not read the
// redirected copy). The watcher listens on a hidden top-level window for the "Policy" settings
// broadcast that group policy sends after applying, and on both hives' Policies keys for direct
// edits.
#include <windows.h>

#include <cstring>

#include "platform/policy_store.h"
#include "platform/policy_store_os.h"
#include "platform/win32/wide_text.h"

namespace platform::policy_store {

namespace {

using win32::narrow;
using win32::widen;

// Bounds the indexes tried under one key, skipped values included, so a huge key cannot stall a
// reading.
constexpr DWORD MAX_VALUES = 256;
constexpr DWORD MAX_VALUE_BYTES = 8192;
constexpr REGSAM VIEW = KEY_WOW64_64KEY;

// Owns one registry key handle for its scope. A key that cannot be opened leaves get() null, which
// values_of turns into an empty list. Copies are barred because two owners would close the same
// handle twice.
class OpenKey {
  public:
    OpenKey(HKEY root, const std::string& path, REGSAM access) {
        const std::wstring p = widen(path);
        if (RegOpenKeyExW(root, p.c_str(), 0, access | VIEW, &key_) != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~OpenKey() {
        if (key_) RegCloseKey(key_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// A type matched by no branch, or a number of the wrong size, still yields a value: its name is
// set and the rest keeps its defaults.
RegistryValue value_of(std::wstring_view name, DWORD type, const BYTE* data, DWORD size) {
    RegistryValue v;
    v.name = narrow(name);
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        const auto* w = reinterpret_cast<const wchar_t*>(data);
        // The size is in bytes and may count terminators: abc stored with its null is 8 bytes, so
        // len starts at 4 and the loop brings it to 3.
        std::size_t len = size / sizeof(wchar_t);
        while (len > 0 && w[len - 1] == L'\0') --len;
        v.type = RegistryValue::Type::Text;
        v.text = narrow(std::wstring_view(w, len));
    } else if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD n = 0;
        std::memcpy(&n, data, sizeof n);
        v.type = RegistryValue::Type::Number;
        v.number = n;
    } else if (type == REG_QWORD && size == sizeof(std::uint64_t)) {
        std::memcpy(&v.number, data, sizeof v.number);
        v.type = RegistryValue::Type::Number;
    }
    return v;
}

std::vector<RegistryValue> values_of(HKEY root, const std::string& path) {
    std::vector<RegistryValue> out;
    OpenKey key(root, path, KEY_QUERY_VALUE);
    if (!key.get()) return out;
    std::vector<BYTE> data(MAX_VALUE_BYTES + sizeof(wchar_t));
    for (DWORD i = 0; i < MAX_VALUES; ++i) {
        wchar_t name[256];
        // Both lengths are read and overwritten by each call, so they are set again every round;
        // otherwise a short value would shrink the room offered to the next one.
        DWORD name_len = 256;
        DWORD type = 0;
        DWORD size = MAX_VALUE_BYTES;
        const LSTATUS rc =
            RegEnumValueW(key.get(), i, name, &name_len, nullptr, &type, data.data(), &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;  // too long a name or value: not one of ours
        out.push_back(value_of(std::wstring_view(name, name_len), type, data.data(), size));
    }
    return out;
}

}  // namespace

// The slot order is part of the result: machine then user for the main key, then machine then user
// for the recommended one. A key that cannot be opened leaves its slot empty.
Reading read(const Where& where) {
    Reading reading;
    reading.registry[0] = values_of(HKEY_LOCAL_MACHINE, where.key);
    reading.registry[1] = values_of(HKEY_CURRENT_USER, where.key);
    reading.registry[2] = values_of(HKEY_LOCAL_MACHINE, where.recommended_key);
    reading.registry[3] = values_of(HKEY_CURRENT_USER, where.recommended_key);
    return reading;
}

struct WatchState {
    HANDLE stop = nullptr;
};

namespace {

// One hive: the nearest existing ancestor of the policy key, watched with its subtree.
struct HiveWatch {
    HKEY root = nullptr;
    HKEY key = nullptr;
    HANDLE event = nullptr;
};

// For a policy key A\B\C this tries A\B\C, then A\B, then A, and keeps the first that opens. If
// none does, w.key stays null and nothing is armed. A key already open is kept, and only the
// notification is renewed.
void arm(HiveWatch& w, const std::string& policy_key) {
    if (!w.key) {
        std::string path = policy_key;
        for (;;) {
            const std::wstring p = widen(path);
            if (RegOpenKeyExW(w.root, p.c_str(), 0, KEY_NOTIFY | VIEW, &w.key) == ERROR_SUCCESS)
                break;
            w.key = nullptr;
            const auto cut = path.rfind('\\');
            if (cut == std::string::npos) return;
            path.resize(cut);
        }
    }
    // One call gives one notification, hence the new call after each signal. The subtree flag lets
    // a watch on an ancestor see the policy key being created below it.
    RegNotifyChangeKeyValue(w.key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                            w.event, TRUE);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_SETTINGCHANGE && lp &&
        std::wstring_view(reinterpret_cast<const wchar_t*>(lp)) == L"Policy") {
        // The pointer is null until run stores it, so messages that arrive while the window is
        // being created find no watcher.
        if (auto* impl = reinterpret_cast<Watcher::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            impl->changed();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

namespace policy_store_os {

std::unique_ptr<WatchState, void (*)(WatchState*)> prepare() {
    // Manual reset: once set, the event stays signalled, so a wake that comes before run reaches
    // its wait still ends the loop.
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop) return {nullptr, nullptr};
    return {new WatchState{stop}, [](WatchState* state) {
                CloseHandle(state->stop);
                delete state;
            }};
}

void wake(WatchState& state) {
    SetEvent(state.stop);
}

// Blocks its thread until wake is called. The window belongs to that thread, so it is created,
// served and destroyed here, and changed() is called here too.
void run(Watcher::Impl& impl) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"Velorin2PolicyWatch";
    RegisterClassW(&wc);  // already registered by an earlier watcher: fine
    // Top-level (broadcasts skip message-only windows), never shown.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, nullptr);
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&impl));
    HiveWatch hives[2] = {{HKEY_LOCAL_MACHINE}, {HKEY_CURRENT_USER}};
    for (HiveWatch& w : hives) {
        // Auto-reset: the wait that sees the signal also clears it, ready for the next arm.
        w.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        arm(w, impl.where.key);
    }
    impl.watching = true;
    const HANDLE handles[3] = {impl.os->stop, hives[0].event, hives[1].event};
    for (;;) {
        // Index 0 is the stop event, 1 and 2 are the hives, and 3 means window messages, which go
        // straight to the loop below. For example, WAIT_OBJECT_0 + 2 selects hives[1], the user's
        // hive.
        const DWORD got = MsgWaitForMultipleObjects(3, handles, FALSE, 60000, QS_ALLINPUT);
        if (got == WAIT_OBJECT_0) break;
        if (got == WAIT_OBJECT_0 + 1 || got == WAIT_OBJECT_0 + 2) {
            HiveWatch& w = hives[got - WAIT_OBJECT_0 - 1];
            // Armed again before the change is reported, so that an edit made while changed() runs
            // raises a new signal.
            arm(w, impl.where.key);
            impl.changed();
        } else if (got == WAIT_TIMEOUT) {
            // A hive whose keys did not exist yet may have them now: look closer.
            for (HiveWatch& w : hives)
                if (!w.key) arm(w, impl.where.key);
        }
        // The queue is emptied each time, because the wait does not wake again for messages it has
        // already reported.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    // Keys go before events: closing a watched key signals its event, which must still exist.
    for (HiveWatch& w : hives) {
        if (w.key) RegCloseKey(w.key);
        if (w.event) CloseHandle(w.event);
    }
    if (window) DestroyWindow(window);
}

}  // namespace policy_store_os

}  // namespace platform::policy_store
