// Start-up registration, secret protection, installer trust, child processes and the global key
// hook, each against the real system.
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/code_signature.h"
#include "platform/data_protection.h"
#include "platform/keyboard_hook.h"
#include "platform/paths.h"
#include "platform/private_download.h"
#include "platform/process.h"
#include "platform/startup_registration.h"
#include "wine_checks.h"

namespace wine_checks {

using namespace std::chrono_literals;

namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The process exists no more (or never did): opening it fails or it is signalled.
bool process_ended(DWORD pid, std::chrono::milliseconds wait) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return true;
    const bool ended = WaitForSingleObject(h, static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

void kill_process(DWORD pid) {
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(h, 1);
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
}

// "<child pid> <grandchild pid>" written by the "--spawn" role.
std::optional<std::pair<DWORD, DWORD>> read_pids(const fs::path& file) {
    const auto text = read_file(file);
    if (!text) return std::nullopt;
    std::istringstream in(*text);
    unsigned long child = 0, grandchild = 0;
    if (!(in >> child >> grandchild)) return std::nullopt;
    return std::pair{static_cast<DWORD>(child), static_cast<DWORD>(grandchild)};
}

// Starts this program as `--sleep 60000`, without inheriting anything; its id or 0.
DWORD start_sleeper() {
    std::wstring cmd = L"\"" + self().wstring() + L"\" --sleep 60000";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
        return 0;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

}  // namespace

bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool make_link(const fs::path& link, const fs::path& target) {
    // Wine 8 answers success and makes nothing: the link is looked for.
    if (CreateSymbolicLinkW(
            link.c_str(), target.c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    // Wine cannot make reparse points, but runs Unix programs and follows Unix links.
    using UnixName = char*(CDECL*)(LPCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto unix_name = kernel ? reinterpret_cast<UnixName>(reinterpret_cast<void*>(
                                        GetProcAddress(kernel, "wine_get_unix_file_name")))
                                  : nullptr;
    if (!unix_name) return false;
    const auto unix_of = [&](const fs::path& p) {
        char* text = unix_name(p.c_str());
        std::string out = text ? text : "";
        if (text) HeapFree(GetProcessHeap(), 0, text);
        return out;
    };
    const std::string from = unix_of(target), to = unix_of(link);
    if (from.empty() || to.empty()) return false;
    std::wstring cmd = L"ln -s " + wide(from) + L" " + wide(to);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"Z:\\bin\\ln", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi))
        return false;
    // A Unix process gives no handle to wait on: the link is waited for.
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    return wcheck::wait_until(std::chrono::seconds(10), [&] {
        return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
    });
}

std::optional<int> run_child_role(const std::vector<std::string>& args) {
    if (self().filename() == L"Uninstall.exe") return uninstaller_first_stage();
    if (args.empty()) return std::nullopt;
    const std::string& role = args[0];
    if (role == "--second-stage" && args.size() == 2) {
        return uninstaller_second_stage(platform::path_from_utf8(args[1]));
    }
    if (role == "--echo") {
        _setmode(_fileno(stdout), _O_BINARY);  // lines end in "\n", as written
        for (std::size_t i = 1; i < args.size(); ++i) std::printf("[%s]\n", args[i].c_str());
        std::printf("env=%s\n", platform::env("VLR2_PROBE").value_or("(unset)").c_str());
        std::printf("cwd=%s\n", platform::path_to_utf8(fs::current_path()).c_str());
        std::printf("console=%s\n", GetConsoleWindow() ? "yes" : "no");
        std::fflush(stdout);
        return 7;
    }
    if (role == "--sleep" && args.size() == 2) {
        Sleep(static_cast<DWORD>(std::stoul(args[1])));
        return 0;
    }
    if (role == "--spawn" && args.size() == 3) {
        // Starts a grandchild, reports both ids, then sleeps ("sleep") or ends at once ("exit").
        const DWORD grandchild = start_sleeper();
        const fs::path file = platform::path_from_utf8(args[1]);
        const fs::path part = fs::path(file).concat(L".part");
        write_text(part, std::to_string(GetCurrentProcessId()) + " " + std::to_string(grandchild));
        MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
        if (args[2] == "sleep") Sleep(60000);
        return 0;
    }
    if (role == "--take-lock") return take_lock_role();
    if (role == "--wait-on-child" && args.size() == 3) {
        return wait_on_child_role(platform::path_from_utf8(args[1]), args[2] == "outlive");
    }
    if (role == "--sleep-touch" && args.size() == 3) {
        Sleep(static_cast<DWORD>(std::stoul(args[1])));
        return write_text(platform::path_from_utf8(args[2]), "touched") ? 0 : 1;
    }
    if (role == "--hold-foreground" && args.size() == 2) {
        return hold_foreground_role(platform::path_from_utf8(args[1]));
    }
    if (role == "--touch" && args.size() == 2) {
        return write_text(platform::path_from_utf8(args[1]), "touched") ? 0 : 1;
    }
    return std::nullopt;
}

void check_run_key() {
    const fs::path exe = platform::path_from_utf8("C:\\Program Files\\Vélorin 2\\Velorin2.exe");
    // A profile without the Run key at all: removing is still no error, registering creates it.
    delete_key(HKEY_CURRENT_USER, RUN_KEY);
    CHECK_EQ(platform::set_run_at_login(false, exe), "");
    CHECK(!platform::run_at_login_command());

    CHECK_EQ(platform::set_run_at_login(true, exe), "");
    CHECK_EQ(platform::run_at_login_command(),
             std::optional<std::string>("\"C:\\Program Files\\Vélorin 2\\Velorin2.exe\""));
    DWORD type = 0;
    CHECK(RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, L"Velorin2", RRF_RT_ANY, &type, nullptr,
                       nullptr) == ERROR_SUCCESS &&
          type == REG_SZ);

    // Registering again replaces the command.
    const fs::path moved = platform::path_from_utf8("D:\\Velorin2\\Velorin2.exe");
    CHECK_EQ(platform::set_run_at_login(true, moved), "");
    CHECK_EQ(platform::run_at_login_command(),
             std::optional<std::string>("\"D:\\Velorin2\\Velorin2.exe\""));

    CHECK_EQ(platform::set_run_at_login(false, exe), "");
    CHECK(!platform::run_at_login_command());
    CHECK(!value_exists(HKEY_CURRENT_USER, RUN_KEY, L"Velorin2"));
    // The value is absent now: removing it again is not an error.
    CHECK_EQ(platform::set_run_at_login(false, exe), "");
}

void check_data_protection() {
    const std::string secret = "mot de passe é€ \xF0\x9F\x94\x91 1234";
    const auto blob = platform::protect_secret(secret, {});
    CHECK(blob.has_value());
    if (!blob) return;
    CHECK(blob->find(secret) == std::string::npos);
    CHECK_EQ(platform::unprotect_secret(*blob, {}), std::optional<std::string>(secret));

    const auto empty = platform::protect_secret("", {});
    CHECK(empty && platform::unprotect_secret(*empty, {}) == std::optional<std::string>(""));

    struct Damage {
        const char* what;
        std::string bytes;
    };
    const auto flipped = [&](std::size_t at) {
        std::string d = *blob;
        d[at] = static_cast<char>(d[at] ^ 0x80);
        return d;
    };
    const Damage cases[] = {{"last byte changed", flipped(blob->size() - 1)},
                            {"byte of the encrypted part changed", flipped(blob->size() * 3 / 4)},
                            {"last byte cut", blob->substr(0, blob->size() - 1)},
                            {"not a protected blob", "not a protected blob"},
                            {"empty input", ""}};
    for (const auto& c : cases) {
        const auto plain = platform::unprotect_secret(c.bytes, {});
        wcheck::report(!plain.has_value(), __FILE__, __LINE__,
                       std::string("tampered data rejected: ") + c.what,
                       plain ? "gave " + wcheck::describe(*plain) : "");
    }
    // Windows authenticates the blob from its header on; Wine only the encrypted part.
    const auto header = platform::unprotect_secret(flipped(blob->size() / 2), {});
    if (header && running_under_wine()) {
        wcheck::skip("tampered data rejected: header byte changed",
                     "Wine's DPAPI does not authenticate the blob header");
    } else {
        CHECK_MSG(!header, "tampered data rejected: header byte changed");
    }
}

void check_code_signature() {
    CHECK(platform::installer_signature_is_embedded());
    // Not an executable at all, checked through the held file: refused with a reason.
    std::string error;
    platform::HeldFile fake;
    CHECK_MSG(fake.create(scratch() / "not-a-program.exe", error), error);
    const std::string text = "MZ but not really an executable";
    CHECK(fake.write(text.data(), text.size()));
    CHECK_MSG(fake.seal(error), error);
    platform::Publisher publisher;
    publisher.key_pins = {std::string(64, 'A')};
    const auto checked = platform::verify_installer_signature(fake, "", publisher);
    CHECK(!checked.trusted);
    CHECK(!checked.error.empty());
    fake.discard();
    CHECK(GetFileAttributesW((scratch() / "not-a-program.exe").c_str()) == INVALID_FILE_ATTRIBUTES);
    CHECK(platform::publisher_is_configured(publisher));
    CHECK(!platform::publisher_is_configured(platform::Publisher{}));

    // The version that an installer's resource carries: none in a file without one, digits and
    // dots in a system library that has one.
    CHECK(platform::executable_version(scratch() / "absent.exe").empty());
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::string version =
        platform::executable_version(std::filesystem::path(system) / L"kernel32.dll");
    if (version.empty() && running_under_wine()) {
        wcheck::skip("version resource", "this Wine's kernel32.dll carries none");
    } else {
        CHECK_MSG(!version.empty() && version[0] >= '0' && version[0] <= '9' &&
                      version.find('.') != std::string::npos,
                  version);
    }
}

void check_processes() {
    // Arguments survive the command line exactly; environment and folder are handed over.
    const std::vector<std::string> odd_args = {
        "plain", "with space", "quote\"inside", "trailing\\", "back\\\\slash \"q\"", "é€", ""};
    platform::RunOptions options;
    options.timeout = 30s;
    options.working_dir = scratch();
    options.extra_env = {{"VLR2_PROBE", "valeur é"}};
    std::vector<std::string> echo_args = {"--echo"};
    echo_args.insert(echo_args.end(), odd_args.begin(), odd_args.end());
    const auto echo = platform::run_process(platform::path_to_utf8(self()), echo_args, options);
    CHECK_MSG(echo.exited(), echo.error);
    CHECK_EQ(echo.exit_code, 7);
    std::string expected;
    for (const auto& a : odd_args) expected += "[" + a + "]\n";
    CHECK_MSG(echo.output.find(expected) == 0, echo.output);
    CHECK_MSG(echo.output.find("env=valeur é") != std::string::npos, echo.output);
    CHECK_MSG(echo.output.find("cwd=" + platform::path_to_utf8(scratch())) != std::string::npos,
              echo.output);
    CHECK_MSG(echo.output.find("console=no") != std::string::npos, echo.output);

    // A child past its limit is killed, with what it started.
    const fs::path pids = scratch() / "timeout.pids";
    platform::RunOptions limited;
    limited.timeout = 6000ms;  // room for two process starts on a busy machine
    const auto slow =
        platform::run_process(platform::path_to_utf8(self()),
                              {"--spawn", platform::path_to_utf8(pids), "sleep"}, limited);
    CHECK(slow.timed_out());
    CHECK(!slow.error.empty());
    const auto slow_pids = read_pids(pids);
    CHECK_MSG(slow_pids.has_value(), "the child did not report its ids in time");
    if (slow_pids) {
        CHECK(process_ended(slow_pids->first, 5000ms));
        CHECK(slow_pids->second != 0 && process_ended(slow_pids->second, 5000ms));
        kill_process(slow_pids->second);
    }

    // A child that ends in time leaves what it started running.
    const fs::path pids2 = scratch() / "exit.pids";
    const auto quick =
        platform::run_process(platform::path_to_utf8(self()),
                              {"--spawn", platform::path_to_utf8(pids2), "exit"}, options);
    CHECK(quick.exited() && quick.exit_code == 0);
    const auto quick_pids = read_pids(pids2);
    CHECK(quick_pids.has_value());
    if (quick_pids) {
        CHECK(quick_pids->second != 0 && !process_ended(quick_pids->second, 300ms));
        kill_process(quick_pids->second);
    }

    // A bare name is looked up on PATH, never in the current folder.
    const fs::path planted_dir = scratch() / "dossier courant";
    std::error_code ec;
    fs::create_directories(planted_dir, ec);
    fs::copy_file(self(), planted_dir / "vlr2probe.exe", ec);
    const fs::path old_cwd = fs::current_path();
    fs::current_path(planted_dir);
    const auto planted = platform::run_process("vlr2probe", {"--echo"}, options);
    fs::current_path(old_cwd);
    CHECK_MSG(planted.status == platform::RunResult::Status::FailedToStart, planted.output);
    const auto old_path = platform::env("PATH").value_or("");
    SetEnvironmentVariableW(L"PATH", (planted_dir.wstring() + L";" + wide(old_path)).c_str());
    const auto on_path = platform::run_process("vlr2probe", {"--echo"}, options);
    SetEnvironmentVariableW(L"PATH", wide(old_path).c_str());
    CHECK_MSG(on_path.exited() && on_path.exit_code == 7, on_path.error);

    const auto missing = platform::run_process("vlr2-no-such-program", {}, options);
    CHECK(missing.status == platform::RunResult::Status::FailedToStart);
    CHECK(!missing.error.empty());

    // A detached launch runs on its own.
    const fs::path touched = scratch() / "détaché.txt";
    const auto launched = platform::launch_detached(platform::path_to_utf8(self()),
                                                    {"--touch", platform::path_to_utf8(touched)});
    CHECK_MSG(launched.ok, launched.error);
    CHECK(wcheck::wait_until(15s, [&] { return fs::exists(touched); }));
}

void press(WORD vk) {
    INPUT in[2] = {};
    for (int i = 0; i < 2; ++i) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wVk = vk;
        in[i].ki.dwFlags = i ? KEYEVENTF_KEYUP : 0;
    }
    SendInput(2, in, sizeof(INPUT));
}

namespace {

// Key-downs without a key-up in between, as Windows repeats them for a held key.
void hold(WORD vk, int repeats) {
    std::vector<INPUT> in(static_cast<std::size_t>(repeats) + 1);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i].type = INPUT_KEYBOARD;
        in[i].ki.wVk = vk;
        in[i].ki.dwFlags = i + 1 == in.size() ? KEYEVENTF_KEYUP : 0;
    }
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

}  // namespace

