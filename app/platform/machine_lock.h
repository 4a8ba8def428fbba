#pragma once
// The one lock of the whole machine, for work that must run once for every session and every
// user: an update's download, check and install, the legacy removal. Windows: the mutex
// "Global\Velorin2.MachineWork", open to every signed-in user; Linux: flock() on
// "Velorin2.machine.lock" in the machine's shared lock folder (platform/session_scope.h). Like
// the single-instance lock it goes with its owner: a crashed process never leaves it held.
#include <chrono>
#include <memory>
#include <string>

namespace platform {

class MachineLock {
  public:
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    // Takes the lock, waiting up to `wait`. Null when another process of any session kept it
    // meanwhile (`held_elsewhere` true; another thread of this process counts too), or when the
    // lock cannot be made (`error` says why). Windows: let it go on the thread that took it.
    static std::unique_ptr<MachineLock> acquire(std::chrono::milliseconds wait,
                                                std::string* error = nullptr,
                                                bool* held_elsewhere = nullptr);

  private:
    struct Handle;
    explicit MachineLock(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace platform
