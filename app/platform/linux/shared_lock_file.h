#pragma once
// A lock file that every user of the machine opens, in a folder they all share. Made so that no
// user can turn it against another: the folder must be root's or ours, and sticky when others
// may write in it; a link or anything but a plain file in the file's place is refused; the file
// is opened for reading only, so whoever made it, nothing is ever written through it.
// Inside platform/linux only.
#include <filesystem>
#include <string>

namespace platform::linux_lock {

// An open descriptor on `dir`/`name` (created readable by all when missing), or -1 and `error`.
int open_shared_lock_file(const std::filesystem::path& dir, const std::string& name,
                          std::string& error);

// flock() with `operation` (LOCK_SH or LOCK_EX), retried until `wait_ms` has passed. True when
// taken; false with `busy` set when another holder kept it, or false with `error`.
bool lock_within(int fd, int operation, long wait_ms, bool& busy, std::string& error);

}  // namespace platform::linux_lock
