#pragma once
// The two automatic ways a new workstation configures itself, run by the migration window on its
// worker thread:
//  - apply_server_share_configuration: the host software's INI names the site's server, whose
//    share holds "Velorin2.ini" (distributor and client number);
//  - migrate_v1_to_v2: the legacy installation's client code configures the Marivane
//    distributor (or the server share does when the code cannot be read or is the placeholder),
//    then the legacy product is removed.
// Both report progress through a callback called on the worker thread (the caller hands it over
// to the UI thread) and end with a result record; they never throw.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "migration/legacy_detection.h"
#include "migration/server_share.h"

class ConfigManager;
class ApiClient;
class SyncManager;

// Which automatic first configuration runs: the legacy migration, or the site's server share.
enum class MigrationMode { V1, Server };

namespace migration {

using ProgressCallback = std::function<void(const std::string& label, int percent)>;

// What stood in the legacy migration's way, if anything.
enum class V1MigrationIssue {
    None,           // configured
    UnusedInstall,  // never configured, now removed: the user must enter the client number
    ClientCode,     // the client code could not be read (failure)
    Configure,      // the service or the disk refused the configuration (failure)
    Unexpected,     // the flow ended without a result (failure)
};

struct V1MigrationResult {
    bool success = false;
    V1MigrationIssue issue = V1MigrationIssue::None;
    std::string message;  // "" on success
    // The legacy installation is still there: the user must uninstall it by hand.
    bool uninstall_incomplete = false;
    // What the workstation was configured with (empty unless configured).
    std::string client_number;
    std::string distributor_name;
};

struct ServerShareResult {
    bool success = false;
    std::string message;  // "" on success
    // What the workstation was configured with (empty unless configured).
    std::string client_number;
    std::string distributor_name;
};

// What the flows use that tests replace: the legacy removal and the time limits.
struct FlowOptions {
    // Default remove_velorin_v1_installation; true when the legacy installation is gone.
    std::function<bool(const std::optional<std::filesystem::path>&)> remove_v1;
    double v1_read_timeout_sec = V1_CONFIG_READ_TIMEOUT_SEC;
    double share_check_timeout_sec = SERVER_SHARE_CHECK_TIMEOUT_SEC;
    V1Reader v1_reader;  // default read_v1_config
};

ServerShareResult apply_server_share_configuration(ConfigManager& config_manager,
                                                   ApiClient& api_client, SyncManager& sync_manager,
                                                   const std::string& app_version,
                                                   const ProgressCallback& on_progress,
                                                   const FlowOptions& options = {});

V1MigrationResult migrate_v1_to_v2(ConfigManager& config_manager, ApiClient& api_client,
                                   SyncManager& sync_manager, const std::string& app_version,
                                   const std::optional<V1InstallInfo>& install_info,
                                   const ProgressCallback& on_progress,
                                   const FlowOptions& options = {});

// The legacy removal that a flow began but did not finish (the program was ended meanwhile), run
// once more at the next normal start while `v1_removal_pending` is set, off the UI thread (it
// blocks for seconds to minutes). Clears the mark whatever the removal left; true when the legacy
// installation is gone.
bool resume_pending_v1_removal(ConfigManager& config_manager, const FlowOptions& options = {});

// A percentage as the log writes it: nearest whole number, halves to the even neighbour.
int round_percent(double percent);

}  // namespace migration
