/*
 * Starts other programs through CreateProcessW and, when Windows demands elevation, through the
 * shell instead. Both entry points first turn a bare name into a full path and build one quoted
 * command line. run_process creates the child suspended, puts it in a job, resumes it, then
 * alternates between draining its output and short waits until it ends or the deadline passes.
 * launch_detached returns as soon as the program is started and keeps no handle to it. system_tool
 * yields full paths, which the PATH lookup passes through unchanged.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <optional>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
// "The requested operation requires elevation" (not in every SDK header set).
constexpr DWORD ERROR_ELEVATION_REQUIRED = 740;

using win32::widen;

// Call this straight after the failing function: another Win32 call in between may overwrite the
// thread's last error. A refused pipe, for instance, reads "CreatePipe failed (error 5)".
std::string last_error_text(const char* what) {
    return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
}

// A bare program name is looked up in the absolute folders of PATH only. Left to itself,
// CreateProcessW would first try the current folder, where a planted "cmd.exe" would run.
std::optional<std::string> resolve_program(const std::string& program) {
    // A name that already holds a separator or a drive colon is used as given, without checking
    // that it exists; so is an empty one.
    if (program.empty() || program.find_first_of("\\/:") != std::string::npos) return program;
    std::wstring name = widen(program);
    if (name.find(L'.') == std::wstring::npos) name += L".exe";
    // With no buffer the call returns the size including the terminating NUL; the second call
    // returns the length without it, hence the resize. A missing PATH gives an empty string, and
    // the search then finds nothing.
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(size, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
    // For C:\A;"D:\B" the first pass takes characters 0 to 3 and moves start to 5; the second
    // takes the rest and moves start to 12, past the length of 11, which ends the loop.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring dir = path.substr(start, end - start);
        start = end + 1;
        dir.erase(std::remove(dir.begin(), dir.end(), L'"'), dir.end());
        const std::filesystem::path folder(dir);
        // Relative entries depend on the current folder, so they are skipped. That includes
        // "\tools", which has no drive, and "C:tools", which has no root.
        if (dir.empty() || !folder.is_absolute()) continue;
        const std::filesystem::path candidate = folder / name;
        const DWORD attrs = GetFileAttributesW(candidate.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            return path_to_utf8(candidate);
        }
    }
    return std::nullopt;
}

// Sole owner of a kernel handle, closed on every return path. Both null and INVALID_HANDLE_VALUE
// count as empty, because CreateFileW reports failure with the latter and most other calls with
// null.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE v) : h(v) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset(HANDLE v = nullptr) {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = v;
    }
};

// Windows treats environment names without regard to case, so "Path" and "PATH" must be one key.
// Otherwise an override would sit beside the inherited value instead of replacing it.
struct Caseless {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
    }
};

// The inherited environment block with `extra` added or replaced, sorted as Windows expects.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::map<std::wstring, std::wstring, Caseless> vars;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        // The block is a run of NUL-terminated strings closed by an empty one; each step jumps
        // over the text and its terminator.
        for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
            std::wstring entry(p);
            // Entries such as "=C:=C:\x" start with "=": the name includes that first character.
            const auto eq = entry.find(L'=', 1);
            // In "=C:=C:\x" the search from index 1 finds the sign at index 3, giving the name
            // "=C:" and the value "C:\x".
            vars[entry.substr(0, eq)] = eq == std::wstring::npos ? L"" : entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(env);
    }
    // Applied after the inherited entries so that these win; a name repeated in `extra` takes its
    // last value.
    for (const auto& [name, value] : extra) vars[widen(name)] = widen(value);
    std::wstring block;
    for (const auto& [name, value] : vars) {
        block += name + L"=" + value;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// A job that groups the child with what it starts, so that a time-out ends them all; with
// `kill_on_close` closing the job (this program ending included) ends them too.
HANDLE make_kill_job(bool kill_on_close) {
    // May return null. Callers go on without a job then, and a time-out reaches the child alone.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job || !kill_on_close) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
    return job;
}

// Lifts the kill-on-close limit, so that closing the job leaves its processes running.
void release_kill_job(HANDLE job) {
    // Setting a zeroed structure replaces the limits with none; on a job made without
    // kill-on-close this changes nothing.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info);
}

// Peeking first matters because ReadFile on an empty pipe blocks until somebody writes, which
// would defeat the caller's deadline. The loop stops when nothing is waiting or the pipe is
// broken. With 10000 bytes waiting it reads 4096, 4096 and 1808.
void read_available(HANDLE pipe, std::string& out) {
    DWORD avail = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
        char buf[4096];
        DWORD got = 0;
        const DWORD want = std::min<DWORD>(avail, sizeof buf);
        if (!ReadFile(pipe, buf, want, &got, nullptr) || got == 0) return;
        out.append(buf, got);
    }
}

// Arguments only: the shell receives the program separately, whereas CreateProcessW gets both in
// one line.
std::wstring arguments_line(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) {
        if (!line.empty()) line += ' ';
        line += quote_windows_argument(a);
    }
    return widen(line);
}

// A program whose manifest asks for administrator rights cannot be started by CreateProcessW;
// the shell starts it (with the consent prompt). Returns the process handle or nullptr.
HANDLE shell_start(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& working_dir, bool hide_window) {
    // The structure below stores bare pointers, so these strings must stay alive until
    // ShellExecuteExW returns.
    const std::wstring file = widen(program);
    const std::wstring params = arguments_line(args);
    const std::wstring cwd = working_dir.wstring();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOCLOSEPROCESS makes the shell hand back the process handle that run_elevated waits on.
    // NO_UI leaves error reporting to the return value, and NOASYNC makes the call finish its work
    // before returning.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpFile = file.c_str();
    info.lpParameters = params.empty() ? nullptr : params.c_str();
    info.lpDirectory = cwd.empty() ? nullptr : cwd.c_str();
    info.nShow = hide_window ? SW_HIDE : SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return nullptr;
    return info.hProcess;
}

}  // namespace

// The shell-started variant of run_process: same time limit, no captured output.
RunResult run_elevated(const std::string& program, const std::vector<std::string>& args,
                       const RunOptions& options) {
    RunResult result;
    Handle process(shell_start(program, args, options.working_dir, options.hide_window));
    if (!process.h) {
        result.error = last_error_text("ShellExecuteExW");
        return result;
    }
    if (options.on_started) options.on_started();
    // Negative limits become 0, a mere check, and large ones stay below 0xFFFFFFFF, which
    // WaitForSingleObject reads as "wait for ever".
    const auto ms = std::clamp<long long>(options.timeout.count(), 0, 0x7FFFFFFE);
    if (WaitForSingleObject(process.h, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) {
        TerminateProcess(process.h, 1);
        result.status = RunResult::Status::TimedOut;
        result.error = "timed out after " + std::to_string(options.timeout.count()) + " ms";
        return result;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.status = RunResult::Status::Exited;
    result.exit_code = static_cast<int>(code);
    return result;
}

RunResult run_process(const std::string& program_name, const std::vector<std::string>& args,
                      const RunOptions& options) {
    RunResult result;
    const std::optional<std::string> found = resolve_program(program_name);
    if (!found) {
        result.error = program_name + " not found on PATH";
        return result;
    }
    const std::string& program = *found;
    // TRUE makes the handles created with it inheritable, without which the child could not use
    // them as its standard streams.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle read_end, write_end, null_in;
    if (options.capture_output) {
        HANDLE r = nullptr, w = nullptr;
        if (!CreatePipe(&r, &w, &sa, 0)) {
            result.error = last_error_text("CreatePipe");
            return result;
        }
        read_end.reset(r);
        write_end.reset(w);
        // The reading end stays with this process; the child inherits just the writing end.
        SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    } else {
        write_end.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                    OPEN_EXISTING, 0, nullptr));
    }
    // A child that reads its input meets end of file at once instead of waiting for a user.
    null_in.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in.h;
    // Output and errors share one handle, so they arrive in result.output in the order they were
    // written.
    si.hStdOutput = write_end.h;
    si.hStdError = write_end.h;

    // CreateProcessW may write into the command line it is given, so the buffer must be a
    // modifiable string.
    std::wstring cmd = widen(windows_command_line(program, args));
    std::wstring env = environment_block(options.extra_env);
    const std::wstring cwd = options.working_dir.wstring();
    // Suspended, the child runs no code before it is in the job; otherwise a process it started
    // early could escape the group. The other flag says that the environment block is wide text.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (options.hide_window) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags, env.data(),
                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
        // The shell accepts neither an environment block nor standard handles, so extra_env and
        // the pipe play no part on this route.
        if (GetLastError() == ERROR_ELEVATION_REQUIRED) {
            return run_elevated(program, args, options);
        }
        result.error = last_error_text("CreateProcessW");
        return result;
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    // The image is mapped: the file it came from may change hands from here on.
    if (options.on_started) options.on_started();
    // In a job, a time-out ends the child and everything it started.
    Handle job(make_kill_job(options.end_with_caller));
    if (job.h) AssignProcessToJobObject(job.h, process.h);
    ResumeThread(thread.h);
    write_end.reset();  // only the child writes now

    // A steady clock keeps the limit right when the system time is changed.
    const auto deadline = Clock::now() + options.timeout;
    bool ended = false;
    // Waits are cut into slices of at most 20 ms because a child that fills the pipe stalls until
    // it is drained. With a 50 ms limit the slices are about 20, 20 and 10. The loop watches the
    // process, not the pipe's closing, which a surviving grandchild could hold off.
    while (!ended) {
        if (read_end.h) read_available(read_end.h, result.output);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        const DWORD wait_ms = static_cast<DWORD>(std::min<long long>(left.count(), 20));
        ended = WaitForSingleObject(process.h, wait_ms) == WAIT_OBJECT_0;
    }
    // Picks up what was written after the last pass; a timed-out run keeps its partial output too.
    if (read_end.h) read_available(read_end.h, result.output);
    if (!ended) {
        if (job.h) TerminateJobObject(job.h, 1);
        // Covers the case where there is no job or the child could not join it. Termination is
        // asynchronous, hence the bounded wait afterwards.
        TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, 5000);
        result.status = RunResult::Status::TimedOut;
        result.error = "timed out after " + std::to_string(options.timeout.count()) + " ms";
        return result;
    }
    // The child ended in time: what it started on purpose (an uninstaller's second stage, say)
    // must survive the job handle being closed.
    if (job.h) release_kill_job(job.h);
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.status = RunResult::Status::Exited;
    // Crash codes come out negative: 0xC0000005 becomes -1073741819.
    result.exit_code = static_cast<int>(code);
    return result;
}

// Pass the name without its extension: "cmd" gives cmd.exe in the system folder, while "cmd.exe"
// would give cmd.exe.exe.
std::string system_tool(const std::string& name) {
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // Zero means failure, and a value of MAX_PATH or more is the size needed. The bare name
    // returned then goes through the PATH lookup when it is run.
    if (n == 0 || n >= MAX_PATH) return name;
    const std::filesystem::path system(std::wstring(folder, n));
    if (name == "powershell")
        return path_to_utf8(system / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe");
    return path_to_utf8(system / (widen(name) + L".exe"));
}

LaunchResult launch_detached(const std::string& program_name, const std::vector<std::string>& args,
                             const std::filesystem::path& working_dir) {
    LaunchResult result;
    const std::optional<std::string> found = resolve_program(program_name);
    if (!found) {
        result.error = program_name + " not found on PATH";
        return result;
    }
    const std::string& program = *found;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring cmd = widen(windows_command_line(program, args));
    const std::wstring cwd = working_dir.wstring();
    PROCESS_INFORMATION pi{};
    // No console, a process group of its own and a way out of the caller's job, so that the
    // program can outlive whatever ends the caller.
    const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                        CREATE_BREAKAWAY_FROM_JOB;
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags, nullptr,
                             cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED) {
        // Inside a job that forbids breaking away: start it without that flag.
        ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE,
                            flags & ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), nullptr,
                            cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    }
    // Reads the error of the latest attempt, so a retry that asks for elevation ends up here as
    // well.
    if (!ok && GetLastError() == ERROR_ELEVATION_REQUIRED) {
        if (HANDLE h = shell_start(program, args, working_dir, false)) {
            CloseHandle(h);
            result.ok = true;
            return result;
        }
        result.error = last_error_text("ShellExecuteExW");
        return result;
    }
    if (!ok) {
        result.error = last_error_text("CreateProcessW");
        return result;
    }
    // Closing these handles does not end the program; `ok` says that it started, not that it
    // succeeded.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    result.ok = true;
    return result;
}

}  // namespace platform
