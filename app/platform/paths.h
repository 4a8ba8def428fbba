#pragma once
// Environment and well-known folders. Text is UTF-8 on every platform.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The variable's value, or nullopt when it is not set.
std::optional<std::string> env(const std::string& name);
std::filesystem::path home_dir();
std::filesystem::path temp_dir();
// The user's own data folder, not shared between machines: %LOCALAPPDATA% on Windows,
// $XDG_DATA_HOME (~/.local/share by default) on Linux. Programs keep their files in a
// folder of their own under it.
std::filesystem::path user_data_dir();
// Folder that holds the running executable.
std::filesystem::path executable_dir();
// UTF-8 text <-> path, the same on both systems.
std::filesystem::path path_from_utf8(const std::string& text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace platform
