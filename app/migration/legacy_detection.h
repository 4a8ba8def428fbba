#pragma once
// The legacy product (Velorin 1): finding an installation, reading its client code from its INI
// file, telling whether it is still there, and picking its distributor out of the service's list.
// Free functions; every step is written to the migration log.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace migration {

inline constexpr const char* V1_INSTALL_DIR = "C:\\_Install\\Velorin";
inline constexpr const char* V1_PLACEHOLDER_CLIENT_CODE = "C";
inline constexpr const char* V1_STARTUP_LNK_PROGRAMDATA =
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\Velorin.lnk";
inline constexpr double V1_CONFIG_READ_TIMEOUT_SEC = 45.0;

// Normalised INI keys that hold the client code.
const std::set<std::string>& v1_client_key_normals();

// One entry of the machine's uninstall list.
struct UninstallEntry {
    std::string display_name;
    std::string install_location;  // InstallLocation, else Inno Setup's "Inno Setup: App Path"
    std::string uninstall_string;
};

// Where the legacy product lives. On Windows the defaults are the fixed locations (the legacy
// folder, APPDATA and PROGRAMDATA candidates, the start-up folders); elsewhere every path is
// empty, so nothing is found unless a test points them at temporary folders.
struct LegacyPaths {
    std::filesystem::path install_dir;                     // V1_INSTALL_DIR
    std::vector<std::filesystem::path> config_candidates;  // V1_CONFIG_CANDIDATES, in order
    std::vector<std::filesystem::path> exe_candidates;     // V1_EXE_CANDIDATES, in order
    std::filesystem::path startup_lnk_programdata;         // V1_STARTUP_LNK_PROGRAMDATA
    std::filesystem::path user_startup_dir;                // empty when APPDATA is not set
    std::filesystem::path common_startup_dir;
    std::filesystem::path uninstaller_log;  // "VLR_V1_uninstall.log" in the temporary folder
    // Replace the registry scans when set (tests): the uninstall-list hint, and the entries of
    // the machine's uninstall list.
    std::function<bool()> registry_hint;
    std::function<std::vector<UninstallEntry>()> uninstall_entries;

    std::filesystem::path uninstall_exe() const { return install_dir / "Uninstall.exe"; }
};

LegacyPaths default_legacy_paths();
LegacyPaths legacy_paths();
void set_legacy_paths(LegacyPaths paths);
void reset_legacy_paths();

// What the migration tells when the legacy files belong to another account and no code could be
// taken from elsewhere.
inline constexpr const char* V1_UNTRUSTED_NOTICE =
    "Velorin 1 ignoré : ses réglages appartiennent à un autre compte.";

// Detection record (`install_info`).
struct V1InstallInfo {
    std::filesystem::path install_dir;
    std::optional<std::filesystem::path> config_path;
    std::optional<std::filesystem::path> exe_path;
    // Set when configuration files exist but none may be read (French reason): the values of
    // this installation cannot be trusted.
    std::optional<std::string> untrusted_values;
};

// The client code, or the French reason: Failed when no file or no code was found (the text may
// be empty when the reading ended without a result), Invalid when a file is unreadable or its
// code malformed, Unreachable when the reading took too long.
using V1ReadResult = Result<std::string>;

// The record when a configuration file was found or the clues weigh 4 or more; nullopt otherwise.
std::optional<V1InstallInfo> detect_v1_installation();
// The Windows uninstall list names the legacy product (false elsewhere).
bool v1_registry_uninstall_hint();
// One uninstall entry names the legacy product: its display name contains "velorin" (any case)
// or its install location contains "_Install\Velorin" ("/" read as "\", case respected).
bool uninstall_entry_names_v1(const std::optional<std::string>& display_name,
                              const std::string& install_location);

// The machine's uninstall list (both registry views of HKEY_LOCAL_MACHINE), or the test's.
std::vector<UninstallEntry> uninstall_entries();
// The entry is the legacy product's own: its install location is the legacy folder (letter case
// and trailing separators aside, "/" read as "\"), or its display name is exactly "Velorin",
// "Velorin <version>" or "Velorin version <version>". Never the new program's entry.
bool is_v1_uninstall_entry(const UninstallEntry& entry, const std::filesystem::path& install_dir);
// The legacy product's uninstaller as the machine's uninstall list registers it, or nullopt.
std::optional<std::filesystem::path> v1_registered_uninstaller();
// The entry by which the uninstall list still names the legacy product, or nullopt.
std::optional<UninstallEntry> v1_uninstall_entry();
// The program of an uninstall command line: the quoted first part, or the text up to ".exe".
std::optional<std::string> program_of_command(const std::string& command);

// A detection clue: `path` exists, as a folder or a file as asked, and no link stands on its
// path (a link is logged). Its owner and access list do not matter: nothing is read or run.
bool v1_path_exists(const std::filesystem::path& path, bool folder);

// Lower case, then only a-z and 0-9 kept: "Numéro Client" -> "numroclient".
std::string ini_key_normal(const std::optional<std::string>& key);

// The raw client code of one INI file (keys pass, then a raw-text pass).
V1ReadResult parse_ini_client(const std::filesystem::path& config_path);
// The normalised client code from the record's file or the standard candidates.
V1ReadResult read_v1_config(const std::optional<V1InstallInfo>& install_info);
// As read_v1_config, on the thread "ReadV1Config", abandoned after max(1, timeout_sec) seconds.
// `reader` replaces read_v1_config (tests); the thread owns a copy of everything it uses.
using V1Reader = std::function<V1ReadResult(const std::optional<V1InstallInfo>&)>;
V1ReadResult read_v1_config_with_timeout(const std::optional<V1InstallInfo>& install_info,
                                         double timeout_sec = V1_CONFIG_READ_TIMEOUT_SEC,
                                         V1Reader reader = nullptr);
// Text of a legacy file: UTF-8 (byte-order mark skipped), UTF-16 with its byte-order mark, or
// else the Windows ANSI code page (Windows-1252) that the legacy product wrote.
std::string decode_legacy_text(const std::string& bytes);

// The folder (trailing separators dropped; empty = the legacy folder) or its "Uninstall.exe"
// exists.
bool v1_still_installed(const std::optional<std::filesystem::path>& install_dir = std::nullopt);

// The legacy product's distributor record from the service's list, or nullopt.
std::optional<nlohmann::ordered_json> resolve_marivane_distributor(
    const nlohmann::ordered_json& distributors);

// Path text without trailing "\" and "/".
std::string strip_trailing_separators(std::string path);

}  // namespace migration
