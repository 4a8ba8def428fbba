#pragma once
// Event-loop waits for tests. A limit guards against a hang; it is never a speed check.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

namespace test {

// One turn of the loop: queued calls, timers that came due, deferred deletions.
inline void run_events_once() {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop for `ms`.
inline void run_events_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        run_events_once();
        QThread::msleep(1);
    }
}

// Runs the event loop until `done` holds or `limit_ms` has passed; tells whether it holds.
template <typename Pred>
bool wait_until(Pred done, int limit_ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit_ms) return done();
        run_events_once();
        QThread::msleep(1);
    }
    return true;
}

// What is queued now and what that queues in turn (a few rounds), without waiting for timers.
inline void flush_events() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Runs the event loop for `ms`, then lets nested layouts settle: a size change climbs one
// nesting level per posted layout request, and on a busy machine the time may end before the
// top is reached.
inline void settle_widgets(int ms) {
    run_events_for(ms);
    for (int level = 0; level < 8; ++level) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

}  // namespace test
