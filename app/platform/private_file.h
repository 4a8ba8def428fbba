#pragma once
// Files for the user alone: the diagnostic logs, which name the workstation and its client.
#include <filesystem>
#include <string>

namespace platform {

// Creates `file` when missing (its folder must exist) so that only the user may read it, and
// narrows an existing file of the user's to that (Linux: mode 0600; a link in its place is
// refused). Windows: the user's local data folder keeps its files private already. False with
// `error` set (French) otherwise.
bool make_private_file(const std::filesystem::path& file, std::string& error);

}  // namespace platform
