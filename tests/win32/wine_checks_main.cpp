// The Windows test program: runs every section (or those named on the command line) and exits
// with the number of failed checks. Started with a child role, it plays that role instead.
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "migration/migration_log.h"
#include "platform/paths.h"
#include "wine_checks.h"

namespace wcheck {

namespace {
// Drives the Windows checks: wmain first lets a child role take over, then runs the wanted
// sections in table order, removes the scratch folder and turns the failure count into an exit
// status. It also defines the reporting functions behind the CHECK macros and the registry and
// file helpers the sections plant data with. The migration and program logs are implemented here
// too: migration messages go into a vector that log_contains searches, so a section can check what
// the migration code reported. Output and the captured log each have their own mutex, because
// checks and logging may come from several threads.
std::atomic<int> g_failures{0};
// Held for a whole line and its flush, so lines from different threads do not mix.
std::mutex g_print_mutex;
}  // namespace

void report(bool ok, const char* file, int line, const std::string& what,
            const std::string& detail) {
    std::lock_guard lock(g_print_mutex);
    if (ok) {
        std::printf("ok    %s\n", what.c_str());
    } else {
        // Atomic because failures() reads it without taking the print lock.
        ++g_failures;
        const std::string name = std::filesystem::path(file).filename().string();
        // A failed CHECK_EQ(a, b) with values 1 and 2 ends in "a == b  -- 1 vs 2"; with no detail
        // the separator is left out too.
        std::printf("FAIL  %s:%d  %s%s%s\n", name.c_str(), line, what.c_str(),
                    detail.empty() ? "" : "  -- ", detail.c_str());
    }
    // Flushed on each line, so what was reported is not lost if a later check crashes the program.
    std::fflush(stdout);
}

void skip(const std::string& what, const std::string& why) {
    std::lock_guard lock(g_print_mutex);
    std::printf("SKIP  %s  -- %s\n", what.c_str(), why.c_str());
    std::fflush(stdout);
}

void note(const std::string& text) {
    std::lock_guard lock(g_print_mutex);
    std::printf("note  %s\n", text.c_str());
    std::fflush(stdout);
}

int failures() {
    return g_failures.load();
}

// The condition is tested before the clock, so even a limit of zero tests it once. The call can
// overrun the limit by one 20 ms sleep plus the time `done` takes.
bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace wcheck

// The migration log, captured in memory: the checks read what the removal reported.
namespace migration {

namespace {
// Local to this file, yet used by the wine_checks functions below, which therefore have to stay in
// the same file.
std::mutex g_log_mutex;
std::vector<std::string> g_log;
}  // namespace

// Does nothing: messages are kept in memory, so there is no file to open, and migration_log_path
// returns an empty path.
void setup_migration_logging(const std::filesystem::path&) {}

// The level is dropped and the text stored unchanged, so searches match the bare message.
void migration_log(const std::string& msg, logging::Level) {
    std::lock_guard lock(g_log_mutex);
    g_log.push_back(msg);
    if (std::getenv("VLR2_WINE_VERBOSE")) std::printf("log   %s\n", msg.c_str());
}

std::filesystem::path migration_log_path() {
    return {};
}

}  // namespace migration

// The program's log, reduced to the console of this test program.
namespace logging {

void write(Level, Area, std::string_view text) {
    // A string_view need not end in a zero byte, so its length is passed to printf.
    if (std::getenv("VLR2_WINE_VERBOSE"))
        std::printf("log   %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace logging

namespace wine_checks {

// Returns a copy made under the lock, so the caller can walk the lines while other threads go on
// logging.
std::vector<std::string> log_lines() {
    std::lock_guard lock(migration::g_log_mutex);
    return migration::g_log;
}

void clear_log() {
    std::lock_guard lock(migration::g_log_mutex);
    migration::g_log.clear();
}

bool log_contains(const std::string& text) {
    // log_lines takes the lock itself; holding it here as well would lock a non-recursive mutex
    // twice.
    for (const auto& line : log_lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

const fs::path& scratch() {
    // Made once, on the first call. The process id in the name gives programs running at the same
    // time separate folders.
    static const fs::path dir = [] {
        fs::path d = platform::temp_dir() / ("vlr2-wine-" + std::to_string(GetCurrentProcessId()));
        std::error_code ec;
        fs::create_directories(d, ec);
        return d;
    }();
    return dir;
}

fs::path self() {
    // Room for the longest path Windows allows, 32767 characters, and its terminator.
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    return fs::path(std::wstring(buf, n));
}

std::wstring wide(const std::string& utf8) {
    return platform::path_from_utf8(utf8).wstring();
}

namespace {

// Opens the key, or creates it with any missing parents. The caller closes the handle; nullptr
// means failure.
HKEY open_for_write(HKEY root, const std::wstring& key, REGSAM view) {
    HKEY h = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &h,
                        nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return h;
}

}  // namespace

bool set_text_value(HKEY root, const std::wstring& key, const std::wstring& name,
                    const std::wstring& data, DWORD type, REGSAM view) {
    HKEY h = open_for_write(root, key, view);
    if (!h) return false;
    // The size is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8.
    const LSTATUS rc =
        RegSetValueExW(h, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

bool set_binary_value(HKEY root, const std::wstring& key, const std::wstring& name,
                      const std::string& bytes) {
    HKEY h = open_for_write(root, key, 0);
    if (!h) return false;
    // Exactly the given bytes, with no terminator added.
    const LSTATUS rc =
        RegSetValueExW(h, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

bool value_exists(HKEY root, const std::wstring& key, const std::wstring& name, REGSAM view) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &h) != ERROR_SUCCESS) {
        return false;
    }
    // No buffers are passed, so only the existence of the value is asked, whatever its type or
    // size.
    const bool found =
        RegQueryValueExW(h, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(h);
    return found;
}

bool key_exists(HKEY root, const std::wstring& key, REGSAM view) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

void delete_key(HKEY root, const std::wstring& key, REGSAM view) {
    HKEY h = nullptr;
    // RegDeleteTreeW with no subkey empties the key but leaves the key itself. RegDeleteKeyExW
    // then removes it, and would refuse a key that still had subkeys, so the order matters.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_ALL_ACCESS | view, &h) == ERROR_SUCCESS) {
        RegDeleteTreeW(h, nullptr);
        RegCloseKey(h);
    }
    RegDeleteKeyExW(root, key.c_str(), view, 0);
}

bool write_text(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // Binary mode keeps "\n" as one byte, so the file holds exactly the given text.
    FILE* f = _wfopen(file.c_str(), L"wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write; its result counts
    // because buffered data may only fail to be written at that point.
    return std::fclose(f) == 0 && ok;
}

bool set_read_only(const fs::path& path) {
    const DWORD attrs = GetFileAttributesW(path.c_str());
    // Adds the bit to the attributes already there; a missing path gives false.
    return attrs != INVALID_FILE_ATTRIBUTES &&
           SetFileAttributesW(path.c_str(), attrs | FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace wine_checks

namespace {

struct Section {
    const char* name;
    void (*run)();
};

// Sections run in this order, whatever the order of the names on the command line.
const Section kSections[] = {
    {"run_key", wine_checks::check_run_key},
    {"data_protection", wine_checks::check_data_protection},
    {"code_signature", wine_checks::check_code_signature},
    {"processes", wine_checks::check_processes},
    {"keyboard_hook", wine_checks::check_keyboard_hook},
    {"keyboard_hook_slow_callback", wine_checks::check_keyboard_hook_slow_callback},
    {"uninstall_scan", wine_checks::check_uninstall_scan},
    {"run_key_cleanup", wine_checks::check_run_key_cleanup},
    {"startup_shortcuts", wine_checks::check_startup_shortcuts},
    {"forced_removal", wine_checks::check_forced_removal},
    {"legacy_uninstaller", wine_checks::check_legacy_uninstaller},
    {"single_instance", wine_checks::check_single_instance},
    {"tcp_probe", wine_checks::check_tcp_probe},
    {"threads_and_environment", wine_checks::check_threads_and_environment},
    {"screen_grab", wine_checks::check_screen_grab},
    {"private_download", wine_checks::check_private_download},
    {"signer_pinning", wine_checks::check_signer_pinning},
    {"path_trust", wine_checks::check_path_trust},
    {"held_program", wine_checks::check_held_program},
    {"system_tools", wine_checks::check_system_tools},
    {"tree_removal_links", wine_checks::check_tree_removal_links},
    {"tree_removal_swaps", wine_checks::check_tree_removal_swaps},
    {"protected_folder_write", wine_checks::check_protected_folder_write},
    {"registered_uninstaller", wine_checks::check_registered_uninstaller},
    {"uninstaller_outlives_caller", wine_checks::check_uninstaller_outlives_caller},
    {"system_proxy", wine_checks::check_system_proxy},
    {"foreground_window", wine_checks::check_foreground_window},
    {"machine_lock", wine_checks::check_machine_lock},
    {"program_presence", wine_checks::check_program_presence},
    {"keyboard_hook_rearm", wine_checks::check_keyboard_hook_rearm},
    {"policy_registry", wine_checks::check_policy_registry},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(platform::path_to_utf8(argv[i]));
    // Comes before COM and the sections: a child returns its role's code and runs no checks.
    if (auto code = wine_checks::run_child_role(args)) return *code;

    // The shortcut checks create ".lnk" files through COM on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int ran = 0;
    for (const auto& section : kSections) {
        bool wanted = args.empty();
        // A name that is in no table row selects nothing and is not reported by itself.
        for (const auto& a : args) wanted = wanted || a == section.name;
        if (!wanted) continue;
        std::printf("== %s\n", section.name);
        std::fflush(stdout);
        section.run();
        ++ran;
    }
    std::error_code ec;
    std::filesystem::remove_all(wine_checks::scratch(), ec);
    CoUninitialize();
    std::printf("%d section(s), %d failure(s)\n", ran, wcheck::failures());
    // The status is 0 or 1; the number of failures is only printed. Requiring ran > 0 makes a run
    // with only unknown section names fail instead of passing empty.
    return wcheck::failures() == 0 && ran > 0 ? 0 : 1;
}
