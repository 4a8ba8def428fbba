#pragma once
// The one way from any thread to the GUI thread: a queued call guarded by a context object.
//
// The call runs on the GUI thread after the calls queued before it. It is dropped when the
// context is destroyed before it runs, and once the application object is gone. A worker passes
// a QPointer that was made on the GUI thread (before the worker started): building one from a
// raw pointer on the worker would race with the object's destruction. A worker that posts once
// moves its QPointer into that call, so the guard is released on the GUI thread: Qt orders a
// release on the worker too, but inside Qt, where the thread sanitizer cannot see it.
// A window that starts a worker does it through run_then (run_then.h), which keeps to all this.
#include <QPointer>

#include <functional>
#include <type_traits>
#include <utility>

namespace gui_thread {

namespace detail {
// Queues `fn` on the GUI thread through one long-lived object; any thread may call it.
void queue(std::function<void()> fn);
}  // namespace detail

// True on the GUI thread (the application object's thread).
bool is_current();

// Runs `fn()` or `fn(*context)` on the GUI thread, unless `context` is gone by then.
template <typename T, typename Fn>
void post(QPointer<T> context, Fn fn) {
    detail::queue([context = std::move(context), fn = std::move(fn)]() mutable {
        if (!context) return;
        if constexpr (std::is_invocable_v<Fn&, T&>)
            fn(*context);
        else
            fn();
    });
}

// For callers on the GUI thread, or that otherwise know `context` alive at this moment.
template <typename T, typename Fn>
void post(T* context, Fn fn) {
    post(QPointer<T>(context), std::move(fn));
}

}  // namespace gui_thread
