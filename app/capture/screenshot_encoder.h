#pragma once

#include <QByteArray>
#include <QImage>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/pending_screenshot.h"

// Encodes grabs on one worker thread of low priority while the user fills in the ticket window,
// never two at once. A newer grab abandons the older ones nobody has claimed for a submission:
// a stale encoding stops at its next step and its picture is never handed out. When nothing is
// left to encode, the worker gives the buffers back.
class ScreenshotEncoder {
  public:
    // The PNG of an image, empty on failure; `stop` true means the result is not wanted any more.
    using Encode = std::function<QByteArray(const QImage&, const std::function<bool()>& stop)>;
    // Gives the encoding's buffers back to the system; runs on the worker.
    using Release = std::function<void()>;

    ScreenshotEncoder(Encode encode, Release release);
    // Abandons what is left and waits for the worker (at most one encoding step).
    ~ScreenshotEncoder();
    ScreenshotEncoder(const ScreenshotEncoder&) = delete;
    ScreenshotEncoder& operator=(const ScreenshotEncoder&) = delete;

    // Queues the encoding of `image` (base64 of its PNG) and abandons the earlier ones.
    std::shared_ptr<PendingScreenshot> start(QImage image);
    // Runs the release once nothing is left to encode (a closed window freed its picture).
    void release_when_idle();
    // True while an encoding runs or waits (tests).
    bool busy() const;

  private:
    struct Job {
        QImage image;
        std::shared_ptr<PendingScreenshot> pending;
    };
    struct State;
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread worker_;
};
