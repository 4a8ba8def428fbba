#include "ui/gui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <mutex>

namespace gui_thread {
namespace {

// Removed when the application object goes, under the lock the workers take, so a late worker
// finds nothing to post to instead of a dangling object.
std::mutex g_mutex;
QObject* g_context = nullptr;
bool g_routine_added = false;

void drop_context() {
    std::lock_guard lock(g_mutex);
    delete g_context;
    g_context = nullptr;
    g_routine_added = false;
}

}  // namespace

bool is_current() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

namespace detail {

void queue(std::function<void()> fn) {
    std::lock_guard lock(g_mutex);
    if (!g_context) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        g_context = new QObject();
        g_context->moveToThread(app->thread());
        if (!g_routine_added) {
            qAddPostRoutine(drop_context);
            g_routine_added = true;
        }
    }
    QMetaObject::invokeMethod(
        g_context,
        [fn = std::move(fn)] {
            // Qt's own queue lock already orders this after the post, but the thread sanitizer
            // cannot see inside Qt: taking the posters' lock shows it the same order.
            { std::lock_guard ordered(g_mutex); }
            fn();
        },
        Qt::QueuedConnection);
}

}  // namespace detail
}  // namespace gui_thread
