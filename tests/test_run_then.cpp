// labels: threads
// The async helper of the windows: named worker, result on the GUI thread while the context
// lives, guard and result call always released on the GUI thread. Run under the thread
// sanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/thread_name.h"
#include "support/log_capture.h"
#include "support/settle.h"
#include "ui/run_then.h"

namespace {

// Held by a result call: tells on which thread that call was destroyed.
struct ReleaseProbe {
    // -1 until the marker is destroyed, then 1 if that happened on the GUI thread and 0 if
    // elsewhere. Shared and atomic because the marker may be destroyed on another thread or after
    // the probe.
    std::shared_ptr<std::atomic<int>> released_on_gui = std::make_shared<std::atomic<int>>(-1);

    struct Marker {
        std::shared_ptr<std::atomic<int>> released_on_gui;
        ~Marker() { released_on_gui->store(gui_thread::is_current() ? 1 : 0); }
    };
    // A shared pointer lets the result call be copied and moved freely: only the end of its last
    // copy destroys the marker. A Marker captured by value would report the end of each temporary
    // copy.
    std::shared_ptr<Marker> marker() const {
        return std::shared_ptr<Marker>(new Marker{released_on_gui});
    }

    bool released() const { return released_on_gui->load() != -1; }
    // Also false while nothing is released yet, so tests wait for released() before asking.
    bool released_on_gui_thread() const { return released_on_gui->load() == 1; }
};

}  // namespace

TEST(RunThen, WorkRunsOnANamedWorkerAndItsResultOnTheGuiThread) {
    QWidget context;
    std::string worker_name;
    bool work_on_gui = true;
    int delivered = 0;
    bool apply_on_gui = false;
    QWidget* applied_to = nullptr;
    ASSERT_TRUE(gui_thread::run_then(
        "RunThenTest", &context,
        [&] {
            worker_name = platform::current_thread_name();
            work_on_gui = gui_thread::is_current();
            return 42;
        },
        [&](QWidget& w, int value) {
            delivered = value;
            apply_on_gui = gui_thread::is_current();
            applied_to = &w;
        }));
    // The result call runs on this same thread while the wait handles events, so delivered can be
    // a plain int. Its 0 means "not yet", which is why the work returns something else.
    ASSERT_TRUE(test::wait_until([&] { return delivered != 0; }));
    EXPECT_EQ(delivered, 42);
    EXPECT_EQ(worker_name, "RunThenTest");
    EXPECT_FALSE(work_on_gui);
    EXPECT_TRUE(apply_on_gui);
    EXPECT_EQ(applied_to, &context);
}

TEST(RunThen, AContextDestroyedBeforeTheResultGetsNothingAndTheGuardGoesBackToTheGuiThread) {
    auto* context = new QWidget;
    std::promise<void> context_gone;
    std::shared_future<void> gone = context_gone.get_future().share();
    ReleaseProbe probe;
    // Atomic because a faulty delivery could come from the worker thread.
    std::atomic<bool> applied{false};
    ASSERT_TRUE(gui_thread::run_then(
        "RunThenTest", context,
        [gone] {
            gone.wait();  // the result is made once the context is already destroyed
            return std::vector<int>(1000, 7);
        },
        [&applied, marker = probe.marker()](QWidget&, const std::vector<int>&) {
            applied = true;
        }));
    // The order matters: the worker waits on the promise, so its result cannot exist before the
    // context is deleted.
    delete context;
    context_gone.set_value();
    ASSERT_TRUE(test::wait_until([&] { return probe.released(); }));
    EXPECT_TRUE(probe.released_on_gui_thread());
    // Gives a result call still queued the chance to run, so that the check below would catch it.
    test::flush_events();
    EXPECT_FALSE(applied.load());
}

TEST(RunThen, AContextDestroyedWhileTheWorkRunsReleasesEverythingOnTheGuiThread) {
    // Destroyed at the same time as the worker ends: whichever comes first, nothing races.
    for (int round = 0; round < 20; ++round) {
        auto* context = new QWidget;
        ReleaseProbe probe;
        ASSERT_TRUE(gui_thread::run_then(
            "RunThenTest", context, [] { return QString(QStringLiteral("réponse")); },
            [marker = probe.marker()](QWidget& w, const QString& text) {
                w.setWindowTitle(text);
            }));
        // No promise holds the worker back here, so the deletion may fall before, during or after
        // the work, and the rounds vary the timing.
        delete context;
        ASSERT_TRUE(test::wait_until([&] { return probe.released(); }));
        EXPECT_TRUE(probe.released_on_gui_thread()) << "round " << round;
    }
}

TEST(RunThen, AFailedWorkIsLoggedAndItsResultCallReleasedOnTheGuiThread) {
    QWidget context;
    test::LogCapture log;
    ReleaseProbe probe;
    bool applied = false;
    // The explicit int return type is needed: a body that only throws would be deduced as void,
    // which does not fit a result call taking an int.
    ASSERT_TRUE(gui_thread::run_then(
        "RunThenTest", &context, []() -> int { throw std::runtime_error("disque plein"); },
        [&applied, marker = probe.marker()](QWidget&, int) { applied = true; }));
    // The release is the only sign of the end, since the result call must not run after an
    // exception.
    ASSERT_TRUE(test::wait_until([&] { return probe.released(); }));
    EXPECT_TRUE(probe.released_on_gui_thread());
    EXPECT_FALSE(applied);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[Worker] Tâche « RunThenTest » interrompue : disque plein"});
}

TEST(RunThen, ProgressCallsRunInOrderBeforeTheResult) {
    QWidget context;
    std::vector<std::string> seen;
    bool done = false;
    // The work takes a Progress and returns nothing, so the result call receives only the context.
    ASSERT_TRUE(gui_thread::run_then(
        "RunThenTest", &context,
        [](gui_thread::Progress<QWidget>& progress) {
            // Each post overwrites the title, so reading "3" in the result call shows that the
            // last post ran last and before the result.
            for (int step = 1; step <= 3; ++step)
                progress.post([step](QWidget& w) { w.setWindowTitle(QString::number(step)); });
        },
        [&](QWidget& w) {
            seen.push_back("fin après " + w.windowTitle().toStdString());
            done = true;
        }));
    ASSERT_TRUE(test::wait_until([&] { return done; }));
    EXPECT_EQ(seen, std::vector<std::string>{"fin après 3"});
}

TEST(RunThen, ProgressForAGoneContextIsDropped) {
    auto* context = new QWidget;
    std::promise<void> context_gone;
    std::shared_future<void> gone = context_gone.get_future().share();
    std::atomic<int> progress_ran{0};
    ReleaseProbe probe;
    ASSERT_TRUE(gui_thread::run_then(
        "RunThenTest", context,
        [gone, &progress_ran](gui_thread::Progress<QWidget>& progress) {
            // Holds the post back until the context is gone; otherwise the progress call could be
            // queued while the context still lives.
            gone.wait();
            progress.post([&progress_ran](QWidget&) { ++progress_ran; });
        },
        [marker = probe.marker()](QWidget&) {}));
    delete context;
    context_gone.set_value();
    ASSERT_TRUE(test::wait_until([&] { return probe.released(); }));
    // Lets any progress call still queued run before the counter is read.
    test::flush_events();
    EXPECT_TRUE(probe.released_on_gui_thread());
    EXPECT_EQ(progress_ran.load(), 0);
}
