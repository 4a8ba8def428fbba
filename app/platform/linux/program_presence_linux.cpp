#include "platform/program_presence.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/linux/shared_lock_file.h"
#include "platform/session_scope.h"

namespace platform {

namespace {

// An installer of another session holds the file alone for a moment: a starting program waits
// that long for it.
constexpr long SHARED_WAIT_MS = 5000;

std::mutex g_mutex;
int g_fd = -1;  // kept open until the process ends: the mark goes with it

}  // namespace

bool announce_running_program(std::string* error) {
    std::lock_guard lock(g_mutex);
    if (g_fd >= 0) return true;
    std::string why;
    const int fd =
        linux_lock::open_shared_lock_file(machine_lock_dir(), "Velorin2.running.lock", why);
    bool busy = false;
    if (fd >= 0 && linux_lock::lock_within(fd, LOCK_SH, SHARED_WAIT_MS, busy, why)) {
        g_fd = fd;
        return true;
    }
    if (fd >= 0) ::close(fd);
    if (error) *error = busy ? "marque de présence : un installateur tient le verrou" : why;
    return false;
}

std::optional<bool> other_programs_running(std::string* error) {
    std::lock_guard lock(g_mutex);
    if (g_fd < 0) {
        if (error) *error = "ce programme n’a pas pu marquer sa présence";
        return std::nullopt;
    }
    // Our own mark steps aside while we look: then only another program's mark stops an
    // exclusive lock. Nobody else asks meanwhile: the caller holds the machine lock.
    ::flock(g_fd, LOCK_UN);
    const bool alone = ::flock(g_fd, LOCK_EX | LOCK_NB) == 0;
    const int saved = errno;
    bool busy = false;
    std::string why;
    const bool marked_again = linux_lock::lock_within(g_fd, LOCK_SH, SHARED_WAIT_MS, busy, why);
    if (!marked_again) {
        ::close(g_fd);
        g_fd = -1;
    }
    if (alone) return false;
    if (saved == EWOULDBLOCK) return true;
    if (error) *error = std::strerror(saved);
    return std::nullopt;
}

}  // namespace platform
