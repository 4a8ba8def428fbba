#pragma once
#include <QApplication>
#include <QElapsedTimer>

namespace test {

// Runs the event loop for `ms`, then lets nested layouts settle: a size change climbs one
// nesting level per posted layout request, and on a busy machine the time may end before the
// top is reached.
inline void settle_widgets(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    for (int level = 0; level < 8; ++level) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

}  // namespace test