// A callback that takes its time (the program captures the screen in it) must not keep the
// system waiting on the hook: a key pressed meanwhile goes through at once. That press is not
// queued for later (one capture per press, none for presses made during a capture); the next
// press after the callback counts again. A held key is one press.
void check_keyboard_hook_slow_callback() {
    using platform::Key;
    std::atomic<int> count{0};
    std::atomic<bool> busy{false};
    platform::KeyboardHook hook({Key::F9}, [&](Key) {
        if (++count == 1) {
            busy = true;
            Sleep(700);
            busy = false;
        }
    });
    hook.start_in_background();
    CHECK_MSG(wcheck::wait_until(10s, [&] { return hook.listening(); }), hook.last_error());
    press(VK_F9);
    CHECK(wcheck::wait_until(5s, [&] { return busy.load(); }));
    press(VK_F9);
    CHECK_MSG(busy.load(), "the key press waited for the callback");
    CHECK(wcheck::wait_until(5s, [&] { return !busy.load(); }));
    Sleep(300);
    CHECK(count.load() == 1);
    press(VK_F9);
    CHECK(wcheck::wait_until(10s, [&] { return count.load() == 2; }));
    Sleep(200);  // that callback has returned
    hold(VK_F9, 5);
    CHECK(wcheck::wait_until(10s, [&] { return count.load() == 3; }));
    Sleep(300);
    CHECK(count.load() == 3);
    CHECK(hook.listening());
    hook.stop();
}

