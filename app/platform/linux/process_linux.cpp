/*
 * Starts other programs with posix_spawnp, in two ways. run_process() waits for the end under a
 * time limit, optionally collecting output, and then kills what remains of the child's process
 * group. launch_detached() returns once the program has started and leaves a thread to collect its
 * exit status. Both give the child /dev/null as input and keep their argument strings alive until
 * the spawn call returns.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Owns the spawn attributes and file actions so every exit path releases them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    // A copy would make two destructors destroy the same spawn objects.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The inherited environment with `extra` added or replaced, as "NAME=value" strings.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
    // The map holds the latest value and `order` the first appearance of each name. PATH=/a,
    // LANG=C with an extra PATH=/b gives PATH=/b, LANG=C, without a duplicate.
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        if (!vars.count(name)) order.push_back(name);
        // An entry with no "=" is kept under its whole text with an empty value, so it comes out
        // as "NAME=".
        vars[name] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [name, value] : extra) {
        if (!vars.count(name)) order.push_back(name);
        vars[name] = value;
    }
    std::vector<std::string> out;
    for (const auto& name : order) out.push_back(name + "=" + vars[name]);
    return out;
}

// The pointers lead into the strings of `items`, which must stay alive and unchanged while the
// array is in use. The closing null is how the spawn call finds the end.
std::vector<char*> c_array(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& s : items) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// An exit with 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137, as shells report it.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is available on `fd` into `out`; false at end of stream.
bool drain(int fd, std::string& out) {
    // One read per call, at most 4096 bytes. The caller polls first, so this blocking descriptor
    // does not stall the loop.
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    // An interrupted or empty read leaves the stream open; 0 bytes or another error ends it.
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

RunResult run_process(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    RunResult result;
    int pipe_fd[2] = {-1, -1};
    // Close-on-exec keeps the pipe out of programs started meanwhile by other threads, which would
    // otherwise hold its writing end open and delay the end of stream.
    if (options.capture_output && ::pipe2(pipe_fd, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.capture_output) {
        // Both outputs share one pipe, so they arrive mixed in `output`. The duplicates lose the
        // close-on-exec flag and survive into the program.
        posix_spawn_file_actions_adddup2(&setup.actions, pipe_fd[1], 1);
        posix_spawn_file_actions_adddup2(&setup.actions, pipe_fd[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!options.working_dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str());
    }
    // Its own process group, so a time-out kills the child and whatever it started.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    auto argv = c_array(argv_s);
    auto env_s = merged_environment(options.extra_env);
    auto envp = c_array(env_s);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(),
                                  envp.data());
    // The parent must drop its own writing end, or the pipe would never report end of stream after
    // the child exits.
    close_fd(pipe_fd[1]);
    if (rc != 0) {
        close_fd(pipe_fd[0]);
        // posix_spawnp returns the error number itself, so errno is not consulted.
        result.error = program + ": " + std::strerror(rc);
        return result;
    }
    // posix_spawn returns once the child has executed its program.
    if (options.on_started) options.on_started();

    // The clock starts after on_started() returns, so time spent in that callback is not charged
    // to the child.
    const auto deadline = Clock::now() + options.timeout;
    int status = 0;
    bool reaped = false;
    // Without capture there is no stream, and the loop then waits for the exit alone.
    bool stream_open = pipe_fd[0] >= 0;
    while (true) {
        if (!reaped) {
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            // ECHILD means there is no such child left to wait for, so waiting on until the
            // deadline would be pointless.
            reaped = w == pid || (w < 0 && errno == ECHILD);
        }
        if (reaped && !stream_open) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        // Short waits let waitpid() be asked again at least about every 20 ms. With 50 ms left the
        // waits are roughly 20, 20 and 10.
        const int wait_ms = static_cast<int>(std::min<long long>(left.count(), 20));
        if (stream_open) {
            pollfd p{pipe_fd[0], POLLIN, 0};
            // Reading while the child runs keeps a full pipe from blocking it. A closed pipe also
            // wakes poll(), and drain() then returns false.
            if (::poll(&p, 1, wait_ms) > 0) stream_open = drain(pipe_fd[0], result.output);
            // The child may have handed its output pipe to a grandchild that lives on: once
            // the child is gone, stop waiting for the stream.
            if (reaped && stream_open && ::poll(&p, 1, 0) == 0) stream_open = false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        }
    }
    close_fd(pipe_fd[0]);
    // Only a child not yet reaped counts as timed out; one that ended while the stream was still
    // open reports its exit code. Output read before the time-out stays in the result.
    if (!reaped) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.status = RunResult::Status::TimedOut;
        result.error = "timed out after " + std::to_string(options.timeout.count()) + " ms";
        return result;
    }
    ::kill(-pid, SIGKILL);  // leftovers of the child's group
    result.status = RunResult::Status::Exited;
    result.exit_code = exit_code_of(status);
    return result;
}

// A bare name is enough because posix_spawnp searches PATH for names without a slash.
std::string system_tool(const std::string& name) {
    return name;
}

LaunchResult launch_detached(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& working_dir) {
    LaunchResult result;
    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    if (!working_dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());
    }
    // A new session detaches the program from our controlling terminal and process group, so a
    // Ctrl+C there does not reach it.
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID);

    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    auto argv = c_array(argv_s);
    pid_t pid = -1;
    const int rc =
        ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0) {
        result.error = program + ": " + std::strerror(rc);
        return result;
    }
    // Reap it whenever it ends so it never lingers as a zombie while we run.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    result.ok = true;
    return result;
}

}  // namespace platform
