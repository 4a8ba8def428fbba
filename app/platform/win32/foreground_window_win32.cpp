#include "platform/foreground_window.h"

#include <windows.h>

namespace platform {

bool bring_to_foreground(std::uintptr_t native_window) {
    HWND window = reinterpret_cast<HWND>(native_window);
    if (!window || !IsWindow(window)) return false;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    if (GetForegroundWindow() == window) return true;
    // Allowed while this process received the last input event (the trigger key went through
    // its keyboard hook) and the foreground lock does not hold it back. No input queues are
    // attached and no key is faked: when the system refuses, the user is asked to come.
    if (SetForegroundWindow(window)) {
        SetFocus(window);
        return true;
    }
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = window;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
    return false;
}

}  // namespace platform
