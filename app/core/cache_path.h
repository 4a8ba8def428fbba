#pragma once
// Paths that come with a record (the about record's `logo_local_path`) are used only inside the
// program's own cache folder: a path that names a share (\\host\share) would make Windows connect
// to that host with the user's credentials, and one that climbs out (.., a link) would read any
// file the user may read.
#include <filesystem>
#include <optional>
#include <string>

namespace cache_path {

// True when `recorded` is an absolute path strictly below `folder` with no ".." step. Looks at the
// text only: safe on the GUI thread, touches no disk and no network.
bool lexically_inside(const std::filesystem::path& folder, const std::string& recorded);

// The regular file that `recorded` names when it lies inside `folder` (lexically_inside) and no
// link or junction stands between the folder and the file; nullopt otherwise. Touches the disk
// below `folder` only: call it on a worker.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& folder,
                                             const std::string& recorded);

}  // namespace cache_path
