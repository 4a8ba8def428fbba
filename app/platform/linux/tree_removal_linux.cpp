#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tree_removal.h"
#include "platform/tree_removal_os.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int v = -1) : fd(v) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::vector<std::string> names_in(int dirfd) {
    std::vector<std::string> names;
    const int copy = ::dup(dirfd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0) ::close(copy);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// The entry a descriptor stands for, as a path the kernel resolves to that very entry (an O_PATH
// descriptor allows no fchmod of its own).
std::string self_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Adds `rights` to the owner's bits of the entry `fd` stands for; a link is left alone.
void add_owner_rights(int fd, mode_t rights) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode)) return;
    const mode_t mode = (st.st_mode & 07777) | rights;
    if (::fchmod(fd, mode) != 0 && errno == EBADF) ::chmod(self_path(fd).c_str(), mode);
}

// Unlinks `name` in `dirfd`; on a refusal the folder gets write permission and it is tried once
// more. A folder swapped for a link or a file meanwhile is unlinked as what it now is (unlinking
// never follows a link).
void unlink_entry(int dirfd, const std::string& name, int flags, const fs::path& full,
                  TreeRemoval& report) {
    if (::unlinkat(dirfd, name.c_str(), flags) == 0) return;
    if (errno == ENOTDIR && flags == AT_REMOVEDIR) {
        if (::unlinkat(dirfd, name.c_str(), 0) == 0) return;
    } else if (errno == EACCES || errno == EPERM) {
        add_owner_rights(dirfd, S_IRWXU);
        if (::unlinkat(dirfd, name.c_str(), flags) == 0) return;
    }
    report.failures.emplace_back(full, std::strerror(errno));
}

// The folder `entry` (an O_PATH descriptor) stands for, opened for listing. A folder this user
// may not read gets owner rights first, through the same descriptor: a link swapped in under its
// name meanwhile changes nothing.
int open_folder(int entry, const fs::path& full) {
    const std::string self = self_path(entry);
    int fd = ::open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        tree_removal_moment(RemovalMoment::Widening, full);
        add_owner_rights(entry, S_IRWXU);
        fd = ::open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    return fd;
}

void remove_child(int dirfd, const std::string& name, const fs::path& full, TreeRemoval& report);

void empty_folder(int dirfd, const fs::path& dir, TreeRemoval& report) {
    tree_removal_moment(RemovalMoment::Held, dir);
    for (const std::string& name : names_in(dirfd)) {
        tree_removal_moment(RemovalMoment::Listed, dir / name);
        remove_child(dirfd, name, dir / name, report);
    }
}

// Deletes `name` in `dirfd`: the entry itself is pinned first (never what a link points to); a
// real folder is emptied through its own descriptor, then unlinked by name in its folder.
void remove_child(int dirfd, const std::string& name, const fs::path& full, TreeRemoval& report) {
    Fd entry(::openat(dirfd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (entry.fd < 0 || ::fstat(entry.fd, &st) != 0) {
        if (errno != ENOENT) report.failures.emplace_back(full, std::strerror(errno));
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        unlink_entry(dirfd, name, 0, full, report);
        return;
    }
    Fd folder(open_folder(entry.fd, full));
    if (folder.fd >= 0) {
        add_owner_rights(folder.fd, S_IRWXU);
        empty_folder(folder.fd, full, report);
    }
    unlink_entry(dirfd, name, AT_REMOVEDIR, full, report);
}

}  // namespace

TreeRemoval remove_tree_no_follow(const fs::path& root) {
    TreeRemoval report;
    std::error_code ec;
    const fs::path absolute = fs::absolute(root, ec).lexically_normal();
    fs::path target = absolute;
    if (!target.has_filename()) target = target.parent_path();  // trailing separator
    // Walk down from "/" through descriptors, refusing any link on the way.
    Fd parent(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    fs::path walked = "/";
    const fs::path above = target.parent_path();
    for (const auto& part : above.relative_path()) {
        walked /= part;
        Fd next(::openat(parent.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) {
            report.refused = true;
            report.refusal = (errno == ELOOP || errno == ENOTDIR ? "lien sur le chemin : "
                                                                 : "chemin inaccessible : ") +
                             walked.string();
            return report;
        }
        std::swap(parent.fd, next.fd);
    }
    remove_child(parent.fd, target.filename().string(), target, report);
    return report;
}

}  // namespace platform
