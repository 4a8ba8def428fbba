#include "platform/foreground_window.h"

namespace platform {

// The toolkit's activation request (_NET_ACTIVE_WINDOW from an application, with the time of
// the key) is what the window manager honours; nothing more may be forced on X11.
bool bring_to_foreground(std::uintptr_t native_window) {
    return native_window != 0;
}

}  // namespace platform
