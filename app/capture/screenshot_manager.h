#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/png_encoder.h"

namespace platform {
class ScreenGrabber;
}

// What travels with a request: the full-resolution grab and the base64 text (RFC 4648, padded,
// no line breaks, plain ASCII) of the PNG that passed the size rule.
struct Capture {
    QImage image;
    QByteArray png_base64;
};

// Takes the picture of a request. Runs on the key listener's thread and touches no window: the
// grab goes through the platform layer. Keeps its grab and encoder buffers between captures
// (page faults of fresh multi-megabyte buffers would cost tens of milliseconds per capture);
// calls are serialised, so any thread may call.
class ScreenshotManager {
  public:
    // Upper bound of the PNG file (before base64).
    static constexpr qsizetype _MAX_PAYLOAD_BYTES = 9'500'000;
    static constexpr int _MAX_REDUCTIONS = 8;
    static constexpr double _REDUCTION_FACTOR = 0.85;
    static constexpr int _MIN_WIDTH = 640;
    static constexpr int _MIN_HEIGHT = 360;

    explicit ScreenshotManager(qsizetype max_payload_bytes = _MAX_PAYLOAD_BYTES);
    ~ScreenshotManager();
    ScreenshotManager(const ScreenshotManager&) = delete;
    ScreenshotManager& operator=(const ScreenshotManager&) = delete;

    // Grabs every monitor (the primary one alone when the whole desktop cannot be grabbed) and
    // encodes it. Nothing when the grab or the encoding failed (see last_error()).
    std::optional<Capture> capture();

    // PNG of the image, reduced by the size rule until it fits the bound: up to eight Lanczos
    // reductions by 0.85 (floors 640x360), each from the previous one; the last PNG made when
    // none fits. `sizes_tried`, when given, receives the size of every encoding made.
    QByteArray _prepare_for_upload(const QImage& image, std::vector<QSize>* sizes_tried = nullptr);
    // PNG at zlib level 6.
    QByteArray _encode_png_bytes(const QImage& image);

    // The sizes the rule tries after the first encoding, longest sequence.
    static std::vector<QSize> reduction_sizes(QSize size);

    std::string last_error() const;

    struct BufferPool;

  private:
    QByteArray prepare_locked(const QImage& image, std::vector<QSize>* sizes_tried);

    const qsizetype max_payload_bytes_;
    std::mutex mutex_;  // one capture or encoding at a time: the buffers are shared
    std::unique_ptr<platform::ScreenGrabber> grabber_;
    std::shared_ptr<BufferPool> pool_;
    PngEncoder encoder_;
    mutable std::mutex error_mutex_;
    std::string last_error_;
};
