#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/png_encoder.h"

namespace platform {
class ScreenGrabber;
struct MonitorArea;
}  // namespace platform

// What travels with a request: the full-resolution grab and the PNG that passed the size rule
// (turned into base64 text only where the request or the e-mail is written).
struct Capture {
    QImage image;
    QByteArray png;
};

// Takes the picture of a request in two steps that touch no window: the grab, on the key
// listener's thread before the ticket window exists, and the encoding, which may run later on
// another thread (one encoding at a time; a grab may run meanwhile). The grab goes through the
// platform layer; where it can, the image is the grab's own memory (no copy), held until the
// last copy of the image goes, and a later grab writes into other memory meanwhile (a spare kept
// while a window holds the last picture). Once released, it keeps only the grab's shared memory,
// and only for a desktop of at most `warm_grab_bytes`: making it again costs tens of milliseconds
// before the window, but a larger desktop's would cost the idle program tens of megabytes. The
// encoder gives its buffers back on release_buffers(). Any thread may call.
class ScreenshotManager {
  public:
    // Upper bound of the PNG file (before base64).
    static constexpr qsizetype MAX_PAYLOAD_BYTES = 9'500'000;
    static constexpr int MAX_REDUCTIONS = 8;
    static constexpr double REDUCTION_FACTOR = 0.85;
    static constexpr int MIN_WIDTH = 640;
    static constexpr int MIN_HEIGHT = 360;
    static constexpr size_t WARM_GRAB_BYTES = 16u << 20;

    explicit ScreenshotManager(qsizetype max_payload_bytes = MAX_PAYLOAD_BYTES,
                               size_t warm_grab_bytes = WARM_GRAB_BYTES);
    ~ScreenshotManager();
    ScreenshotManager(const ScreenshotManager&) = delete;
    ScreenshotManager& operator=(const ScreenshotManager&) = delete;

    // Every monitor (the primary one alone when the whole desktop cannot be grabbed), full
    // resolution. A null image when nothing could be grabbed (see last_error()).
    // `primary_only`: that monitor alone, whatever the others show.
    QImage grab(bool primary_only = false);
    // The monitors of the last grab, in its pixels; empty when unknown.
    std::vector<QRect> last_screens() const;
    // The PNG of the grab under the size rule (prepare_for_upload). Empty when the encoding
    // failed, or when `stop` said so before a step (the rule then ends early).
    QByteArray encode(const QImage& image, const std::function<bool()>& stop = {});
    // grab() and encode() on the calling thread. Nothing when either failed (see last_error()).
    std::optional<Capture> capture();
    // Gives back the encoder's work buffers, and the grab's shared memory for a desktop above the
    // warm limit once no picture is held; keeps one spare grab buffer otherwise.
    void release_buffers();

    // PNG of the image, reduced by the size rule until it fits the bound: up to eight Lanczos
    // reductions by 0.85 (floors 640x360), each from the previous one; the last PNG made when
    // none fits. Empty when an encoding at any step failed. `sizes_tried`, when given, receives
    // the size of every encoding made.
    QByteArray prepare_for_upload(const QImage& image, std::vector<QSize>* sizes_tried = nullptr);
    // PNG at zlib level 6.
    QByteArray encode_png_bytes(const QImage& image);

    // The sizes the rule tries after the first encoding, longest sequence.
    static std::vector<QSize> reduction_sizes(QSize size);

    std::string last_error() const;

    // The PNG writer at level 6; tests put one in that fails at a chosen step.
    using Encode = std::function<QByteArray(const QImage&)>;
    void set_encoder_for_tests(Encode encode);

  private:
    QByteArray prepare_locked(const QImage& image, std::vector<QSize>* sizes_tried,
                              const std::function<bool()>& stop = {});
    void set_error(std::string error);
    void set_screens(const std::vector<platform::MonitorArea>& monitors);

    const qsizetype max_payload_bytes_;
    const size_t warm_grab_bytes_;
    std::mutex mutex_;       // one encoding at a time: the encoder's buffers
    std::mutex grab_mutex_;  // one grab at a time: the grabber's buffers
    std::unique_ptr<platform::ScreenGrabber> grabber_;
    size_t last_grab_bytes_ = 0;       // under grab_mutex_
    std::vector<QRect> last_screens_;  // under error_mutex_
    PngEncoder encoder_;
    Encode encode_;  // under mutex_
    mutable std::mutex error_mutex_;
    std::string last_error_;
};
