#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/grab_summary.h"

// The PNG of one grab while a worker encodes it. The encoder fills it in; the ticket
// window and its submission read it, from any thread.
class PendingScreenshot {
  public:
    struct Result {
        bool ok = false;
        QByteArray png;     // the file's bytes; when ok
        std::string error;  // otherwise
    };
    using Listener = std::function<void(const Result&)>;
    using SummaryListener = std::function<void(const GrabSummary&)>;

    PendingScreenshot() = default;
    PendingScreenshot(const PendingScreenshot&) = delete;
    PendingScreenshot& operator=(const PendingScreenshot&) = delete;

    // A picture that is already encoded.
    static std::shared_ptr<PendingScreenshot> ready(QByteArray png);

    // Encoder side. The first outcome counts; later ones are ignored.
    void finish(QByteArray png);
    void fail(std::string error);
    // True when nobody needs the picture any more: the encoding may stop.
    bool abandoned() const;
    // The preview and the flat screens, before the encoding; the first one counts.
    void publish_summary(GrabSummary summary);

    // Reader side.
    bool finished() const;
    // The outcome, after waiting at most `limit`; a failure when the time runs out first.
    Result wait(std::chrono::milliseconds limit) const;
    // Nobody will read it (its window closed, or a newer grab replaces it). Ignored once claimed
    // or finished.
    void abandon();
    // A submission will read it: abandon() has no effect from now on.
    void claim();
    // Runs `listener` once with the outcome: on the thread that ends the encoding, or here when
    // it has already ended.
    void when_finished(Listener listener);
    // Runs `listener` once with the summary, likewise; never when the grab was given up first.
    void when_summarized(SummaryListener listener);

  private:
    void settle(Result result);

    mutable std::mutex mutex_;
    mutable std::condition_variable done_cv_;
    bool done_ = false;
    bool claimed_ = false;
    bool abandoned_ = false;
    Result result_;
    std::vector<Listener> listeners_;
    bool summarized_ = false;
    GrabSummary summary_;
    std::vector<SummaryListener> summary_listeners_;
};

// What a key press hands to the ticket window: the full-resolution grab, taken before the window
// existed, and the PNG of it that a worker encodes meanwhile.
struct TicketCapture {
    QImage image;
    std::shared_ptr<PendingScreenshot> screenshot;
};
