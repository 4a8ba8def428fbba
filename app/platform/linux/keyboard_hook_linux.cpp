// Global keys on X11: XInput2 raw key events on the root window. Raw events are seen whatever
// window has the focus and do not take the key away from it (unlike XGrabKey). The thread sleeps
// in poll() on the X connection and a self-pipe, so stop() wakes it at once.
// One report per press: a key counts again only after its release (repeated key-downs of a held
// key are dropped), and the presses that arrived while the callback ran are dropped too.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/keyboard_hook.h"
#include "platform/keyboard_hook_os.h"

namespace platform {

namespace {

KeySym keysym_of(Key key) {
    switch (key) {
        case Key::ScrollLock:
            return XK_Scroll_Lock;
        case Key::Pause:
            return XK_Pause;
        case Key::PrintScreen:
            return XK_Print;
        case Key::Insert:
            return XK_Insert;
        case Key::Home:
            return XK_Home;
        case Key::End:
            return XK_End;
        case Key::PageUp:
            return XK_Prior;
        case Key::PageDown:
            return XK_Next;
        case Key::F9:
            return XK_F9;
        case Key::F10:
            return XK_F10;
        case Key::F11:
            return XK_F11;
        case Key::F12:
            return XK_F12;
    }
    return NoSymbol;
}

}  // namespace

struct KeyboardHook::Impl {
    std::vector<Key> keys;
    Callback callback;
    std::atomic<bool> stop{false};
    std::atomic<bool> used{false};
    std::atomic<bool> listening{false};
    int wake[2] = {-1, -1};
    mutable std::mutex error_mutex;
    std::string error;
    std::thread thread;

    void set_error(std::string e) {
        std::lock_guard lock(error_mutex);
        error = std::move(e);
    }

    KeyRepeatFilter held;  // watched keys down, by keycode, on the server's clock
    // Events that reached us while the callback ran, counted in the queue after the ones that
    // were already waiting when it started.
    int waiting_events = 0;
    int stale_events = 0;

    const Key* watched(Display* dpy, int keycode) const {
        const KeySym sym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(keycode), 0, 0);
        for (const Key& k : keys) {
            if (keysym_of(k) == sym) return &k;
        }
        return nullptr;
    }

    void on_press(Display* dpy, int keycode, Time time, bool stale) {
        const Key* key = watched(dpy, keycode);
        if (!key) return;
        const bool repeat = !held.press(keycode, static_cast<std::uint32_t>(time));
        if (repeat || stale || stop.load()) return;
        const int before = XEventsQueued(dpy, QueuedAfterReading);
        callback(*key);
        XSync(dpy, False);
        waiting_events = before;
        stale_events = std::max(0, XEventsQueued(dpy, QueuedAlready) - before);
    }

    void on_release(int keycode) { held.release(keycode); }

    bool listen(Display* dpy) {
        int xi_opcode = 0, event = 0, err = 0;
        if (!XQueryExtension(dpy, "XInputExtension", &xi_opcode, &event, &err)) {
            set_error("XInputExtension missing");
            return false;
        }
        int major = 2, minor = 2;
        if (XIQueryVersion(dpy, &major, &minor) != Success) {
            set_error("XInput 2.2 not supported");
            return false;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
        XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
        XSync(dpy, False);
        listening.store(true);

        pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake[0], POLLIN, 0}};
        while (!stop.load()) {
            while (XPending(dpy) > 0 && !stop.load()) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                bool stale = false;
                if (waiting_events > 0) {
                    --waiting_events;
                } else if (stale_events > 0) {
                    --stale_events;
                    stale = true;
                }
                XGenericEventCookie* cookie = &ev.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != xi_opcode) continue;
                if (!XGetEventData(dpy, cookie)) continue;
                const auto* raw = static_cast<XIRawEvent*>(cookie->data);
                const int keycode = raw->detail;
                const Time time = raw->time;
                if (cookie->evtype == XI_RawKeyPress) on_press(dpy, keycode, time, stale);
                if (cookie->evtype == XI_RawKeyRelease) on_release(keycode);
                XFreeEventData(dpy, cookie);
            }
            if (stop.load()) break;
            if (XPending(dpy) > 0) continue;
            if (poll(fds, 2, -1) < 0) continue;  // EINTR
            if (fds[1].revents) break;
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                set_error("X connection lost");
                return false;
            }
        }
        return true;
    }
};

KeyboardHook::KeyboardHook(std::vector<Key> keys, Callback on_key_down)
    : impl_(std::make_unique<Impl>()) {
    impl_->keys = std::move(keys);
    impl_->callback = std::move(on_key_down);
    if (pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) impl_->wake[0] = impl_->wake[1] = -1;
}

KeyboardHook::~KeyboardHook() {
    stop();
    join_hook_thread(impl_->thread);
    for (int fd : impl_->wake) {
        if (fd >= 0) close(fd);
    }
}

bool KeyboardHook::run() {
    if (impl_->used.exchange(true)) {
        impl_->set_error("hook already used");
        return false;
    }
    if (impl_->stop.load()) {
        impl_->set_error("stopped before start");
        return false;
    }
    if (impl_->wake[0] < 0) {
        impl_->set_error("cannot create wake-up pipe");
        return false;
    }
    // Under Wayland the X server only sees keys typed into X windows: the key would seem to
    // work now and then. Better to say it is not available.
    if (const char* session = std::getenv("XDG_SESSION_TYPE");
        session && std::string_view(session) == "wayland") {
        impl_->set_error("Wayland session: global keys are not visible");
        return false;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        impl_->set_error("cannot open X display");
        return false;
    }
    const bool ok = impl_->listen(dpy);
    impl_->listening.store(false);
    XCloseDisplay(dpy);
    return ok;
}

void KeyboardHook::start_in_background() {
    if (impl_->thread.joinable()) return;
    impl_->thread = std::thread([this] { run(); });
}

void KeyboardHook::stop() {
    if (impl_->stop.exchange(true)) return;
    if (impl_->wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(impl_->wake[1], &byte, 1);
    }
}

bool KeyboardHook::stop_requested() const {
    return impl_->stop.load();
}

bool KeyboardHook::listening() const {
    return impl_->listening.load();
}

std::string KeyboardHook::last_error() const {
    std::lock_guard lock(impl_->error_mutex);
    return impl_->error;
}

}  // namespace platform