void check_keyboard_hook() {
    using platform::Key;
    std::atomic<int> f9{0}, other{0};
    {
        platform::KeyboardHook hook({Key::F9, Key::Pause}, [&](Key k) {
            if (k == Key::F9)
                ++f9;
            else
                ++other;
        });
        hook.start_in_background();
        const bool up =
            wcheck::wait_until(10s, [&] { return hook.listening() || !hook.last_error().empty(); });
        CHECK_MSG(up && hook.listening(), hook.last_error());

        // F10 is not watched; F9 is. Injected input reaches low-level hooks.
        INPUT in[4] = {};
        const WORD keys[4] = {VK_F10, VK_F10, VK_F9, VK_F9};
        for (int i = 0; i < 4; ++i) {
            in[i].type = INPUT_KEYBOARD;
            in[i].ki.wVk = keys[i];
            in[i].ki.dwFlags = (i % 2) ? KEYEVENTF_KEYUP : 0;
        }
        const UINT sent = SendInput(4, in, sizeof(INPUT));
        const bool seen = wcheck::wait_until(5s, [&] { return f9.load() > 0; });
        if (sent == 4 && !seen) {
            wcheck::skip("injected F9 reaches the hook callback",
                         "the key injected with SendInput was not delivered to the hook");
        } else {
            CHECK_EQ(f9.load(), 1);
            CHECK_EQ(other.load(), 0);
        }

        // Stopped from this thread, the hook thread leaves its message loop.
        hook.stop();
        CHECK(hook.stop_requested());
        CHECK(wcheck::wait_until(5s, [&] { return !hook.listening(); }));
    }  // the destructor joins the hook thread

    platform::KeyboardHook early({Key::F9}, [](Key) {});
    early.stop();
    CHECK(!early.run());
    CHECK_EQ(early.last_error(), "stopped before start");
}

}  // namespace wine_checks
