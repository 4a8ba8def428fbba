// The session and machine scopes against the real system: the single-instance lock per login
// session, the machine-wide lock across processes, the marks of the running programs, and the
// shared lock folder that no other user can turn against us.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/machine_lock.h"
#include "platform/program_presence.h"
#include "platform/session_scope.h"
#include "platform/single_instance.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
  public:
    void set(const char* name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Runs `body` in a child process and gives its exit status (-1 when it did not exit).
template <class Body>
int in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr int TAKEN = 0, HELD_ELSEWHERE = 3, FAILED = 1;

int child_takes_machine_lock() {
    return in_child([] {
        bool elsewhere = false;
        auto lock = platform::MachineLock::acquire(0ms, nullptr, &elsewhere);
        return lock ? TAKEN : elsewhere ? HELD_ELSEWHERE : FAILED;
    });
}

// Another session's program: holds the shared mark until told to go (its pipe closes).
class OtherProgram {
  public:
    explicit OtherProgram(const fs::path& dir) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const int fd =
                ::open((dir / "Velorin2.running.lock").c_str(), O_RDONLY | O_CREAT, 0644);
            const char ok = fd >= 0 && ::flock(fd, LOCK_SH) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char end = 0;
            (void)!::read(go[0], &end, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char ok = 'n';
        running_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
    }
    ~OtherProgram() { end(); }
    bool running() const { return running_; }
    void end() {
        if (go_ >= 0) ::close(go_);
        go_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        running_ = false;
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool running_ = false;
};

class MachineScope : public ::testing::Test {
  protected:
    void SetUp() override { env_.set("VELORIN2_MACHINE_LOCK_DIR", machine_.path().string()); }

    ScopedEnv env_;
    test::TempDir machine_;
};

}  // namespace

TEST(SessionKey, NamesTheLoginSessionAndTheDisplay) {
    const struct {
        const char* session_id;  // null: not set
        const char* display;
        const char* key;
    } cases[] = {
        {nullptr, ":1", "d_1"},
        {nullptr, ":1.0", "d_1"},           // the screen number is not a session
        {nullptr, "localhost:1.0", "d_1"},  // the same server
        {nullptr, ":2", "d_2"},
        {"7", ":1", "s7-d_1"},
        {"7", nullptr, "s7"},
        {"c2", "", "sc2"},
        {nullptr, nullptr, "console"},
        {"../../x", "host/../:3", "s______x-dhost_____3"},  // nothing a file name could climb with
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.session_id ? c.session_id : "-") + " " +
                     (c.display ? c.display : "-"));
        ScopedEnv env;
        env.set("XDG_SESSION_ID",
                c.session_id ? std::optional<std::string>(c.session_id) : std::nullopt);
        env.set("DISPLAY", c.display ? std::optional<std::string>(c.display) : std::nullopt);
        EXPECT_EQ(platform::session_key(), c.key);
    }
}

// One user, one runtime folder, two displays: two programs; a second start on the same display
// stops as before.
TEST(SingleInstance, OneProgramPerSessionOfTheSameUser) {
    test::TempDir runtime;
    ScopedEnv env;
    env.set("XDG_SESSION_ID", std::nullopt);
    std::string error;
    bool elsewhere = false;
    env.set("DISPLAY", ":71");
    auto first = platform::SingleInstanceLock::acquire(0ms, runtime.path(), &error, &elsewhere);
    ASSERT_NE(first, nullptr) << error;
    env.set("DISPLAY", ":72");
    auto second = platform::SingleInstanceLock::acquire(0ms, runtime.path(), &error, &elsewhere);
    EXPECT_NE(second, nullptr) << error;
    env.set("DISPLAY", ":71.0");
    EXPECT_EQ(platform::SingleInstanceLock::acquire(0ms, runtime.path(), &error, &elsewhere),
              nullptr);
    EXPECT_TRUE(elsewhere);
}

TEST_F(MachineScope, MachineLockIsExclusiveAcrossProcessesAndThreads) {
    std::string error;
    bool elsewhere = false;
    auto lock = platform::MachineLock::acquire(0ms, &error, &elsewhere);
    ASSERT_NE(lock, nullptr) << error;
    EXPECT_EQ(child_takes_machine_lock(), HELD_ELSEWHERE);
    std::thread([&] {
        bool busy = false;
        EXPECT_EQ(platform::MachineLock::acquire(100ms, nullptr, &busy), nullptr);
        EXPECT_TRUE(busy);
    }).join();
    EXPECT_TRUE(fs::exists(machine_.path() / "Velorin2.machine.lock"));

    // A waiter gets it as soon as the holder lets go.
    std::thread release([&] {
        std::this_thread::sleep_for(200ms);
        lock.reset();
    });
    auto next = platform::MachineLock::acquire(10s, &error, &elsewhere);
    release.join();
    ASSERT_NE(next, nullptr) << error;
    next.reset();
    EXPECT_EQ(child_takes_machine_lock(), TAKEN);
}

// The lock file is made readable by every user whatever the umask, and nothing another user
// puts in its place (a link, a pipe) is followed, opened for long or written.
TEST_F(MachineScope, SharedLockFolderCannotBeTurnedAgainstUs) {
    const fs::path file = machine_.path() / "Velorin2.machine.lock";
    {
        const mode_t old = ::umask(077);
        auto lock = platform::MachineLock::acquire(0ms);
        ::umask(old);
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
    }
    fs::remove(file);

    test::TempDir elsewhere;
    const fs::path target = elsewhere.path() / "victim";
    fs::create_symlink(target, file);
    std::string error;
    bool busy = false;
    EXPECT_EQ(platform::MachineLock::acquire(0ms, &error, &busy), nullptr);
    EXPECT_FALSE(busy);
    EXPECT_NE(error.find("lien refusé"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    fs::remove(file);

    ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::MachineLock::acquire(0ms, &error, &busy), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "a pipe must not block the open";
    fs::remove(file);

    // A folder where anyone may write and rename must be sticky.
    fs::permissions(machine_.path(), fs::perms::all);
    EXPECT_EQ(platform::MachineLock::acquire(0ms, &error, &busy), nullptr);
    EXPECT_NE(error.find("non protégé"), std::string::npos) << error;
    ASSERT_EQ(::chmod(machine_.path().c_str(), 01777), 0);
    EXPECT_NE(platform::MachineLock::acquire(0ms, &error, &busy), nullptr) << error;
}

TEST_F(MachineScope, RunningProgramsOfOtherSessionsAreSeen) {
    std::string error;
    ASSERT_TRUE(platform::announce_running_program(&error)) << error;
    EXPECT_EQ(platform::other_programs_running(&error), std::optional<bool>(false)) << error;

    OtherProgram other(machine_.path());
    ASSERT_TRUE(other.running());
    EXPECT_EQ(platform::other_programs_running(&error), std::optional<bool>(true)) << error;
    other.end();
    EXPECT_EQ(platform::other_programs_running(&error), std::optional<bool>(false)) << error;

    // Looking did not take our own mark away: another session's installer still sees us.
    const int seen = in_child([dir = machine_.path()] {
        const int fd = ::open((dir / "Velorin2.running.lock").c_str(), O_RDONLY);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1;
    });
    EXPECT_EQ(seen, 0);
}
