/*
 * Passes one encoding outcome and one summary from the thread that makes them to readers on other
 * threads. finish() and fail() meet in settle(), which keeps the first result, wakes wait() and
 * runs the queued listeners. mutex_ guards the flags and the lists; result_ and summary_ are
 * written once, before their flag is seen as set, and so can be read without the lock after that.
 */
#include "capture/pending_screenshot.h"

std::shared_ptr<PendingScreenshot> PendingScreenshot::ready(QByteArray png) {
    auto pending = std::make_shared<PendingScreenshot>();
    pending->finish(std::move(png));
    return pending;
}

void PendingScreenshot::finish(QByteArray png) {
    Result result;
    result.ok = true;
    result.png = std::move(png);
    settle(std::move(result));
}

void PendingScreenshot::fail(std::string error) {
    Result result;
    result.error = std::move(error);
    settle(std::move(result));
}

void PendingScreenshot::settle(Result result) {
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        if (done_) return;
        done_ = true;
        result_ = std::move(result);
        // Taken in the same locked step that sets done_: a listener is either in this list or
        // finds done_ set and runs at once, so it is called once.
        listeners.swap(listeners_);
    }
    done_cv_.notify_all();
    // Outside the lock: a listener may read this object again.
    for (Listener& listener : listeners) listener(result_);
}

bool PendingScreenshot::abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
}

bool PendingScreenshot::finished() const {
    std::lock_guard lock(mutex_);
    return done_;
}

PendingScreenshot::Result PendingScreenshot::wait(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wake-ups.
    if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
        Result late;
        late.error = "encoding not finished in time";
        return late;
    }
    return result_;
}

void PendingScreenshot::abandon() {
    std::lock_guard lock(mutex_);
    if (!claimed_ && !done_) abandoned_ = true;
}

void PendingScreenshot::claim() {
    std::lock_guard lock(mutex_);
    claimed_ = true;
    // Also takes back an earlier abandon(), which helps only if the encoder has not yet acted on
    // it.
    abandoned_ = false;
}

void PendingScreenshot::when_finished(Listener listener) {
    {
        std::lock_guard lock(mutex_);
        if (!done_) {
            listeners_.push_back(std::move(listener));
            return;
        }
    }
    listener(result_);
}

void PendingScreenshot::publish_summary(GrabSummary summary) {
    std::vector<SummaryListener> listeners;
    {
        std::lock_guard lock(mutex_);
        if (summarized_) return;
        summarized_ = true;
        summary_ = std::move(summary);
        listeners.swap(summary_listeners_);
    }
    for (SummaryListener& listener : listeners) listener(summary_);
}

void PendingScreenshot::when_summarized(SummaryListener listener) {
    {
        std::lock_guard lock(mutex_);
        if (!summarized_) {
            summary_listeners_.push_back(std::move(listener));
            return;
        }
    }
    listener(summary_);
}
