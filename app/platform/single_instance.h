#pragma once
// One running program per login session: a user with two sessions (two displays, a console and a
// remote one) runs two. Linux: an flock()ed file named after the session (platform/session_scope.h)
// in the runtime folder (or a private folder without one); Windows: the named mutex
// "Local\Velorin2.SingleInstance" of the session. The lock goes with its owner:
// an ended or crashed process never leaves it held.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace platform {

class SingleInstanceLock {
  public:
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes the lock, waiting up to `wait` for a previous owner (a restarting program) to let it
    // go. Null when another process still holds it then (`held_elsewhere` true), or when the
    // lock cannot be made at all (`error` says why).
    // `lock_dir` (Linux only): empty means $XDG_RUNTIME_DIR, else a folder of this user's alone
    // (mode 0700) in the home's cache, "$XDG_CACHE_HOME/Velorin2" or "~/.cache/Velorin2".
    static std::unique_ptr<SingleInstanceLock> acquire(std::chrono::milliseconds wait,
                                                       const std::filesystem::path& lock_dir,
                                                       std::string* error = nullptr,
                                                       bool* held_elsewhere = nullptr);

  private:
    struct Handle;
    explicit SingleInstanceLock(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace platform
