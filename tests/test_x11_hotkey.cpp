// labels: threads
// The global key listener on a real X server, driven by xdotool (synthetic key events go through
// the same path as a keyboard).
#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "service/hotkey_listener.h"
#include "support/programs.h"
#include "support/settle.h"

namespace {

using namespace std::chrono_literals;

// ASSERT_TRUE needs a void function and leaves just this helper: when xdotool fails, the test is
// marked as failed but carries on.
void xdotool(const QStringList& args) {
    ASSERT_TRUE(test::run_program(QStringLiteral("xdotool"), args));
}

// A listener running on its own thread, stopped and joined at the end of the test.
struct Running {
    std::atomic<int> presses{0};
    HotkeyListener listener;
    // Declared last and so destroyed first. The future of std::async waits in its destructor for
    // the thread to end, while the listener and the counter it uses are still alive.
    std::future<void> done;

    // start() occupies its thread until stop(), hence the async call. The constructor waits for
    // listening(), so that a key sent right afterwards is not missed. EXPECT is used because
    // ASSERT cannot return from a constructor.
    explicit Running(std::string key) : listener(std::move(key), [this] { presses.fetch_add(1); }) {
        done = std::async(std::launch::async, [this] { listener.start(); });
        EXPECT_TRUE(test::wait_until([this] { return listener.listening(); }))
            << "hook not installed: " << listener.last_error();
    }
    ~Running() {
        listener.stop();
        done.wait_for(5s);
    }
};

class X11Hotkey : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::x_display_available());
        ASSERT_TRUE(test::program_available("xdotool"));
    }
};

TEST_F(X11Hotkey, FiresOnItsKeyOnlyIncludingOtherTableKeys) {
    Running run("f9");
    // F9 comes last on purpose: the three keys before it must leave the count at 0.
    xdotool({QStringLiteral("key"), QStringLiteral("Scroll_Lock"), QStringLiteral("F10"),
             QStringLiteral("Home"), QStringLiteral("F9")});
    // Events arrive in order: once F9 is counted the other keys have been seen and ignored.
    ASSERT_TRUE(test::wait_until([&] { return run.presses.load() >= 1; }));
    // The wait above ends at the first press; this pause gives a wrong extra one time to show
    // before the exact comparison.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(run.presses.load(), 1);
}

