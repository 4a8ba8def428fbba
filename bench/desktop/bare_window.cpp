// The floor of the key-to-window benchmark: the least a program of the same toolkit does between
// the trigger key and a window on the screen. On each Scroll Lock (the same global key hook as
// Velorin2) it opens an empty top-level window of the ticket window's size, centred, always on
// top, replacing the one before; nothing is grabbed, built or styled.
//   velorin2_bare_window
// With VELORIN2_BENCH_PAINTED=FILE it appends, once each window's first paint has gone to the
// screen, the steady clock in nanoseconds as one line (the same stamp as Velorin2's).
#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "platform/keyboard_hook.h"
#include "ui/first_paint_stamp.h"

namespace {

// The ticket window's opening size on that screen.
QSize ticket_window_size(QSize screen) {
    return {std::max(560, std::min(620, static_cast<int>(screen.width() * 0.85))),
            std::max(520, std::min(600, static_cast<int>(screen.height() * 0.82)))};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPointer<QWidget> window;
    const auto open_window = [&] {
        if (window) window->close();
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QSize screen_size = screen ? screen->size() : QSize(1280, 720);
        const QSize size = ticket_window_size(screen_size);
        window = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(QStringLiteral("Velorin2 bare window"));
        window->resize(size);
        window->move((screen_size.width() - size.width()) / 2,
                     (screen_size.height() - size.height()) / 2);
        window->show();
        window->raise();
        window->activateWindow();
        FirstPaintStamp::watch(window, {});
    };
    platform::KeyboardHook hook({platform::Key::ScrollLock}, [&app, &open_window](platform::Key) {
        QMetaObject::invokeMethod(&app, open_window, Qt::QueuedConnection);
    });
    hook.start_in_background();
    const int code = QApplication::exec();
    hook.stop();
    return code;
}
