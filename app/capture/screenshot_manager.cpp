#include "capture/screenshot_manager.h"

#include <iostream>

#include "capture/lanczos.h"
#include "platform/screen_grab.h"

// Grab buffers handed to QImage: when the last copy of an image goes, its buffer comes back here
// for the next capture instead of being freed.
struct ScreenshotManager::BufferPool {
    explicit BufferPool(size_t warm_limit) : limit(warm_limit) {}
    const size_t limit;
    std::mutex mutex;
    std::unique_ptr<uint8_t[]> spare;
    size_t spare_size = 0;

    std::unique_ptr<uint8_t[]> take(size_t size) {
        std::lock_guard lock(mutex);
        if (spare && spare_size == size) {
            spare_size = 0;
            return std::move(spare);
        }
        return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
    }

    // Keeps the newest buffer for the next grab when it is small enough to be worth it.
    void give_back(uint8_t* data, size_t size) {
        std::unique_ptr<uint8_t[]> owned(data);
        if (size > limit) return;
        std::lock_guard lock(mutex);
        spare = std::move(owned);  // an older spare of another size is freed
        spare_size = size;
    }

    void drop_spare() {
        std::lock_guard lock(mutex);
        spare.reset();
        spare_size = 0;
    }
};

namespace {

struct PooledBuffer {
    std::shared_ptr<ScreenshotManager::BufferPool> pool;
    uint8_t* data;
    size_t size;
};

void return_to_pool(void* info) {
    auto* buffer = static_cast<PooledBuffer*>(info);
    buffer->pool->give_back(buffer->data, buffer->size);
    delete buffer;
}

void end_lease(void* info) {
    delete static_cast<std::shared_ptr<const void>*>(info);
}

}  // namespace

ScreenshotManager::ScreenshotManager(qsizetype max_payload_bytes, size_t warm_grab_bytes)
    : max_payload_bytes_(max_payload_bytes),
      grabber_(std::make_unique<platform::ScreenGrabber>()),
      pool_(std::make_shared<BufferPool>(warm_grab_bytes)) {}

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
    return encoder_.encode(image, 6);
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
    QByteArray png = encoder_.encode(image, 6);
    if (sizes_tried) sizes_tried->push_back(image.size());
    if (png.isEmpty() || png.size() <= max_payload_bytes_) return png;
    QImage current = image;
    for (const QSize& size : reduction_sizes(image.size())) {
        if (stopped()) return {};
        current = lanczos_resize(current, size.width(), size.height());
        QByteArray smaller = encoder_.encode(current, 6);
        if (smaller.isEmpty()) break;  // keep the last PNG made
        png = std::move(smaller);
        if (sizes_tried) sizes_tried->push_back(size);
        if (png.size() <= max_payload_bytes_) break;
    }
    return png;
}

QImage ScreenshotManager::grab() {
    std::lock_guard lock(grab_mutex_);
    std::unique_ptr<uint8_t[]> buffer;
    size_t buffer_size = 0;
    const platform::ScreenGrabber::Storage storage = [&](int, int height, size_t stride) {
        buffer_size = stride * static_cast<size_t>(height);
        buffer = pool_->take(buffer_size);
        return buffer.get();
    };
    platform::ScreenPixels pixels;
    if (!grabber_->grab(storage, pixels)) {
        set_error(grabber_->last_error());
        std::cerr << "[Capture] " << grabber_->last_error() << "\n";
        return {};
    }
    if (!pixels.whole_desktop) std::cerr << "[Capture] " << grabber_->last_error() << "\n";
    set_error({});
    last_grab_bytes_ = pixels.stride * static_cast<size_t>(pixels.height);
    const auto stride = static_cast<qsizetype>(pixels.stride);
    if (pixels.lease) {
        // The grabber's memory, read-only: the image holds the lease for as long as it lives.
        auto* lease = new std::shared_ptr<const void>(std::move(pixels.lease));
        return QImage(pixels.data, pixels.width, pixels.height, stride, QImage::Format_RGB32,
                      end_lease, lease);
    }
    auto* owner = new PooledBuffer{pool_, buffer.release(), buffer_size};
    return QImage(owner->data, pixels.width, pixels.height, stride, QImage::Format_RGB32,
                  return_to_pool, owner);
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
    const QByteArray png = encode(result.image);
    if (png.isEmpty()) return std::nullopt;
    result.png_base64 = png.toBase64();
    return result;
}

void ScreenshotManager::release_buffers() {
    {
        std::lock_guard lock(mutex_);
        encoder_.release();
    }
    // The picture buffer costs little to make again (page faults); the shared memory of the grab
    // costs tens of milliseconds, so a small desktop keeps it.
    pool_->drop_spare();
    std::lock_guard lock(grab_mutex_);
    if (last_grab_bytes_ > pool_->limit) grabber_->release_buffers();
}

void ScreenshotManager::set_error(std::string error) {
    std::lock_guard lock(error_mutex_);
    last_error_ = std::move(error);
}

std::string ScreenshotManager::last_error() const {
    std::lock_guard lock(error_mutex_);
    return last_error_;
}
