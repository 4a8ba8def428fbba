#pragma once
// Shell shortcuts (".lnk"): the targets of the shortcuts in a few folders, read through the
// shell's COM automation. Elsewhere the automation is unavailable.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ShortcutEntry {
    std::filesystem::path file;
    std::string target;  // "" when the shortcut has none
    std::string error;   // why this one could not be read ("" when it was)
};

struct ShortcutScan {
    bool available = false;  // false: COM automation unavailable or the scan failed as a whole
    std::string error;
    std::vector<ShortcutEntry> entries;  // folders in the given order, ".lnk" in any case
};

// Reads every ".lnk" entry of each existing folder. Runs in its own COM apartment.
ShortcutScan scan_shortcut_targets(const std::vector<std::filesystem::path>& folders);

}  // namespace platform
