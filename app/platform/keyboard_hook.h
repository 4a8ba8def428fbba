#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The keys that can trigger the program (and be recorded in the settings window).
enum class Key {
    ScrollLock,
    Pause,
    PrintScreen,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    F9,
    F10,
    F11,
    F12
};

// A global keyboard observer: reports presses of the watched keys from every application without
// consuming them (the focused application still gets the key). One report per press: the
// repeated key-downs of a held key are not reported (a key counts again once released, or after
// 1.5 s without any key-down of it), and neither are presses that arrive while the callback
// runs. The callback runs on the thread that called run(), never inside an OS hook procedure,
// so it may take its time.
class KeyboardHook {
  public:
    using Callback = std::function<void(Key)>;

    KeyboardHook(std::vector<Key> keys, Callback on_key_down);
    ~KeyboardHook();  // stops and joins the background thread, if any
    KeyboardHook(const KeyboardHook&) = delete;
    KeyboardHook& operator=(const KeyboardHook&) = delete;

    // Installs the hook and blocks until stop(). Returns false at once when the hook cannot be
    // installed (no display, extension missing...) or when stop() came first; last_error() says
    // which. A hook runs once.
    bool run();
    // Runs the hook on a thread of its own (joined by the destructor).
    void start_in_background();
    // Any thread, any time (also before run() and from inside the callback). Idempotent.
    void stop();
    bool stop_requested() const;
    // True while the hook is installed and events are being delivered.
    bool listening() const;
    std::string last_error() const;
    // Told, on the hook's own thread, each time the system hook is installed again and why
    // (Windows: a session reconnected or was unlocked, or the system removed a hook it found too
    // slow). Set before run().
    using RearmNotice = std::function<void(const std::string& reason)>;
    void set_rearm_notice(RearmNotice notice);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    RearmNotice rearm_notice_;
};

}  // namespace platform
