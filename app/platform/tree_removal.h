#pragma once
// Whole-tree deletion that never leaves the tree: a symbolic link or junction met on the way is
// deleted itself, never followed, and no folder can be swapped for one while its entries are
// deleted (Linux works from open folder descriptors; Windows holds every folder open, without
// delete sharing, from the drive down to the entry being deleted).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct TreeRemoval {
    // A folder above `root` is a link or junction: nothing was deleted.
    bool refused = false;
    std::string refusal;
    // Entries that stayed, with the reason (after the read-only retry).
    std::vector<std::pair<std::filesystem::path, std::string>> failures;
};

// Deletes `root` (a folder, a file or a link) and everything below it. A read-only entry, or one
// in a read-only folder, is made writable and tried once more.
TreeRemoval remove_tree_no_follow(const std::filesystem::path& root);

}  // namespace platform
