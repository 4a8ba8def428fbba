#pragma once
// The installer's "pending_install_bootstrap.json": distributor slug and client number of a
// workstation that configures itself without questions. Applying it asks the service for the
// distributor list, then bootstraps. The file goes only when it can never work (unreadable,
// invalid, distributor not in the service's answer) or once it has worked; while the service
// cannot be reached it stays, so a workstation that boots before its network keeps its
// zero-touch setup.
#include <filesystem>
#include <optional>
#include <string>

class ApiClient;
class ConfigManager;
class SyncManager;

enum class PendingBootstrap {
    NoFile,       // nothing to do
    Discarded,    // unreadable, invalid, or distributor not in the answer: file deleted
    Unreachable,  // no answer to the distributor list: file kept, worth another try
    Refused,      // the bootstrap failed (refusal, or the configuration not saved): file kept
    Applied,      // configured from the file: file deleted
    Superseded,   // another bootstrap configured the workstation first: file left to it
};

struct PendingRequest {
    std::string slug;    // lower-cased, never empty
    std::string client;  // upper-cased, ^[A-Z0-9]{1,20}$
};

// The file's request; nullopt when it is absent, unreadable or invalid.
std::optional<PendingRequest> read_pending_bootstrap(const std::filesystem::path& file);

// Whether a configured workstation is configured again from the file (at start, before any
// window) or only one that still has no configuration (the retries while a wizard may run).
enum class PendingScope { Always, WhileUnconfigured };

// Configures the workstation for a distributor slug and client number, as the file would (the
// administrator's policy does the same without a file). Discarded: the service does not know
// the distributor. Any thread; blocks for the service's answers.
PendingBootstrap bootstrap_from_request(const PendingRequest& request, ConfigManager& config,
                                        ApiClient& api, SyncManager& sync,
                                        const std::string& app_version, std::string* message,
                                        PendingScope scope = PendingScope::Always);

// Any thread; blocks for the service's answers. `message` receives the reason of a failure
// (never empty for Unreachable and Refused).
PendingBootstrap apply_pending_bootstrap(const std::filesystem::path& file, ConfigManager& config,
                                         ApiClient& api, SyncManager& sync,
                                         const std::string& app_version, std::string* message,
                                         PendingScope scope = PendingScope::Always);
