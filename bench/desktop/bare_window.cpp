// The floor of the key-to-window benchmark: the least a program of the same toolkit does between
// the trigger key and a window on the screen. On each Scroll Lock (the same global key hook as
// Velorin2) it opens an empty top-level window of the ticket window's size, centred, always on
// top, replacing the one before; nothing is grabbed, built or styled.
//   velorin2_bare_window
// With VELORIN2_BENCH_PAINTED=FILE it appends, on each window's first paint, the steady clock in
// nanoseconds (the clock velorin2_key_to_window measures with) as one line.
#include <QApplication>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/keyboard_hook.h"

namespace {

class BareWindow : public QWidget {
  public:
    explicit BareWindow(std::string stamp_file)
        : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint),
          stamp_file_(std::move(stamp_file)) {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QStringLiteral("Velorin2 bare window"));
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (painted_ || stamp_file_.empty()) return;
        painted_ = true;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        if (std::FILE* f = std::fopen(stamp_file_.c_str(), "a")) {
            std::fprintf(f, "%lld\n", static_cast<long long>(ns));
            std::fclose(f);
        }
    }

  private:
    std::string stamp_file_;
    bool painted_ = false;
};

// The ticket window's opening size on that screen.
QSize ticket_window_size(QSize screen) {
    return {std::max(560, std::min(620, static_cast<int>(screen.width() * 0.85))),
            std::max(520, std::min(600, static_cast<int>(screen.height() * 0.82)))};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const std::string stamp_file = qEnvironmentVariable("VELORIN2_BENCH_PAINTED").toStdString();
    QPointer<QWidget> window;
    const auto open_window = [&] {
        if (window) window->close();
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QSize screen_size = screen ? screen->size() : QSize(1280, 720);
        const QSize size = ticket_window_size(screen_size);
        window = new BareWindow(stamp_file);
        window->resize(size);
        window->move((screen_size.width() - size.width()) / 2,
                     (screen_size.height() - size.height()) / 2);
        window->show();
        window->raise();
        window->activateWindow();
    };
    platform::KeyboardHook hook({platform::Key::ScrollLock}, [&app, &open_window](platform::Key) {
        QMetaObject::invokeMethod(&app, open_window, Qt::QueuedConnection);
    });
    hook.start_in_background();
    const int code = QApplication::exec();
    hook.stop();
    return code;
}
