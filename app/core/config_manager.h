#pragma once
// Persistent workstation state: "app_config.json" (who the workstation is) and
// "dynamic_config.json" (what the distributor configured), both in the configuration folder.
// Every operation is thread-safe; a save replaces both files together or neither. The keys are
// those of `core/settings.h`; keys that are not listed there are written after those that are.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/policy.h"
#include "core/settings.h"

class ConfigManager {
  public:
    using Json = nlohmann::ordered_json;
    // Writes `content` to `path` as a whole; false on failure. Replaceable in tests.
    using FileWriter = std::function<bool(const std::filesystem::path&, const std::string&)>;

    // Folder "Velorin2" inside APPDATA, else inside the home folder.
    static std::filesystem::path default_config_dir();

    ConfigManager();
    explicit ConfigManager(std::filesystem::path config_dir);

    void load();
    // Writes both files, or neither: false (and a console line) when the folder or a file cannot
    // be written, and then both files stay as they were.
    bool save();
    // A setting: an administrator's mandatory value, else what the file holds (when the user or
    // the service chose it), else a recommended value, else the key's default; read by the key's
    // rule.
    template <typename T>
    T value(const settings::Key<T>& key) const {
        const std::optional<Json> held = effective(key.name, key.file, Json(key.fallback));
        if (!held) return key.fallback;
        return key.reader ? key.reader(*held, key.fallback) : settings::read(*held, key.fallback);
    }
    // Sets a setting in memory; `save` writes it. A setting that an administrator locked is left
    // as it is (logged): false.
    template <typename T>
    bool set(const settings::Key<T>& key, std::type_identity_t<T> value) {
        return store_setting(key.name, key.file, Json(key.fallback), Json(std::move(value)));
    }

    // --- administrator policy (core/policy.h) ---
    // The policies in force from now on (any thread).
    void set_policies(policy::PolicySet policies);
    policy::PolicySet policies() const;
    // A setting's value with the source that decided it.
    template <typename T>
    policy::Resolved resolved(const settings::Key<T>& key) const {
        return resolve_locked_or_not(key.name, key.file, Json(key.fallback));
    }
    // A policy without a setting of its own ("updates", "capture", …): the policy's value, else
    // its default.
    policy::Resolved policy_value(std::string_view name) const;
    // True when a mandatory policy fixes this name.
    bool locked(std::string_view name) const;
    // "updates" is not "off".
    bool updates_allowed() const;
    // "allow_reset" is not false and the administrator does not fix the workstation's identity.
    bool reset_allowed() const;
    // The distributor slug and client number, when mandatory policies fix both.
    std::optional<std::pair<std::string, std::string>> identity_by_policy() const;
    // Any key by its name in the files, as stored ("client_code" is the old name of
    // "client_number"): for the store's own checks of its files, never for settings.
    Json get(const std::string& key, const Json& default_value = nullptr) const;
    void set(const std::string& key, Json value);
    bool is_configured() const;
    // Both maps back to their defaults, then saved; false when the save failed (the maps are
    // then left as they were).
    bool reset_configuration();
    // Merges a service payload, then saves; false when the save failed (the maps are then left
    // as they were, so nothing claims a configuration the disk does not hold).
    bool update_from_server_payload(const Json& payload,
                                    const std::optional<std::string>& app_version = std::nullopt);
    // Button records that are objects and not switched off, in stored order.
    Json get_dynamic_buttons() const;

    std::string config_dir_path() const;
    const std::filesystem::path& config_dir() const { return config_dir_; }
    std::filesystem::path icon_cache_dir() const { return config_dir_ / "icons"; }
    std::filesystem::path app_config_file() const { return config_dir_ / "app_config.json"; }
    std::filesystem::path dynamic_config_file() const {
        return config_dir_ / "dynamic_config.json";
    }
    std::filesystem::path legacy_file() const { return config_dir_ / "config.json"; }

    void set_file_writer_for_tests(FileWriter writer);

  private:
    std::optional<Json> stored(const char* name, settings::File file) const;
    std::optional<Json> effective(const char* name, settings::File file,
                                  const Json& fallback) const;
    policy::Resolved resolve_locked_or_not(const char* name, settings::File file,
                                           const Json& fallback) const;
    bool store_setting(const char* name, settings::File file, const Json& fallback, Json value);
    bool chosen_by_user_locked(const char* name) const;
    void store(const char* name, settings::File file, Json value);
    void load_locked();
    bool save_locked();
    bool replace_pair(const std::filesystem::path& app_next,
                      const std::filesystem::path& dynamic_next) const;
    // Saves, or puts the maps back as they were before the change being saved.
    bool save_or_restore_locked(Json app_before, Json dynamic_before);
    void apply_legacy_locked(const Json& legacy);
    Json protect_password(const Json& dynamic_map) const;
    void unprotect_password(Json& dynamic_map) const;

    std::filesystem::path config_dir_;
    mutable std::recursive_mutex mutex_;
    Json app_;
    Json dynamic_;
    FileWriter writer_;
    policy::PolicySet policies_;
};
