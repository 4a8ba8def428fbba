#pragma once
// Ties the configuration store to the service: the bootstrap of a new workstation, the startup
// sync that refreshes the distributor configuration and tells whether it changed, and the device
// registration that follows each successful sync.
//
// Lifetime: the manager shares ownership of the store and the client, so the detached
// "DeviceRegThread" keeps both alive until its request ends, even when the controller quits
// meanwhile. The manager keeps no state of its own beyond a counter of started registrations.
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

class ConfigManager;
class ApiClient;

enum class SyncStatus { NotConfigured, Offline, Online };

struct StartupSyncResult {
    SyncStatus status = SyncStatus::Offline;
    bool config_updated = false;        // false unless online
    nlohmann::ordered_json app_update;  // the answer's `app_update`, null unless online
};

class SyncManager {
  public:
    using Json = nlohmann::ordered_json;

    SyncManager(std::shared_ptr<ConfigManager> store, std::shared_ptr<ApiClient> client);

    // (true, "") when the workstation is configured for the distributor record and client
    // number; (false, French reason) otherwise, with the store untouched.
    std::pair<bool, std::string> bootstrap_initial(const Json& distributor,
                                                   const std::string& client_number,
                                                   const std::string& app_version);
    StartupSyncResult startup_sync(const std::string& app_version);
    // Reports the workstation on the detached thread "DeviceRegThread"; silent on failure.
    void register_device_async(const std::string& app_version);

    // The slice of the configuration whose change counts as an update.
    static Json dynamic_sync_snapshot(const ConfigManager& store);
    // Sorted keys, fixed separators: equal texts mean equal configurations.
    static std::string canonical_json(const Json& value);

    // Registrations started by this manager (tests and diagnostics).
    int device_registrations_started() const { return registrations_started_.load(); }

  private:
    std::shared_ptr<ConfigManager> store_;
    std::shared_ptr<ApiClient> client_;
    std::atomic<int> registrations_started_{0};
};
