#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// The pixels of one grab: 4 bytes per pixel in B, G, R, 0xff order (the usual little-endian
// 0xffRRGGBB words), rows `stride` bytes apart. The memory belongs to whoever handed it out.
struct ScreenPixels {
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    std::uint8_t* data = nullptr;
    int x = 0;  // top-left corner of the grab on the virtual desktop
    int y = 0;
    bool whole_desktop = false;  // false: only the primary monitor could be grabbed
};

// Grabs the whole virtual desktop (every monitor, device pixels) from any thread; no GUI
// toolkit involved. Keeps its display connection and shared-memory segment between grabs, so
// later grabs skip the set-up and the page faults. One grabber serves one thread at a time.
class ScreenGrabber {
  public:
    // Asked once per grab for destination memory of height * stride bytes; may return storage
    // kept from an earlier grab. Returning nullptr makes the grab fail.
    using Storage = std::function<std::uint8_t*(int width, int height, std::size_t stride)>;

    ScreenGrabber();
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // Whole desktop when possible, else the primary monitor. False (with last_error) when
    // nothing could be grabbed.
    bool grab(const Storage& storage, ScreenPixels& out);
    std::string last_error() const;
    // Gives back what is kept between grabs (shared memory, bitmaps); the next grab sets it up
    // again. Not while a grab runs.
    void release_buffers();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
