/*
 * Prepares an owner-only folder and keeps one file open from its creation until it is started.
 * Within HeldFile the order is create(), write(), seal(), then launch(); reading goes through the
 * same descriptor. Because the steps after creation use the descriptor and not the path, renaming
 * or replacing the path does not change which file is read or run. The path is used again only as
 * the program's visible name, in messages and for deletion.
 */
#include "platform/private_download.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/paths.h"
#include "platform/private_download_os.h"

extern char** environ;

namespace platform {

namespace fs = std::filesystem;

namespace {

std::string errno_text(const std::string& what) {
    return what + " : " + std::strerror(errno);
}

}  // namespace

struct HeldFile::Impl {
    int fd = -1;
    void close() {
        if (fd >= 0) ::close(fd);
        // Resetting to -1 makes a second close() harmless; otherwise it could close an unrelated
        // file that had since received the same number.
        fd = -1;
    }
};

namespace private_download_os {

fs::path application_folder(std::string&) {
    const auto cache = env("XDG_CACHE_HOME");
    // A relative value would depend on the current folder, so it is ignored like an empty one.
    // With /var/c the result is /var/c/velorin2.
    return (cache && !cache->empty() && fs::path(*cache).is_absolute())
               ? fs::path(*cache) / "velorin2"
               : home_dir() / ".cache" / "velorin2";
}

bool privacy_ready(std::string&) {
    return true;
}

// Mode 0700, owner checked through the opened folder.
bool make_private(const fs::path& dir, std::string& error) {
    // Only the last folder is created, so its parent must exist. An existing entry is accepted
    // here and judged below once opened.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errno_text("dossier " + dir.string());
        return false;
    }
    // O_NOFOLLOW and O_DIRECTORY make this fail when the last part is a link or not a folder.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno_text("dossier " + dir.string());
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
    if (!ok) error = "dossier " + dir.string() + " : propriétaire inattendu";
    // The mask also covers the setuid, setgid and sticky bits. A folder found at 0755 is brought
    // back to 0700 through the descriptor already checked.
    if (ok && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        error = errno_text("dossier " + dir.string());
        ok = false;
    }
    ::close(fd);
    return ok;
}

}  // namespace private_download_os

HeldFile::HeldFile() : impl_(std::make_unique<Impl>()) {}

// Closes the descriptor but leaves the file on disk; discard() is what deletes it.
HeldFile::~HeldFile() {
    impl_->close();
}

bool HeldFile::create(const fs::path& path, std::string& error) {
    impl_->close();
    path_ = path;
    // unlink never follows a link: a planted one goes, its target stays.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = errno_text("suppression de " + path.string());
        return false;
    }
    // O_EXCL makes this fail if anything reappeared under the name since the unlink, so the
    // descriptor always refers to a newly made file.
    impl_->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (impl_->fd < 0) {
        error = errno_text("écriture impossible : " + path.string());
        return false;
    }
    return true;
}

// A single write may take only part of the data, so it loops until nothing is left. After a false
// return, part of the block may already be in the file.
bool HeldFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(impl_->fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool HeldFile::seal(std::string& error) {
    // Read-only for everyone, then a read-only descriptor of the very same file (reopened through
    // the descriptor, never through the path): a program cannot start while a writer holds it.
    const std::string self = "/proc/self/fd/" + std::to_string(impl_->fd);
    const int ro = ::fchmod(impl_->fd, 0500) == 0 ? ::open(self.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (ro < 0) {
        error = errno_text("installateur " + path_.string());
        return false;
    }
    // The writing descriptor must go before launch(), since Linux refuses to execute a file that
    // is open for writing.
    impl_->close();
    impl_->fd = ro;
    return true;
}

// Leaves the file position alone. It may return fewer bytes than asked, 0 at the end of the file
// and -1 on failure.
std::int64_t HeldFile::read_at(std::uint64_t offset, char* data, std::size_t size) const {
    ssize_t n;
    do {
        n = ::pread(impl_->fd, data, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

std::uint64_t HeldFile::size() const {
    struct stat st {};
    return ::fstat(impl_->fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The descriptor is lent: this object still closes it, and seal() replaces it with another number.
std::intptr_t HeldFile::native() const {
    return impl_->fd;
}

LaunchResult HeldFile::launch(const std::vector<std::string>& args,
                              const fs::path& working_dir) const {
    LaunchResult result;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // dup2 onto itself keeps the descriptor open across exec: a script's interpreter reads the
    // script through it as well.
    posix_spawn_file_actions_adddup2(&actions, impl_->fd, impl_->fd);
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    // The child resolves this path in its own process, where the descriptor has the same number.
    // argv[0] still shows the real path.
    const std::string program = "/proc/self/fd/" + std::to_string(impl_->fd);
    std::vector<std::string> argv_s{path_.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.error = path_.string() + " : " + std::strerror(rc);
        return result;
    }
    // Success means started, not finished; this thread only collects the exit status so that no
    // zombie remains.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    result.ok = true;
    return result;
}

void HeldFile::discard() {
    impl_->close();
    if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace platform
