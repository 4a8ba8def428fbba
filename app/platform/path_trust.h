#pragma once
// Whether a file or folder in a place that every local user may write to (the legacy product's
// folders at the root of the system drive) can be trusted to read or to run: it belongs to the
// administrators, the system, the installer service or the current user, nobody else may change
// it, and no link or junction stands anywhere on its path.
#include <filesystem>
#include <string>

namespace platform {

struct PathTrust {
    bool trusted = false;
    std::string reason;  // French, for the migration log, when not trusted
};

// `path` must exist; a missing path is not trusted ("absent").
PathTrust check_path_trust(const std::filesystem::path& path);
// Only the links: no symbolic link or junction on the existing part of `path` (a folder about to
// be written to, which may not exist yet).
PathTrust check_no_link_on_path(const std::filesystem::path& path);

}  // namespace platform
