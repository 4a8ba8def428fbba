#pragma once
// Removal of the legacy product once the new program is configured: its processes are stopped,
// its start-up shortcuts and Run values removed, its uninstaller run silently, and what is left
// of the legacy folder deleted. Never touches anything of the new program ("velorin2") and never
// deletes a folder other than the legacy one. Windows only: elsewhere the Windows steps (process
// stop, uninstaller, shortcut scan) do nothing.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"

namespace migration {

inline constexpr int V1_UNINSTALL_ATTEMPT_TIMEOUT_SEC = 120;
inline constexpr const char* RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// True when the legacy installation is gone afterwards: no folder, no uninstaller and no entry in
// the uninstall list.
bool remove_velorin_v1_installation(
    const std::optional<std::filesystem::path>& install_dir = std::nullopt);
void stop_v1_process(const std::optional<std::filesystem::path>& install_dir);
void remove_v1_startup_entries();
// Runs the registered uninstaller (up to four attempts) when it may be run; true when it ran.
// `refused` (when given) tells whether a registered uninstaller was there but could not be
// trusted to run: its folder must then stay, so that the uninstall entry still works.
bool uninstall_or_cleanup_v1(const std::optional<std::filesystem::path>& install_dir = std::nullopt,
                             bool* refused = nullptr);
// Deletes the legacy folder, and nothing else: any other path is refused.
void force_remove_v1_install_folder(
    const std::optional<std::filesystem::path>& install_dir = std::nullopt);

// The path is the legacy folder (absolute, "/" and "\" alike, case ignored, trailing separators
// dropped).
bool v1_install_dir_is_expected(const std::filesystem::path& path);
// Retry handler of the tree deletion: gives `path` (and its folder) write permission and repeats
// `operation` once; a second failure is logged and the deletion goes on.
void chmod_writable_and_retry(const std::function<bool(std::string& error)>& operation,
                              const std::filesystem::path& path, const std::string& error);

// Lower-cased text with "/" read as "\" contains "_install\velorin".
bool points_into_v1_folder(const std::string& path_text);
// Lower-cased text with "/" read as "\" contains "velorin2".
bool belongs_to_velorin2(const std::string& path_text);
// Names of the Run values to delete: text data pointing into the legacy folder, not the new
// program's.
std::vector<std::string> run_values_to_delete(const std::vector<platform::registry::Value>& values);

// The two process-stop scripts. They read the folder (lower-cased, with its trailing separator)
// and the executable name from the environment variables below, so that no character of a path
// can change what they do.
inline constexpr const char* V1_BASE_ENV = "VLR2_V1_BASE";
inline constexpr const char* V1_NAME_ENV = "VLR2_V1_NAME";
const std::string& stop_by_path_script();
const std::string& stop_by_name_script();

// What the removal uses to act on the system; tests replace it to drive the Windows steps here.
struct RemovalHooks {
    // Runs a child process; default platform::run_process.
    std::function<platform::RunResult(const std::string&, const std::vector<std::string>&,
                                      const platform::RunOptions&)>
        run;
    // Fixed pauses (seconds); default sleeps.
    std::function<void(double)> pause;
    // Run the Windows-only steps (process stop, uninstaller, shortcut scan);
    // default: on Windows only.
    bool windows_steps = false;
};
RemovalHooks default_removal_hooks();
void set_removal_hooks_for_tests(RemovalHooks hooks);
void reset_removal_hooks();

}  // namespace migration
