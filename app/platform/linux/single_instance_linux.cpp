/*
 * Holds an exclusive flock on a per-session file for as long as the lock object lives. acquire()
 * picks the folder (the caller's, else XDG_RUNTIME_DIR, else a private cache folder), opens the
 * file and retries the lock until the wait is over. Success moves the Handle into the returned
 * object, whose destruction closes the descriptor. The file stays on disk: the kernel lock counts,
 * not the file's presence, so a crash leaves no stale lock.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/paths.h"
#include "platform/session_scope.h"

namespace platform {

struct SingleInstanceLock::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);  // closing releases the flock
    }
};

namespace {

// Without a session runtime folder: a folder of this user's alone in the home's cache, never the
// shared temporary folder, where another user could make the lock file first and hold it.
bool private_lock_dir(std::filesystem::path& dir, std::string* error) {
    const auto cache = env("XDG_CACHE_HOME");
    const std::filesystem::path base =
        cache && !cache->empty() && path_from_utf8(*cache).is_absolute() ? path_from_utf8(*cache)
                                                                         : home_dir() / ".cache";
    dir = base / "Velorin2";
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    // EEXIST is accepted because the checks below judge whatever already stands there.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "verrou " + path_to_utf8(dir) + " : " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat, not stat: a symbolic link is seen as a link and refused, instead of being judged by
    // its target.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        if (error) *error = "verrou " + path_to_utf8(dir) + " : dossier d’un autre utilisateur";
        return false;
    }
    // An existing 0755 folder gives 0755 & 077 = 055 and is narrowed to 0700; 0700 gives 0 and is
    // left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        if (error) *error = "verrou " + path_to_utf8(dir) + " : " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(std::unique_ptr<Handle> handle)
    : handle_(std::move(handle)) {}
SingleInstanceLock::~SingleInstanceLock() = default;

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::acquire(
    std::chrono::milliseconds wait, const std::filesystem::path& lock_dir, std::string* error,
    bool* held_elsewhere) {
    if (held_elsewhere) *held_elsewhere = false;
    std::filesystem::path dir = lock_dir;
    if (dir.empty()) {
        const auto runtime = env("XDG_RUNTIME_DIR");
        if (runtime && !runtime->empty())
            dir = path_from_utf8(*runtime);
        else if (!private_lock_dir(dir, error))
            return nullptr;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The runtime folder is the user's, shared by all their sessions: one lock per session.
    const std::filesystem::path file = dir / ("Velorin2-" + session_key() + ".lock");
    auto handle = std::make_unique<Handle>();
    // O_CLOEXEC keeps the descriptor out of programs started by exec, which could otherwise hold
    // the flock after this process ends.
    handle->fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (handle->fd < 0) {
        if (error) *error = "verrou " + path_to_utf8(file) + " : " + std::strerror(errno);
        return nullptr;
    }
    // Each try comes before the deadline check, so a zero wait still makes one attempt; 250 ms
    // gives tries near 0, 100, 200 and 300 ms.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(handle->fd, LOCK_EX | LOCK_NB) == 0)
            return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(std::move(handle)));
        if (errno != EWOULDBLOCK && errno != EINTR) {
            if (error) *error = "verrou " + path_to_utf8(file) + " : " + std::strerror(errno);
            return nullptr;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (held_elsewhere) *held_elsewhere = true;
    if (error) *error = "une autre instance est en cours d’exécution";
    return nullptr;
}

}  // namespace platform
