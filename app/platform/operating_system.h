#pragma once
// Which operating system the program runs on, for the few choices that depend on it.

namespace platform {

// "Windows" or "Linux": the name the update request's User-Agent carries.
const char* os_name();
// True on Windows, where the legacy product's processes, uninstaller, attributes and shortcuts
// exist to be handled.
bool is_windows();

}  // namespace platform
