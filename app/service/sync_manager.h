#pragma once
// Ties the configuration store to the service: the bootstrap of a new workstation, the startup
// sync that refreshes the distributor configuration and tells whether it changed, and the device
// registration that follows each successful sync.
//
// Lifetime: the manager shares ownership of the store and the client, so the detached
// "DeviceRegThread" keeps both alive until its request ends, even when the controller quits
// meanwhile. The manager keeps no state of its own beyond a counter of started registrations
// and the turn of the bootstraps.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/records.h"
#include "core/result.h"
#include "core/retry_schedule.h"

class ConfigManager;
class ApiClient;

// NotSaved: the service answered, but this computer could not keep the configuration (protected
// folder, full disk); the store stays as it was.
enum class SyncStatus { NotConfigured, Offline, Online, NotSaved };

struct StartupSyncResult {
    SyncStatus status = SyncStatus::Offline;
    bool config_updated = false;        // false unless online
    nlohmann::ordered_json app_update;  // the answer's `app_update`, null unless online
    bool not_modified = false;          // online: the service said nothing changed (304)
    // Offline because the service asked to wait this long (429, 503 + Retry-After); 0 otherwise.
    std::chrono::seconds retry_after{0};
};

class SyncManager {
  public:
    using Json = nlohmann::ordered_json;

    // What the user reads when the configuration could not be written on this computer.
    static constexpr const char* NOT_SAVED =
        "Configuration non enregistrée sur ce poste (dossier protégé ou disque plein).";

    // Copies a saved bootstrap to the site's shared configuration (slug, client number, name).
    // The copy belongs to the migration, above this layer: whoever builds the manager gives it.
    using PublishSiteCopy = std::function<void(
        const std::string& slug, const std::string& client_number, const std::string& name)>;

    SyncManager(std::shared_ptr<ConfigManager> store, std::shared_ptr<ApiClient> client,
                PublishSiteCopy publish_site_copy = {});

    // Given by bootstrap_unconfigured when another bootstrap configured the workstation first.
    static constexpr const char* ALREADY_CONFIGURED = "Ce poste est déjà configuré.";

    // Done when the workstation is configured for the distributor record and client number;
    // otherwise the French reason, with the store untouched: Invalid (no identifier or client
    // number, or an answer without `success`), Refused (the service said no), the client's own
    // kind when no usable answer came (Unreachable: nothing answered), Failed (NOT_SAVED). One
    // bootstrap at a time: a call waits for the one under way.
    Status bootstrap_initial(const records::DistributorEntry& distributor,
                             const std::string& client_number, const std::string& app_version);
    // The same for a workstation that has no configuration yet (the wizard, the installer's file
    // tried again in the background): when its turn comes after another bootstrap configured the
    // workstation, it gives way, asks nothing and returns Superseded (ALREADY_CONFIGURED).
    Status bootstrap_unconfigured(const records::DistributorEntry& distributor,
                                  const std::string& client_number, const std::string& app_version);
    StartupSyncResult startup_sync(const std::string& app_version);
    // Reports the workstation on the detached thread "DeviceRegThread"; silent on failure, which
    // is tried again a few times with the common back-off (a newer registration replaces it).
    void register_device_async(const std::string& app_version);
    static constexpr int REGISTRATION_ATTEMPTS = 4;
    void set_registration_retry(RetrySchedule::Rule rule);  // tests shorten it

    // The slice of the configuration whose change counts as an update.
    static Json dynamic_sync_snapshot(const ConfigManager& store);
    // Sorted keys, fixed separators: equal texts mean equal configurations.
    static std::string canonical_json(const Json& value);

    // Registrations started by this manager (tests and diagnostics).
    int device_registrations_started() const { return registrations_started_.load(); }

  private:
    static std::string validator_key(const Json& distributor_id, const std::string& client_number,
                                     std::int64_t config_version, const std::string& app_version);
    Status bootstrap_locked(const records::DistributorEntry& distributor,
                            const std::string& client_number, const std::string& app_version);

    std::mutex bootstrap_mutex_;  // one bootstrap at a time
    std::shared_ptr<ConfigManager> store_;
    std::shared_ptr<ApiClient> client_;
    PublishSiteCopy publish_site_copy_;
    std::atomic<int> registrations_started_{0};
    // The ETag of the last configuration answer, for the request that would get the same one.
    std::mutex validator_mutex_;
    std::string etag_;
    std::string etag_request_;
    std::shared_ptr<std::atomic<int>> registration_generation_ =
        std::make_shared<std::atomic<int>>(0);
    std::atomic<std::int64_t> registration_base_ms_{60000};
    std::atomic<std::int64_t> registration_cap_ms_{15 * 60000};
};
