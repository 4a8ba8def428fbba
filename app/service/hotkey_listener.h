#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/keyboard_hook.h"

// The keys that can serve as trigger key, in the order the settings window offers them: the
// configuration stores the name (`trigger_key`) and the display name (`trigger_key_display`).
inline constexpr std::array<std::pair<std::string_view, platform::Key>, 12> KEY_MAP{{
    {"scroll_lock", platform::Key::ScrollLock},
    {"pause", platform::Key::Pause},
    {"print_screen", platform::Key::PrintScreen},
    {"insert", platform::Key::Insert},
    {"home", platform::Key::Home},
    {"end", platform::Key::End},
    {"page_up", platform::Key::PageUp},
    {"page_down", platform::Key::PageDown},
    {"f9", platform::Key::F9},
    {"f10", platform::Key::F10},
    {"f11", platform::Key::F11},
    {"f12", platform::Key::F12},
}};

// French display names (UTF-8), same order as KEY_MAP.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> KEY_DISPLAY{{
    {"scroll_lock", "Arrêt défil"},
    {"pause", "Pause"},
    {"print_screen", "Impr écran"},
    {"insert", "Inser"},
    {"home", "Début"},
    {"end", "Fin"},
    {"page_up", "Page préc"},
    {"page_down", "Page suiv"},
    {"f9", "F9"},
    {"f10", "F10"},
    {"f11", "F11"},
    {"f12", "F12"},
}};

inline constexpr std::string_view DEFAULT_TRIGGER_KEY = "scroll_lock";
// An administrator's choice: no trigger key at all (the tray menu still opens the window).
inline constexpr std::string_view NO_TRIGGER_KEY = "none";

// The platform key of a name; Scroll Lock for a name that is not in the table.
platform::Key key_for_name(std::string_view key_name);
// The name of a platform key (every platform key has one).
std::string_view name_for_key(platform::Key key);
// The display name of a key name; empty for a name that is not in the table.
std::string_view key_display_name(std::string_view key_name);
bool is_known_key_name(std::string_view key_name);

// Watches the global keyboard for one key and calls the callback once per press (a held key is
// one press; presses made while the callback runs are dropped), without taking the key away from
// the focused application. start() blocks its thread
// until stop(), which any thread may call at any time (a listener stopped before start never
// listens). A listener runs once: to change the key, stop it and make a new one.
class HotkeyListener {
  public:
    HotkeyListener(std::string key_name, std::function<void()> callback);
    ~HotkeyListener();
    HotkeyListener(const HotkeyListener&) = delete;
    HotkeyListener& operator=(const HotkeyListener&) = delete;

    void start();
    void stop();

    const std::string& key_name() const { return key_name_; }
    bool running() const { return running_.load(); }
    // True once the hook is installed (key presses from then on are seen).
    bool listening() const { return hook_.listening(); }
    // Why the hook could not be installed, empty otherwise.
    std::string last_error() const;
    // The hook could not be installed on this session (not merely stopped first).
    bool unavailable() const { return unavailable_.load(); }

  private:
    void on_key(platform::Key key);

    const std::string key_name_;
    const platform::Key target_;
    std::function<void()> callback_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> unavailable_{false};
    platform::KeyboardHook hook_;
};
