// labels: threads
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "support/settle.h"
#include "ui/gui_thread.h"

// Checks calls posted from worker threads. Each worker is joined before the test looks, so its
// call is already queued, and nothing runs until test::flush_events() lets the test's own thread
// process the queue. The QPointer decides whether a queued call still has a context to run for.
TEST(GuiThread, CallsFromWorkersRunOnTheGuiThreadInPostingOrder) {
    QWidget context;
    QPointer<QWidget> guard(&context);
    std::vector<int> order;
    std::vector<bool> on_gui;
    std::thread([&, guard] {
        for (int i = 0; i < 3; ++i)
            gui_thread::post(guard, [&, i](QWidget&) {
                order.push_back(i);
                on_gui.push_back(QThread::currentThread() == qApp->thread());
            });
    }).join();
    EXPECT_TRUE(order.empty()) << "queued, not run on the worker";
    test::flush_events();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(on_gui, (std::vector<bool>{true, true, true}));
}

TEST(GuiThread, CallsForAGoneContextAreDropped) {
    auto* context = new QWidget;
    QPointer<QWidget> guard(context);
    std::atomic<int> ran{0};
    std::thread([guard, &ran] { gui_thread::post(guard, [&ran] { ++ran; }); }).join();
    test::flush_events();
    // The control case: a live context does get its call, so a count that stays at 1 below means
    // the later two were dropped.
    EXPECT_EQ(ran.load(), 1);
    // Queued while the context lives, destroyed before the loop runs it.
    std::thread([guard, &ran] { gui_thread::post(guard, [&ran] { ++ran; }); }).join();
    delete context;
    test::flush_events();
    // Queued after the context is gone.
    std::thread([guard, &ran] { gui_thread::post(guard, [&ran] { ++ran; }); }).join();
    test::flush_events();
    EXPECT_EQ(ran.load(), 1);
}

TEST(GuiThread, IsCurrentOnlyOnTheGuiThread) {
    EXPECT_TRUE(gui_thread::is_current());
    // Starts as true so that the check fails if the worker never writes it.
    bool elsewhere = true;
    std::thread([&] { elsewhere = gui_thread::is_current(); }).join();
    EXPECT_FALSE(elsewhere);
}
