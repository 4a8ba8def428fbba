#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// One monitor's area inside a grab, in the grab's pixels.
struct MonitorArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The pixels of one grab: 4 bytes per pixel in B, G, R, X order (little-endian 0xXXRRGGBB
// words; X is 0xff when the grabber wrote into the caller's storage, any value otherwise), rows
// `stride` bytes apart.
struct ScreenPixels {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    const std::uint8_t* data = nullptr;
    // Set when `data` is the grabber's own memory, handed out without a copy: it stays valid,
    // and no later grab writes into it, until the last copy of the lease is gone. Empty when
    // the pixels went into the caller's storage.
    std::shared_ptr<const void> lease;
    int x = 0;  // top-left corner of the grab on the virtual desktop
    int y = 0;
    bool whole_desktop = false;  // false: only the primary monitor could be grabbed
    // The monitors the grab holds, in the system's order, clipped to it; empty when unknown.
    std::vector<MonitorArea> monitors;
};

// Grabs the whole virtual desktop (every monitor, device pixels) from any thread; no GUI
// toolkit involved. Keeps its display connection and shared-memory segment between grabs, so
// later grabs skip the set-up and the page faults. One grabber serves one thread at a time.
class ScreenGrabber {
  public:
    // Asked for destination memory of height * stride bytes when the pixels must be copied;
    // may return storage kept from an earlier grab. Returning nullptr makes the grab fail.
    using Storage = std::function<std::uint8_t*(int width, int height, std::size_t stride)>;

    ScreenGrabber();
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // Whole desktop when possible, else the primary monitor; only the primary monitor when
    // `primary_only`. False (with last_error) when nothing could be grabbed.
    bool grab(const Storage& storage, ScreenPixels& out, bool primary_only = false);
    std::string last_error() const;
    // Gives back what is kept between grabs (shared memory, bitmaps); the next grab sets it up
    // again. Not while a grab runs.
    void release_buffers();
    // Keeps one buffer nobody holds (where a grab goes next without setting up anew) and gives
    // back the rest. Not while a grab runs.
    void trim_buffers();
    // True while a window (or anyone) still holds the pixels of a grab.
    bool pixels_held() const;

    struct Impl;

  private:
    void set_error(std::string error);

    std::unique_ptr<Impl> impl_;
    mutable std::mutex error_mutex_;  // last_error() may be asked from another thread
    std::string error_;
};

}  // namespace platform
