#include "platform/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

void add_owner_rights(int dirfd, const char* name, mode_t rights) {
    struct stat st {};
    if (name ? ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) : ::fstat(dirfd, &st)) return;
    if (S_ISLNK(st.st_mode)) return;
    if (name)
        ::fchmodat(dirfd, name, (st.st_mode & 07777) | rights, 0);
    else
        ::fchmod(dirfd, (st.st_mode & 07777) | rights);
}

// Unlinks `name` in `dirfd`; on a refusal the folder (and the entry) get write permission and
// it is tried once more.
void unlink_entry(int dirfd, const std::string& name, int flags, const fs::path& full,
                  TreeRemoval& report) {
    if (::unlinkat(dirfd, name.c_str(), flags) == 0) return;
    if (errno == EACCES || errno == EPERM) {
        add_owner_rights(dirfd, nullptr, S_IRWXU);
        if (::unlinkat(dirfd, name.c_str(), flags) == 0) return;
    }
    report.failures.emplace_back(full, std::strerror(errno));
}

void empty_folder(int dirfd, const fs::path& dir, TreeRemoval& report) {
    for (const std::string& name : names_in(dirfd)) {
        const fs::path full = dir / name;
        struct stat st {};
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            unlink_entry(dirfd, name, 0, full, report);
            continue;
        }
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Fd sub(::openat(dirfd, name.c_str(), flags));
        if (sub.fd < 0 && errno == EACCES) {
            add_owner_rights(dirfd, name.c_str(), S_IRWXU);
            sub.fd = ::openat(dirfd, name.c_str(), flags);
        }
        if (sub.fd >= 0) {
            add_owner_rights(sub.fd, nullptr, S_IRWXU);
            empty_folder(sub.fd, full, report);
        }
        unlink_entry(dirfd, name, AT_REMOVEDIR, full, report);
    }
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
    const std::string name = target.filename().string();
    struct stat st {};
    if (::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return report;
    if (S_ISDIR(st.st_mode)) {
        Fd dir(::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.fd >= 0) {
            add_owner_rights(dir.fd, nullptr, S_IRWXU);
            empty_folder(dir.fd, target, report);
        }
        unlink_entry(parent.fd, name, AT_REMOVEDIR, target, report);
    } else {
        unlink_entry(parent.fd, name, 0, target, report);
    }
    return report;
}

}  // namespace platform
