#include "ui/resources.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMutex>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "platform/paths.h"

namespace {

QMutex g_dir_mutex;
QString g_dir_override;

QString resource_dir() {
    QMutexLocker lock(&g_dir_mutex);
    if (!g_dir_override.isEmpty()) return g_dir_override;
    return QString::fromStdString(platform::path_to_utf8(platform::executable_dir()));
}

void set_icon_file(QWidget* window, const QString& path) {
    if (window) window->setWindowIcon(QIcon(path));
}

}  // namespace

void set_resource_dir_for_tests(const QString& dir) {
    QMutexLocker lock(&g_dir_mutex);
    g_dir_override = dir;
}

QString resource_path(const QString& relative_path) {
    return QDir(resource_dir()).filePath(relative_path);
}

QString app_icon_path() {
    return resource_path(QStringLiteral("vlr2.ico"));
}

void apply_window_icon(QWidget* window) {
    if (!window) return;
    const QString path = app_icon_path();
    if (!QFileInfo::exists(path)) return;
    // The window manager may ignore the first calls while the window is being mapped, hence
    // the repeats, as the tray and task bar pick the icon up at different moments.
    for (int i = 0; i < 3; ++i) set_icon_file(window, path);
    QImage image(path);
    if (!image.isNull()) {
        QIcon photo(QPixmap::fromImage(image));
        window->setWindowIcon(photo);
        QApplication::setWindowIcon(photo);  // default for windows created later
    }
    for (int delay : {60, 120, 140, 180}) {
        // The window is the timer's context: a destroyed window cancels the call.
        QTimer::singleShot(delay, window, [window, path] { set_icon_file(window, path); });
    }
}

void apply_window_icon_repeatedly(QWidget* window, std::initializer_list<int> delays_ms) {
    apply_window_icon(window);
    for (int delay : delays_ms) {
        QPointer<QWidget> guard(window);
        QTimer::singleShot(delay, window, [guard] { apply_window_icon(guard.data()); });
    }
}
