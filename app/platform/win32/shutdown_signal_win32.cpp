/*
 * Runs a single process-wide handler on Ctrl+C, Ctrl+Break or console close. Windows calls it on a
 * separate thread. Later installs are ignored.
 */
#include "platform/shutdown_signal.h"

#include <windows.h>

namespace platform {
namespace {
std::function<void()>* g_handler = nullptr;

BOOL WINAPI on_console_event(DWORD type) {
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
        if (g_handler) (*g_handler)();
        return TRUE;
    }
    return FALSE;
}
}  // namespace

void install_shutdown_handler(std::function<void()> handler) {
    if (g_handler) return;
    g_handler = new std::function<void()>(std::move(handler));  // lives as long as the process
    // Registered last, so the callback finds the handler already set.
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace platform
