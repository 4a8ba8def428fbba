/*
 * Turns a recorded path into the steps below a given folder and refuses one that does not stay
 * inside it. Both public functions rest on relative_below(), which works on text alone; resolve()
 * then walks the steps on disk.
 */
#include "core/cache_path.h"

#include <system_error>

#include "core/json_fields.h"
#include "platform/file_attributes.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace cache_path {
namespace {

// The steps from `folder` down to `recorded`, or nothing when it is not strictly below it.
std::optional<fs::path> relative_below(const fs::path& folder, const std::string& recorded) {
    const std::string text = json_fields::trim(recorded);
    if (text.empty() || folder.empty()) return std::nullopt;
    const fs::path path = platform::path_from_utf8(text);
    if (!path.is_absolute()) return std::nullopt;
    // Checked before normalising, which would fold steps such as a/../b away.
    for (const fs::path& step : path)
        if (step == "..") return std::nullopt;
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    // With the folder C:/cache, C:/cache/logos/a.png gives logos/a.png, while C:/cache2/a.png
    // gives ../cache2/a.png and is refused.
    if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
    return relative;
}

}  // namespace

bool lexically_inside(const fs::path& folder, const std::string& recorded) {
    return relative_below(folder, recorded).has_value();
}

std::optional<fs::path> resolve(const fs::path& folder, const std::string& recorded) {
    const std::optional<fs::path> relative = relative_below(folder, recorded);
    if (!relative) return std::nullopt;
    fs::path path = folder;
    for (const fs::path& step : *relative) {
        path /= step;
        // Each step is tested before the next is added, so no link below the folder is followed on
        // the way down.
        if (platform::is_link_like(path)) return std::nullopt;
    }
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
    return path;
}

}  // namespace cache_path
