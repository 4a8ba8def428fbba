#pragma once
// Whole-tree deletion that never leaves the tree: a symbolic link or junction met on the way is
// deleted itself, never followed, and no folder can be swapped for one while its entries are
// deleted. Both systems work from open folders: every entry is opened relative to its folder's
// handle or descriptor, never by a path; Windows also holds every folder open, without delete
// sharing, from the drive down to the entry being deleted.
#include <filesystem>
#include <functional>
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

// Moments of the walk at which another user could swap an entry for a link; tests act there.
enum class RemovalMoment {
    Listed,    // `path` was listed in its folder and is about to be opened
    Held,      // the folder `path` is open, its entries not yet listed
    Widening,  // `path` is about to be given more rights so that it can be opened
};
using RemovalProbe = std::function<void(RemovalMoment, const std::filesystem::path&)>;
// Called at each moment until reset with nullptr.
void set_tree_removal_probe_for_tests(RemovalProbe probe);

}  // namespace platform
