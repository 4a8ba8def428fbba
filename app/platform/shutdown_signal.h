#pragma once
// Orderly end on a termination request from the system (SIGTERM/SIGINT, console close).
#include <functional>

namespace platform {

// `handler` runs on a background thread of its own, once per request; it should only post
// the quit to the UI thread.
void install_shutdown_handler(std::function<void()> handler);

}  // namespace platform
