#include "platform/linux/shared_lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/paths.h"

namespace platform::linux_lock {

namespace {

std::string reason(const std::filesystem::path& path, const std::string& why) {
    return "verrou " + path_to_utf8(path) + " : " + why;
}

// Root's or ours; when others may write in it, sticky, so that nobody can swap our file.
bool folder_is_safe(int dir_fd) {
    struct stat st {};
    if (::fstat(dir_fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

int open_shared_lock_file(const std::filesystem::path& dir, const std::string& name,
                          std::string& error) {
    const std::filesystem::path path = dir / name;
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        error = reason(dir, std::strerror(errno));
        return -1;
    }
    if (!folder_is_safe(dir_fd)) {
        ::close(dir_fd);
        error = reason(dir, "dossier partagé non protégé");
        return -1;
    }
    // Made anew, or else opened as it is: O_CREAT on another user's file in a sticky folder is
    // refused by the kernel's protection of such folders, and never needed.
    int fd =
        ::openat(dir_fd, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::fchmod(fd, 0644);  // readable by every user, whatever the umask
    } else if (errno == EEXIST) {
        fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    const int saved = errno;
    ::close(dir_fd);
    if (fd < 0) {
        error = reason(path, saved == ELOOP ? "lien refusé" : std::strerror(saved));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        error = reason(path, "pas un fichier ordinaire");
        return -1;
    }
    return fd;
}

bool lock_within(int fd, int operation, long wait_ms, bool& busy, std::string& error) {
    busy = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = std::strerror(errno);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    busy = true;
    return false;
}

}  // namespace platform::linux_lock
