// The grab's policy, the same on both systems: the whole desktop, else the primary monitor.
#include <vector>

#include "platform/desktop_layout.h"
#include "platform/screen_grab.h"
#include "platform/screen_grab_os.h"

namespace platform {

using desktop_layout::monitors_in;

bool ScreenGrabber::grab(const Storage& storage, ScreenPixels& out, bool primary_only) {
    std::string error;
    // Runs before each grab; on failure this function returns before it touches `out`.
    if (!screen_grab_os::open(*impl_, error)) {
        set_error(error);
        return false;
    }
    const screen_grab_os::Layout layout = screen_grab_os::layout(*impl_);
    // A failed attempt on the whole desktop falls through to the primary monitor, so `storage`
    // must be ready to be asked again with another size.
    if (!primary_only && screen_grab_os::grab_area(*impl_, layout.desktop, storage, out)) {
        out.whole_desktop = true;
        out.monitors = monitors_in(layout.desktop, layout.monitors);
        set_error({});
        return true;
    }
    if (screen_grab_os::grab_area(*impl_, layout.primary, storage, out)) {
        out.whole_desktop = false;
        out.monitors = monitors_in(layout.primary, {layout.primary});
        // The fallback returns true and still leaves a message, so callers must judge success by
        // the return value and not by an empty last_error().
        set_error(primary_only ? std::string()
                               : std::string("whole desktop not grabbed: primary monitor only"));
        return true;
    }
    set_error("screen grab failed" + screen_grab_os::failure_detail());
    return false;
}

void ScreenGrabber::release_buffers() {
    screen_grab_os::release_buffers(*impl_);
}

void ScreenGrabber::trim_buffers() {
    screen_grab_os::trim_buffers(*impl_);
}

bool ScreenGrabber::pixels_held() const {
    return screen_grab_os::pixels_held(*impl_);
}

std::string ScreenGrabber::last_error() const {
    std::lock_guard lock(error_mutex_);
    return error_;
}

// The mutex is held only while the text is replaced, so last_error() on another thread does not
// wait for a whole grab.
void ScreenGrabber::set_error(std::string error) {
    std::lock_guard lock(error_mutex_);
    error_ = std::move(error);
}

}  // namespace platform
