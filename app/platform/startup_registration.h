#pragma once
// Start of the program when the user logs in. Windows: the value "Velorin2" under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run. Linux: an XDG autostart entry
// "Velorin2.desktop" in $XDG_CONFIG_HOME/autostart (~/.config/autostart by default).
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Full path of the running program.
std::filesystem::path current_executable();

// Registers `executable` (enabled) or removes the registration (a missing one is not an error).
// Empty text on success, else the reason.
std::string set_run_at_login(bool enabled, const std::filesystem::path& executable);

// The registered command line, or nullopt when none is registered.
std::optional<std::string> run_at_login_command();

}  // namespace platform
