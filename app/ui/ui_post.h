#pragma once
// Hands work from a worker thread to the UI thread. The call is dropped when the target widget
// is gone by the time it runs, or when the application object is already gone.
#include <QPointer>
#include <QWidget>
#include <functional>

namespace ui_post {

// Queues `fn` on the UI thread through one long-lived object (any thread may call this).
void post(std::function<void()> fn);

// Queues `fn(*target)` on the UI thread; dropped when the target was destroyed meanwhile.
template <typename W>
void post_to(QPointer<W> target, std::function<void(W&)> fn) {
    post([target, fn = std::move(fn)] {
        if (target && fn) fn(*target);
    });
}

}  // namespace ui_post
