/*
 * Turns key names into platform keys and display names, and runs a keyboard hook that calls a
 * callback for one trigger key. start() keeps the hook running on the calling thread until stop().
 * The stopped_ flag is never cleared, so a stopped listener cannot be started again.
 */
#include "service/hotkey_listener.h"

#include "core/log.h"

platform::Key key_for_name(std::string_view key_name) {
    for (const auto& [name, key] : KEY_MAP) {
        if (name == key_name) return key;
    }
    return platform::Key::ScrollLock;
}

std::string_view name_for_key(platform::Key key) {
    for (const auto& [name, k] : KEY_MAP) {
        if (k == key) return name;
    }
    return DEFAULT_TRIGGER_KEY;
}

std::string_view key_display_name(std::string_view key_name) {
    for (const auto& [name, display] : KEY_DISPLAY) {
        if (name == key_name) return display;
    }
    return {};
}

bool is_known_key_name(std::string_view key_name) {
    return !key_display_name(key_name).empty();
}

// Members initialise in declaration order: key_name_ must come before target_, which is computed
// from it, and hook_ comes last because it receives target_ and a lambda that uses the other
// members.
HotkeyListener::HotkeyListener(std::string key_name, std::function<void()> callback)
    : key_name_(std::move(key_name)),
      target_(key_for_name(key_name_)),
      callback_(std::move(callback)),
      hook_({target_}, [this](platform::Key key) { on_key(key); }) {
    hook_.set_rearm_notice([](const std::string& reason) {
        logging::info(logging::Area::Hotkey, "Écoute du clavier réinstallée : " + reason + ".");
    });
}

HotkeyListener::~HotkeyListener() {
    stop();
}

void HotkeyListener::start() {
    if (stopped_.load()) return;
    running_.store(true);
    if (stopped_.load()) {  // stop() raced with us: it has stopped the hook too
        running_.store(false);
        return;
    }
    // A false return after a requested stop is not a failure, so unavailable_ stays false in that
    // case.
    if (!hook_.run() && !hook_.stop_requested()) {
        unavailable_.store(true);
        logging::warning(logging::Area::Hotkey,
                         "Écoute du clavier impossible : " + hook_.last_error());
    }
    running_.store(false);
}

void HotkeyListener::stop() {
    stopped_.store(true);
    running_.store(false);
    hook_.stop();
}

std::string HotkeyListener::last_error() const {
    return hook_.last_error();
}

void HotkeyListener::on_key(platform::Key key) {
    if (!running_.load()) {
        hook_.stop();
        return;
    }
    if (key == target_ && callback_) callback_();
}
