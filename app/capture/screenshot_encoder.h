#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

    // Queues the encoding of `image` (its PNG) and abandons the earlier ones. Before encoding,
    // the worker publishes the image's summary: a preview that fits PREVIEW_BOX and the
    // `screens` (monitor areas in its pixels) that came out flat.
    std::shared_ptr<PendingScreenshot> start(QImage image, std::vector<QRect> screens = {});

    // Device pixels of the ticket window's preview at most (twice its size on screen).
    static constexpr QSize PREVIEW_BOX{400, 240};
    // Runs the release once nothing is left to encode (a closed window freed its picture).
    void release_when_idle();
    // True while an encoding runs or waits (tests).
    bool busy() const;

  private:
    struct Job {
        QImage image;
        std::vector<QRect> screens;
        std::shared_ptr<PendingScreenshot> pending;
    };
    struct State;
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread worker_;
};
