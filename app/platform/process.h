#pragma once
// Child processes: a run with a time limit and no console window (output captured), and a
// detached launch that outlives the program (self restart, installer, legacy uninstaller).
// Arguments travel as a list; nothing is ever passed through a shell.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct RunOptions {
    std::chrono::milliseconds timeout{60000};
    // Empty: the caller's working folder.
    std::filesystem::path working_dir;
    // Collect standard output and error (merged). Otherwise they are discarded.
    bool capture_output = true;
    // Windows: start without a console window (CREATE_NO_WINDOW). Elsewhere no effect.
    bool hide_window = true;
    // Added to (or replacing in) the inherited environment: the safe way to hand data to a
    // script without touching its text.
    std::vector<std::pair<std::string, std::string>> extra_env;
    // Windows: the child (and what it starts) ends when this program ends. False for a child that
    // must finish its work even if the program quits while waiting for it (the legacy
    // uninstaller); a time-out still ends it. Linux children never end with the program.
    bool end_with_caller = true;
    // Called once the child exists (its program file opened by the system), before the wait:
    // what was held for the start may be let go.
    std::function<void()> on_started;
};

struct RunResult {
    enum class Status { Exited, TimedOut, FailedToStart };
    Status status = Status::FailedToStart;
    int exit_code = -1;  // valid when Exited (128 + signal for a signalled child on Linux)
    std::string output;  // captured stdout + stderr, UTF-8 as the child wrote it
    std::string error;   // why it could not start, or the time-out
    bool exited() const { return status == Status::Exited; }
    bool timed_out() const { return status == Status::TimedOut; }
};

// Runs `program` (looked up on PATH when it has no folder) with `args` and waits at most
// options.timeout; a child that outlives it is killed with everything it started.
RunResult run_process(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// The full path of a tool of the system ("cmd", "powershell") in the system folder, never looked
// up on PATH. Outside Windows the name itself.
std::string system_tool(const std::string& name);

struct LaunchResult {
    bool ok = false;
    std::string error;
};

// Starts `program` with `args` in `working_dir` (empty: the caller's) as an independent
// process: its own session/process group, no inherited handles, not waited for.
LaunchResult launch_detached(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& working_dir = {});

// One argument quoted for a Windows command line so that CommandLineToArgvW (and the C
// runtime) give it back unchanged.
std::string quote_windows_argument(const std::string& arg);
// Program + arguments as one Windows command line (the program quoted as argv[0] is parsed).
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
