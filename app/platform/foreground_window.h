#pragma once
// Giving a window of this process the foreground and the keyboard focus. The trigger key reaches
// the program through its keyboard hook, so the program is the process that received the last
// input event: the system lets it take the foreground then, without stealing it from anyone.
#include <cstdint>

namespace platform {

// Brings the top-level window `native_window` (HWND on Windows, X window id on Linux) to the
// foreground. Returns false when the system refused; the window then asks for the user's
// attention instead (its task bar button flashes) and keeps its place.
bool bring_to_foreground(std::uintptr_t native_window);

}  // namespace platform
