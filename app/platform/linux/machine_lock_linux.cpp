/*
 * Holds a lock file open under an exclusive flock for as long as the MachineLock object lives.
 * acquire() opens the file, waits for the lock up to the given time, then hands the descriptor to
 * the new object, whose destruction closes it.
 */
#include "platform/machine_lock.h"

#include <sys/file.h>
#include <unistd.h>

#include "platform/linux/shared_lock_file.h"
#include "platform/session_scope.h"

namespace platform {

struct MachineLock::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);  // closing releases the flock
    }
};

MachineLock::MachineLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
MachineLock::~MachineLock() = default;

std::unique_ptr<MachineLock> MachineLock::acquire(std::chrono::milliseconds wait,
                                                  std::string* error, bool* held_elsewhere) {
    if (held_elsewhere) *held_elsewhere = false;
    std::string why;
    auto handle = std::make_unique<Handle>();
    // A descriptor of its own: flock() also keeps two threads of one process apart.
    handle->fd =
        linux_lock::open_shared_lock_file(machine_lock_dir(), "Velorin2.machine.lock", why);
    bool busy = false;
    // On failure the Handle leaves scope and closes any opened descriptor.
    if (handle->fd >= 0 && linux_lock::lock_within(handle->fd, LOCK_EX, wait.count(), busy, why))
        return std::unique_ptr<MachineLock>(new MachineLock(std::move(handle)));
    if (busy) why = "tenu par une autre session";
    // Stays false when the file could not be opened, so callers can tell that from a busy lock.
    if (held_elsewhere) *held_elsewhere = busy;
    if (error) *error = why;
    return nullptr;
}

}  // namespace platform
