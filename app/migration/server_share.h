#pragma once
// The site's shared configuration: the host software's INI file names the site's server, whose
// share "\\{server}\_install" holds "Velorin2.ini" (distributor and client number) so that every
// other workstation of the site configures itself without questions. Reading it, testing the
// share with a time limit, and publishing it after each successful bootstrap.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"

namespace migration {

inline constexpr const char* TREVANI_INI = "C:\\TREVANI\\trevani.ini";
inline constexpr const char* SERVER_SHARE_FOLDER = "_install";
inline constexpr const char* SERVER_CONFIG_FILE = "Velorin2.ini";
inline constexpr const char* LOCAL_INSTALL_DIR = "C:\\_install\\Velorin2";
inline constexpr double SERVER_SHARE_CHECK_TIMEOUT_SEC = 8.0;

// The fixed site locations, replaceable so that the logic runs on temporary folders. Defaults:
// TREVANI_INI and LOCAL_INSTALL_DIR on Windows; empty elsewhere (no host software, no local
// copy is written).
struct SitePaths {
    std::filesystem::path trevani_ini;
    std::filesystem::path local_install_dir;
    // Folder used for a share root text such as "\\SRV01\_install"; unset: the text itself.
    std::function<std::filesystem::path(const std::string& share_root)> share_dir;
};
SitePaths site_paths();
void set_site_paths(SitePaths paths);
void reset_site_paths();
// The folder behind a share root text, through SitePaths::share_dir.
std::filesystem::path share_path(const std::string& share_root);

struct HostRecord {
    std::string server_name;  // never empty
    std::filesystem::path ini_path;
};

struct ServerConfiguration {
    std::string distributor_slug;  // lower-cased
    std::string client_number;     // matches ^[A-Z0-9]{1,20}$
};

// Client number as stored and published: every whitespace removed, upper-cased.
std::string normalize_client_number(const std::string& text);
bool is_valid_client_number(const std::string& normalized);

// "OrdinateurServeur=POSTE3,SRV01" names SRV01: key in any letter case directly followed by
// "=", the second non-empty comma-separated field.
std::optional<std::string> extract_server_name_from_trevani_line(const std::string& line);
std::optional<std::string> extract_server_name(const std::string& line);
// The first line naming a server; nullopt when the file is absent, unreadable or names none.
std::optional<HostRecord> read_trevani_ini();  // at site_paths().trevani_ini
std::optional<HostRecord> read_trevani_ini(const std::filesystem::path& path);

// "\\" + server + "\" + SERVER_SHARE_FOLDER.
std::string server_share_root(const std::string& server_name);

// Whether `path` is a folder, tested on the detached thread "ServerShareProbe" and waited for at
// most max(0.5, timeout_sec) s. An Unreachable error when the test is still running (it is
// abandoned), a Failed one when the test failed.
Result<bool> is_dir_with_timeout(const std::filesystem::path& path, double timeout_sec);
// Tests replace the folder test to simulate a share that hangs or fails (throws); nullptr resets.
void set_dir_test_for_tests(std::function<bool(const std::filesystem::path&)> test);
// Limit of the share write of publish_server_bootstrap_ini; <= 0 restores the share test's.
void set_share_write_timeout_for_tests(double seconds);

// The record, or the French reason: Failed when the file is missing or not trusted, Invalid when
// it cannot be read as a configuration.
Result<ServerConfiguration> read_server_configuration(const std::filesystem::path& unc_root);

// Replaces target_dir/Velorin2.ini (created with its folder when missing). False on failure.
bool write_velorin_ini(const std::filesystem::path& target_dir, const std::string& distributor_slug,
                       const std::string& client_number, const std::string& distributor_name = "");
// Writes the local copy and, when the host INI names a server, the share's copy (on the detached
// thread "ServerShareWrite", waited for at most SERVER_SHARE_CHECK_TIMEOUT_SEC). Never fails:
// problems end as lines in the migration log.
void publish_server_bootstrap_ini(const std::string& distributor_slug,
                                  const std::string& client_number,
                                  const std::string& distributor_name = "");

}  // namespace migration