TEST_F(X11Hotkey, UnknownNameWaitsForScrollLock) {
    Running run("");
    // F9 goes first, so if it were taken for the key, the count would reach 2.
    xdotool({QStringLiteral("key"), QStringLiteral("F9"), QStringLiteral("Scroll_Lock")});
    ASSERT_TRUE(test::wait_until([&] { return run.presses.load() >= 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(run.presses.load(), 1);
}

TEST_F(X11Hotkey, EveryPressCountsRepeatedKeyDownsDoNot) {
    Running run("pause");
    // Five full presses with releases, which count as 5. The held key below adds 1, making 6; if
    // its three key-downs counted singly, the total would be 8.
    xdotool({QStringLiteral("key"), QStringLiteral("--repeat"), QStringLiteral("5"),
             QStringLiteral("--delay"), QStringLiteral("10"), QStringLiteral("Pause")});
    // Key-down repeats without releases in between, as a held key produces them: one press.
    xdotool({QStringLiteral("keydown"), QStringLiteral("Pause"), QStringLiteral("keydown"),
             QStringLiteral("Pause"), QStringLiteral("keydown"), QStringLiteral("Pause"),
             QStringLiteral("keyup"), QStringLiteral("Pause")});
    EXPECT_TRUE(test::wait_until([&] { return run.presses.load() >= 6; }))
        << "presses: " << run.presses.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(run.presses.load(), 6);
}

// A listener whose callback takes as long as a capture of the screens.
struct SlowRunning {
    std::atomic<int> presses{0};
    // True while the callback sleeps, which lets a test send keys in the middle of a capture or
    // just after it.
    std::atomic<bool> busy{false};
    HotkeyListener listener;
    std::future<void> done;

    SlowRunning(std::string key, std::chrono::milliseconds capture)
        : listener(std::move(key), [this, capture] {
              // Counted before busy is set, so a test that sees busy also sees this press in the
              // count.
              presses.fetch_add(1);
              busy.store(true);
              std::this_thread::sleep_for(capture);
              busy.store(false);
          }) {
        done = std::async(std::launch::async, [this] { listener.start(); });
        EXPECT_TRUE(test::wait_until([this] { return listener.listening(); }))
            << "hook not installed: " << listener.last_error();
    }
    ~SlowRunning() {
        listener.stop();
        done.wait_for(5s);
    }
};

TEST_F(X11Hotkey, HeldKeyIsOneCapture) {
    // The 600 ms callback ends before the first auto-repeat at about 660 ms. The repeats therefore
    // arrive when no capture is running and have to be recognised as repeats, not merely dropped
    // as too early.
    SlowRunning run("scroll_lock", 600ms);
    // Well past the server's auto-repeat delay (660 ms on Xvfb) and several capture lengths.
    xdotool({QStringLiteral("keydown"), QStringLiteral("Scroll_Lock"), QStringLiteral("sleep"),
             QStringLiteral("2"), QStringLiteral("keyup"), QStringLiteral("Scroll_Lock")});
    ASSERT_TRUE(test::wait_until([&] { return run.presses.load() >= 1; }));
    // Longer than two callbacks, so a press that had been queued would start and be counted by
    // now.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(run.presses.load(), 1);
}

TEST_F(X11Hotkey, PressesDuringACaptureAreDropped) {
    // Long enough for the three further presses, 50 ms apart, to fall inside the first callback.
    SlowRunning run("f10", 2000ms);
    xdotool({QStringLiteral("key"), QStringLiteral("F10")});
    ASSERT_TRUE(test::wait_until([&] { return run.busy.load(); }));
    // Three more presses while the first capture runs: none of them is queued.
    xdotool({QStringLiteral("key"), QStringLiteral("--repeat"), QStringLiteral("3"),
             QStringLiteral("--delay"), QStringLiteral("50"), QStringLiteral("F10")});
    ASSERT_TRUE(test::wait_until([&] { return !run.busy.load(); }));
    // Time for a wrongly queued press to start its own callback and raise the count.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(run.presses.load(), 1);
    // The next press after the capture counts again.
    xdotool({QStringLiteral("key"), QStringLiteral("F10")});
    EXPECT_TRUE(test::wait_until([&] { return run.presses.load() == 2; }));
}

TEST_F(X11Hotkey, StopFromAnotherThreadEndsStartPromptlyAndSilences) {
    auto run = std::make_unique<Running>("f12");
    run->listener.stop();
    // A ready future means that start() has returned. The destructor of Running calls stop() once
    // more, so stop() must bear being called twice.
    EXPECT_EQ(run->done.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(run->listener.running());
    xdotool({QStringLiteral("key"), QStringLiteral("F12")});
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(run->presses.load(), 0);
}

TEST_F(X11Hotkey, StopBeforeStartNeverListens) {
    std::atomic<int> presses{0};
    // Built by hand because Running starts its listener at once and expects it to listen. Here
    // stop() comes first and must be remembered, so that the later start() returns by itself.
    HotkeyListener listener("f11", [&] { presses.fetch_add(1); });
    listener.stop();
    auto done = std::async(std::launch::async, [&] { listener.start(); });
    ASSERT_EQ(done.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(listener.running());
    xdotool({QStringLiteral("key"), QStringLiteral("F11")});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(presses.load(), 0);
}

// The key still reaches the focused application: the listener only observes.
class KeySink : public QWidget {
  public:
    int f9 = 0;

  protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_F9) ++f9;
    }
};

TEST_F(X11Hotkey, KeyIsNotTakenFromTheFocusedWindow) {
    KeySink sink;
    sink.resize(200, 100);
    sink.show();
    sink.activateWindow();
    sink.setFocus();
    // X sends the key to the focused window, so the focus must have arrived before xdotool runs.
    ASSERT_TRUE(test::wait_until([&] { return QApplication::focusWidget() == &sink; }));
    Running run("f9");
    xdotool({QStringLiteral("key"), QStringLiteral("F9")});
    // Both counts are awaited together, since the listener's thread and the window's event loop
    // may see the key in either order.
    ASSERT_TRUE(test::wait_until([&] { return run.presses.load() == 1 && sink.f9 == 1; }))
        << "listener " << run.presses.load() << ", window " << sink.f9;
}

TEST(KeyTable, OrderNamesAndDisplayNames) {
    // Fatal, because the loop uses one index for both tables.
    ASSERT_EQ(KEY_MAP.size(), KEY_DISPLAY.size());
    for (size_t i = 0; i < KEY_MAP.size(); ++i) EXPECT_EQ(KEY_MAP[i].first, KEY_DISPLAY[i].first);
    EXPECT_EQ(KEY_MAP.front().first, "scroll_lock");
    EXPECT_EQ(KEY_MAP.back().first, "f12");
    EXPECT_EQ(key_display_name("scroll_lock"), "Arrêt défil");
    EXPECT_EQ(key_display_name("page_up"), "Page préc");
    EXPECT_EQ(key_display_name("nope"), "");
    // An unknown name falls back to Scroll Lock, while its display name is empty.
    EXPECT_EQ(key_for_name("nope"), platform::Key::ScrollLock);
    EXPECT_EQ(key_for_name("page_down"), platform::Key::PageDown);
    EXPECT_EQ(name_for_key(platform::Key::PrintScreen), "print_screen");
}

// The settings window records a key with a bare hook watching all twelve keys.
TEST_F(X11Hotkey, BareHookReportsWhichKeyWasPressed) {
    std::vector<platform::Key> all;
    for (const auto& entry : KEY_MAP) all.push_back(entry.second);
    // Guards seen, which the hook's callback fills while the test reads it. Both are declared
    // before the hook and so outlive it.
    std::mutex m;
    std::vector<platform::Key> seen;
    platform::KeyboardHook hook(all, [&](platform::Key k) {
        std::lock_guard lock(m);
        seen.push_back(k);
    });
    hook.start_in_background();
    ASSERT_TRUE(test::wait_until([&] { return hook.listening(); })) << hook.last_error();
    // "a" is not in the table and must not be reported; "Next" is X's name for Page Down.
    xdotool({QStringLiteral("key"), QStringLiteral("a"), QStringLiteral("Next"),
             QStringLiteral("Insert")});
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(m);
        return seen.size() >= 2;
    }));
    // Called without holding m, so that a callback still waiting for the lock can finish. The
    // final comparison then takes the lock again.
    hook.stop();
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector{platform::Key::PageDown, platform::Key::Insert}));
}

}  // namespace
