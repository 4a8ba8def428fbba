// The policy file and its watch: inotify on the file's folder (the file may be replaced by a
// rename), or a look every two seconds while the folder does not exist or inotify is not
// available.
#include "platform/policy_store.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/policy_store_os.h"

namespace platform::policy_store {

namespace fs = std::filesystem;

Reading read(const Where& where) {
    Reading reading;
    const int fd = ::open(where.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) reading.file_error = std::strerror(errno);
        return reading;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reading.file_error = "not a regular file";
        ::close(fd);
        return reading;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reading.file_error = std::strerror(errno);
            break;
        }
        if (n == 0) break;
        if (text.size() + static_cast<std::size_t>(n) > MAX_FILE_BYTES) {
            reading.file_error = "file too large";
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (reading.file_error.empty()) reading.file_text = std::move(text);
    return reading;
}

struct WatchState {
    int wake = -1;  // eventfd: the destructor's stop
};

namespace {

// True when an event concerns the file; the watch is dropped when the folder went.
bool drain(int in, const std::string& name, int& watch) {
    alignas(inotify_event) char buffer[4096];
    bool concerns = false;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                concerns = true;
                if (watch >= 0) ::inotify_rm_watch(in, watch);
                watch = -1;
            } else if (event->len > 0 && name == event->name) {
                concerns = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return concerns;
}

// What tells one state of the file from another without reading it.
struct Signature {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Signature&) const = default;
};

Signature signature_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

namespace policy_store_os {

std::unique_ptr<WatchState, void (*)(WatchState*)> prepare() {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return {nullptr, nullptr};
    return {new WatchState{wake}, [](WatchState* state) {
                ::close(state->wake);
                delete state;
            }};
}

void wake(WatchState& state) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state.wake, &one, sizeof one);
}

void run(Watcher::Impl& impl) {
    const fs::path file(impl.where.file);
    const std::string folder = file.parent_path().string();
    const std::string name = file.filename().string();
    // No inotify left (a per-user limit) or no folder yet: the file is looked at every 2 s.
    const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int watch = -1;
    Signature last = signature_of(impl.where.file);
    impl.watching = true;
    for (;;) {
        if (in >= 0 && watch < 0)
            watch = ::inotify_add_watch(in, folder.c_str(),
                                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                            IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
        pollfd fds[2] = {{impl.os->wake, POLLIN, 0}, {in, POLLIN, 0}};
        const int ready = ::poll(fds, in >= 0 ? 2 : 1, watch < 0 ? 2000 : -1);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) break;
        bool concerns = in >= 0 && (fds[1].revents & POLLIN) && drain(in, name, watch);
        const Signature now = signature_of(impl.where.file);
        concerns = concerns || !(now == last);
        last = now;
        if (concerns) impl.changed();
    }
    if (in >= 0) ::close(in);
}

}  // namespace policy_store_os

}  // namespace platform::policy_store
