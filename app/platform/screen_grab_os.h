#pragma once
// What screen_grab_common.cpp needs from each system. Inside platform/ only.
#include <string>
#include <vector>

#include "platform/screen_grab.h"

namespace platform::screen_grab_os {

// A rectangle of the virtual desktop, device pixels.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Layout {
    Area desktop;  // every monitor
    Area primary;
    std::vector<Area> monitors;  // each monitor
};

// Opens what the grabs need (the display connection); false and `error` when it cannot.
bool open(ScreenGrabber::Impl& impl, std::string& error);
Layout layout(ScreenGrabber::Impl& impl);
// Grabs `area` into `out`: the grabber's own pixels, or a copy into `storage`.
bool grab_area(ScreenGrabber::Impl& impl, const Area& area, const ScreenGrabber::Storage& storage,
               ScreenPixels& out);
// The system's own word on the last failure (": 5"), or "".
std::string failure_detail();
void release_buffers(ScreenGrabber::Impl& impl);
// Keeps one buffer that no lease holds, for the next grab; gives back the others.
void trim_buffers(ScreenGrabber::Impl& impl);
// True while the pixels of some grab are leased out.
bool pixels_held(const ScreenGrabber::Impl& impl);

}  // namespace platform::screen_grab_os
