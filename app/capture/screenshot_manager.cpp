#include "capture/screenshot_manager.h"

#include "capture/lanczos.h"
#include "core/log.h"
#include "platform/screen_grab.h"

namespace {

// The image's hold on its pixels, dropped when the last copy of the image goes.
void end_lease(void* info) {
    delete static_cast<std::shared_ptr<const void>*>(info);
}

}  // namespace

ScreenshotManager::ScreenshotManager(qsizetype max_payload_bytes, size_t warm_grab_bytes)
    : max_payload_bytes_(max_payload_bytes),
      warm_grab_bytes_(warm_grab_bytes),
      grabber_(std::make_unique<platform::ScreenGrabber>()),
      encode_([this](const QImage& image) { return encoder_.encode(image, 6); }) {}

ScreenshotManager::~ScreenshotManager() = default;

std::vector<QSize> ScreenshotManager::reduction_sizes(QSize size) {
    std::vector<QSize> sizes;
    int w = size.width(), h = size.height();
    for (int step = 0; step < MAX_REDUCTIONS; ++step) {
        // A side already below its floor stays as it is: a reduction never enlarges.
        const int nw = std::max(static_cast<int>(w * REDUCTION_FACTOR), std::min(w, MIN_WIDTH));
        const int nh = std::max(static_cast<int>(h * REDUCTION_FACTOR), std::min(h, MIN_HEIGHT));
        if (nw == w && nh == h) break;
        sizes.emplace_back(nw, nh);
        w = nw;
        h = nh;
    }
    return sizes;
}

QByteArray ScreenshotManager::encode_png_bytes(const QImage& image) {
    std::lock_guard lock(mutex_);
    return encode_(image);
}

void ScreenshotManager::set_encoder_for_tests(Encode encode) {
    std::lock_guard lock(mutex_);
    encode_ = encode ? std::move(encode)
                     : Encode([this](const QImage& image) { return encoder_.encode(image, 6); });
}

QByteArray ScreenshotManager::prepare_for_upload(const QImage& image,
                                                 std::vector<QSize>* sizes_tried) {
    std::lock_guard lock(mutex_);
    return prepare_locked(image, sizes_tried);
}

QByteArray ScreenshotManager::prepare_locked(const QImage& image, std::vector<QSize>* sizes_tried,
                                             const std::function<bool()>& stop) {
    const auto stopped = [&stop] { return stop && stop(); };
    if (stopped()) return {};
    QByteArray png = encode_(image);
    if (sizes_tried) sizes_tried->push_back(image.size());
    if (png.isEmpty() || png.size() <= max_payload_bytes_) return png;
    QImage current = image;
    for (const QSize& size : reduction_sizes(image.size())) {
        if (stopped()) return {};
        current = lanczos_resize(current, size.width(), size.height());
        // A step that fails is a failed encoding: the caller hears of it, rather than getting
        // an earlier PNG that is known to be over the bound.
        png = current.isNull() ? QByteArray() : encode_(current);
        if (sizes_tried) sizes_tried->push_back(size);
        if (png.isEmpty()) return png;
        if (png.size() <= max_payload_bytes_) break;
    }
    return png;
}

QImage ScreenshotManager::grab(bool primary_only) {
    std::lock_guard lock(grab_mutex_);
    // Used only when the grabber has to copy the pixels (an unusual X pixel format, no shared
    // memory); otherwise the image holds the grabber's own memory.
    std::shared_ptr<uint8_t[]> copy;
    const platform::ScreenGrabber::Storage storage = [&copy](int, int height, size_t stride) {
        copy.reset(new (std::nothrow) uint8_t[stride * static_cast<size_t>(height)]);
        return copy.get();
    };
    platform::ScreenPixels pixels;
    if (!grabber_->grab(storage, pixels, primary_only)) {
        set_error(grabber_->last_error());
        logging::warning(logging::Area::Capture, grabber_->last_error());
        return {};
    }
    if (!pixels.whole_desktop && !primary_only)
        logging::warning(logging::Area::Capture, grabber_->last_error());
    set_error({});
    set_screens(pixels.monitors);
    last_grab_bytes_ = pixels.stride * static_cast<size_t>(pixels.height);
    // Read-only: the image holds the lease for as long as it lives.
    auto* lease = new std::shared_ptr<const void>(
        pixels.lease ? std::move(pixels.lease) : std::shared_ptr<const void>(copy, copy.get()));
    return QImage(pixels.data, pixels.width, pixels.height, static_cast<qsizetype>(pixels.stride),
                  QImage::Format_RGB32, end_lease, lease);
}

QByteArray ScreenshotManager::encode(const QImage& image, const std::function<bool()>& stop) {
    std::lock_guard lock(mutex_);
    QByteArray png = prepare_locked(image, nullptr, stop);
    if (png.isEmpty() && !(stop && stop())) set_error("PNG encoding failed");
    return png;
}

std::optional<Capture> ScreenshotManager::capture() {
    Capture result;
    result.image = grab();
    if (result.image.isNull()) return std::nullopt;
    result.png = encode(result.image);
    if (result.png.isEmpty()) return std::nullopt;
    return result;
}

void ScreenshotManager::release_buffers() {
    {
        std::lock_guard lock(mutex_);
        encoder_.release();
    }
    // The grab's shared memory costs tens of milliseconds to make again. While a window holds
    // the last picture, one spare stays for a key that replaces the window; once nobody holds a
    // picture, only a small desktop keeps one.
    std::lock_guard lock(grab_mutex_);
    if (last_grab_bytes_ > warm_grab_bytes_ && !grabber_->pixels_held())
        grabber_->release_buffers();
    else
        grabber_->trim_buffers();
}

void ScreenshotManager::set_error(std::string error) {
    std::lock_guard lock(error_mutex_);
    last_error_ = std::move(error);
}

void ScreenshotManager::set_screens(const std::vector<platform::MonitorArea>& monitors) {
    std::vector<QRect> screens;
    for (const platform::MonitorArea& m : monitors)
        screens.emplace_back(m.x, m.y, m.width, m.height);
    std::lock_guard lock(error_mutex_);
    last_screens_ = std::move(screens);
}

std::vector<QRect> ScreenshotManager::last_screens() const {
    std::lock_guard lock(error_mutex_);
    return last_screens_;
}

std::string ScreenshotManager::last_error() const {
    std::lock_guard lock(error_mutex_);
    return last_error_;
}
