#pragma once
// Persistent workstation state: "app_config.json" (who the workstation is) and
// "dynamic_config.json" (what the distributor configured), both in the configuration folder.
// Every operation is thread-safe; a save replaces both files together or neither. Keys of the
// program's own (outside the defaults tables) are written after the tables' keys.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/version_info.h"

class ConfigManager {
  public:
    using Json = nlohmann::ordered_json;
    // Writes `content` to `path` as a whole; false on failure. Replaceable in tests.
    using FileWriter = std::function<bool(const std::filesystem::path&, const std::string&)>;

    static const Json& app_defaults();
    static const Json& dynamic_defaults();
    static constexpr const char* APP_VERSION_DEFAULT = APP_VERSION;

    // Folder "Velorin2" inside APPDATA, else inside the home folder.
    static std::filesystem::path default_config_dir();

    ConfigManager();
    explicit ConfigManager(std::filesystem::path config_dir);

    void load();
    // Writes both files, or neither: false (and a console line) when the folder or a file cannot
    // be written, and then both files stay as they were.
    bool save();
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

    // Typed access to the workstation keys; each default is the one of app_defaults().
    bool allow_unconfigured() const;
    bool developer_manual_first_launch() const;
    bool v1_migration_manual_fallback() const;
    bool run_at_startup() const;
    bool beta_updates() const;
    void set_allow_unconfigured(bool value);
    void set_developer_manual_first_launch(bool value);
    void set_v1_migration_manual_fallback(bool value);
    void set_run_at_startup(bool value);
    // The saved key name, trimmed; the default key when none is saved.
    std::string trigger_key() const;
    std::string trigger_key_display() const;
    void set_trigger_key(const std::string& name, const std::string& display);
    std::string distributor() const;
    std::string distributor_name() const;
    std::string client_number() const;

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
    bool flag(const char* key) const;
    std::string text(const char* key) const;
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
};
