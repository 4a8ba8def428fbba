#pragma once
// Shared pieces of the Windows test program: the sections, a scratch folder, the captured
// migration log, and small Win32 helpers that plant test data.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check.h"

namespace wine_checks {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at exit.
const fs::path& scratch();
// This program (children are started from it).
fs::path self();

// Lines written through migration::migration_log since the last clear.
std::vector<std::string> log_lines();
void clear_log();
bool log_contains(const std::string& text);

// Registry helpers for planting test data. `view`: 0, KEY_WOW64_64KEY or KEY_WOW64_32KEY.
bool set_text_value(HKEY root, const std::wstring& key, const std::wstring& name,
                    const std::wstring& data, DWORD type = REG_SZ, REGSAM view = 0);
bool set_binary_value(HKEY root, const std::wstring& key, const std::wstring& name,
                      const std::string& bytes);
bool value_exists(HKEY root, const std::wstring& key, const std::wstring& name, REGSAM view = 0);
bool key_exists(HKEY root, const std::wstring& key, REGSAM view = 0);
void delete_key(HKEY root, const std::wstring& key, REGSAM view = 0);

// A key pressed and released, as injected input (it reaches hooks and the foreground window).
void press(WORD vk);
// Runs this thread's messages until `done` holds or `limit` passes; true when it held.
bool pump_until(std::chrono::milliseconds limit, const std::function<bool()>& done);

bool write_text(const fs::path& file, const std::string& text);
bool set_read_only(const fs::path& path);
std::wstring wide(const std::string& utf8);
// Wine stands in for Windows (some answers differ, and are reported as such).
bool running_under_wine();
// A symbolic link to the folder `target`. Under Wine, which cannot make one, a Unix link made by
// /bin/ln: Wine follows it wherever it stands in a path, as Windows follows a junction.
bool make_link(const fs::path& link, const fs::path& target);

// Sections (each prints its own checks).
void check_run_key();
void check_data_protection();
void check_code_signature();
void check_processes();
void check_keyboard_hook();
void check_keyboard_hook_slow_callback();
void check_uninstall_scan();
void check_run_key_cleanup();
void check_startup_shortcuts();
void check_forced_removal();
void check_legacy_uninstaller();
void check_single_instance();
void check_tcp_probe();
void check_threads_and_environment();
void check_screen_grab();
void check_private_download();
void check_signer_pinning();
void check_path_trust();
void check_held_program();
void check_system_tools();
void check_tree_removal_links();
void check_tree_removal_swaps();
void check_protected_folder_write();
void check_registered_uninstaller();
void check_uninstaller_outlives_caller();
// "--hold-foreground <marker>": a window of another process takes the foreground, `marker` is
// written, and the window stays until the process is ended (60 s at most).
int hold_foreground_role(const fs::path& marker);
// "--wait-on-child": runs a sleeper child that writes `marker` and waits for it.
int wait_on_child_role(const fs::path& marker, bool outlive);
void check_system_proxy();
void check_foreground_window();
// "--take-machine-lock <ms>": 0 when this process got the machine lock (held that long), 3 when
// another process held it.
int take_machine_lock_role(const std::string& hold_ms);
void check_machine_lock();
void check_program_presence();
void check_keyboard_hook_rearm();
void check_policy_registry();

// Child roles of this program, used by the process checks; nullopt when argv names none.
std::optional<int> run_child_role(const std::vector<std::string>& args);
// "--take-lock": 0 when this process got the single-instance lock.
int take_lock_role();
// This program copied as "Uninstall.exe" plays the legacy uninstaller: it hands over to a copy of
// itself in the temporary folder and ends at once; the copy (second stage) removes the folder.
int uninstaller_first_stage();
int uninstaller_second_stage(const fs::path& install_dir);

}  // namespace wine_checks
