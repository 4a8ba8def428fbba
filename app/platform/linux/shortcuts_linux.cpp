// No shell shortcuts here.
#include "platform/shortcuts.h"

namespace platform {

ShortcutScan scan_shortcut_targets(const std::vector<std::filesystem::path>&) {
    ShortcutScan scan;
    scan.error = "automatisation COM indisponible sur ce système";
    return scan;
}

}  // namespace platform
