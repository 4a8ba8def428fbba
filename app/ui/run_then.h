#pragma once
// The one way a window runs work off the GUI thread:
//
//     gui_thread::run_then("MessageLogo", this, [url] { return load_logo(url); },
//                          [](MessageDialog& dialog, const QImage& logo) { dialog.show(logo); });
//
// `work()` runs on a new detached thread named `name` (debuggers and process viewers show it);
// then `apply(*context, result)` runs on the GUI thread, after the calls queued before it,
// unless `context` is gone by then. `apply(*context)` when `work` returns nothing.
//
// Called on the GUI thread with `context` alive. The guard on `context` is made here, read only
// on the GUI thread and released there whatever happens (result, exception, context gone): it
// never travels to the worker, where the context's destruction could clear it at the same time
// (see gui_thread.h). `apply` travels with the guard and is destroyed with it. `work` must own
// what it uses (copies, shared pointers), never the context or its widgets; its result is copied
// once to the GUI thread.
//
// A `work` that takes a `Progress<T>&` may post calls to the context while it runs (a progress
// line): they run in order, before `apply`, while the context lives.
//
// An exception from `work` is written to the log ("[Worker] ") and `apply` does not run. False
// when no thread could be started (also in the log): nothing runs then.
#include <QPointer>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/log.h"
#include "platform/thread_name.h"
#include "ui/gui_thread.h"

namespace gui_thread {

namespace detail {

// The guard on a task's context. Only the GUI thread reads it; the last reference to it, always
// dropped on the GUI thread, destroys it there.
template <typename T>
struct Guard {
    QPointer<T> context;
};

// What the GUI thread holds for one task: the guard and the call that takes the result. Shared
// by the worker and the calls it queues; the worker hands its reference on in its last call.
template <typename T, typename Apply>
struct Pending : Guard<T> {
    Pending(T* context, Apply apply) : Guard<T>{QPointer<T>(context)}, apply(std::move(apply)) {}
    Apply apply;
};

void report_failed_work(const std::string& name, const char* what);
void report_not_started(const std::string& name);

}  // namespace detail

template <typename T>
class Progress {
  public:
    explicit Progress(std::shared_ptr<const detail::Guard<T>> guard) : guard_(std::move(guard)) {}

    // Queues `fn(context)` on the GUI thread; dropped when the context is gone by then.
    template <typename Fn>
    void post(Fn fn) const {
        detail::queue([guard = guard_, fn = std::move(fn)]() mutable {
            if (guard->context) fn(*guard->context);
        });
    }

  private:
    std::shared_ptr<const detail::Guard<T>> guard_;
};

template <typename T, typename Work, typename Apply>
bool run_then(std::string name, T* context, Work work, Apply apply) {
    auto pending = std::make_shared<detail::Pending<T, Apply>>(context, std::move(apply));
    auto task = [name, pending = std::move(pending), work = std::move(work)]() mutable {
        auto run_work = [&] {
            if constexpr (std::is_invocable_v<Work&, Progress<T>&>) {
                Progress<T> progress(pending);
                return work(progress);
            } else {
                return work();
            }
        };
        using Result = decltype(run_work());
        try {
            if constexpr (std::is_void_v<Result>) {
                run_work();
                detail::queue([pending = std::move(pending)] {
                    if (pending->context) pending->apply(*pending->context);
                });
            } else {
                Result result = run_work();
                detail::queue([pending = std::move(pending), result = std::move(result)]() mutable {
                    if (pending->context) pending->apply(*pending->context, std::move(result));
                });
            }
        } catch (const std::exception& e) {
            detail::report_failed_work(name, e.what());
        } catch (...) {
            detail::report_failed_work(name, nullptr);
        }
        // After a failure the guard still goes back to be released on the GUI thread.
        if (pending) detail::queue([pending = std::move(pending)] {});
    };
    if (platform::start_detached_thread(name, std::move(task))) return true;
    detail::report_not_started(name);
    return false;
}

}  // namespace gui_thread
