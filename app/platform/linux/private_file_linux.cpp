/*
 * Creates a file if needed and makes sure it is a regular one, owned by the effective user, with
 * mode 0600. Existing content is kept, since the open does not truncate.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool make_private_file(const std::filesystem::path& file, std::string& error) {
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = file.string() + " : " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (!ok) error = file.string() + " : propriétaire inattendu";
    // Needed for a file that already existed, for instance at 0644, because open() applies its
    // mode only on creation.
    if (ok && (st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
        error = file.string() + " : " + std::strerror(errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

}  // namespace platform
