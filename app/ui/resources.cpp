#include "ui/resources.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMutex>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "core/qt_text.h"
#include "platform/paths.h"

namespace {

QMutex g_dir_mutex;
QString g_dir_override;

QString resource_dir() {
    QMutexLocker lock(&g_dir_mutex);
    if (!g_dir_override.isEmpty()) return g_dir_override;
    return to_qstring(platform::path_to_utf8(platform::executable_dir()));
}

// The icon decoded once per path (every size the file holds) and kept for the run: windows
// get it many times in their first moments and must not read and decode the file each time.
// Never destroyed, so no picture outlives the application object. GUI thread only.
const QIcon& cached_icon(const QString& path) {
    struct Cache {
        QString path;
        QIcon icon;
        bool loaded = false;
    };
    static Cache& cache = *new Cache;
    if (cache.loaded && cache.path == path) return cache.icon;
    cache.icon = QIcon();
    QImageReader reader(path);
    do {
        const QImage image = reader.read();
        if (!image.isNull()) cache.icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    cache.path = path;
    cache.loaded = true;
    return cache.icon;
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
    const QIcon& icon = cached_icon(path);
    if (icon.isNull()) return;  // not an icon the image readers know: the default stays
    window->setWindowIcon(icon);
    // The default for windows made later; setting it again would only re-send it everywhere.
    if (QApplication::windowIcon().cacheKey() != icon.cacheKey()) QApplication::setWindowIcon(icon);
    // The window manager may ignore the icon while the window is being mapped, hence the
    // repeats, as the tray and task bar pick it up at different moments.
    for (int delay : {60, 120, 140, 180}) {
        // The window is the timer's context: a destroyed window cancels the call.
        QTimer::singleShot(delay, window, [window, icon] { window->setWindowIcon(icon); });
    }
}

void apply_window_icon_later(QWidget* window, std::initializer_list<int> delays_ms) {
    for (int delay : delays_ms) {
        QPointer<QWidget> guard(window);
        QTimer::singleShot(delay, window, [guard] { apply_window_icon(guard.data()); });
    }
}
