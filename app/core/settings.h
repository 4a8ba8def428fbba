#pragma once
// The workstation's settings: one table of keys, each with its name in the files, the file it
// lives in, its type and its default. `ConfigManager::value(key)` reads one and
// `ConfigManager::set(key, value)` writes one; no other code spells a key's name.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/version_info.h"

namespace settings {

using Json = nlohmann::ordered_json;

// "app_config.json" says who the workstation is, "dynamic_config.json" what its distributor set.
enum class File { App, Dynamic };

template <typename T>
struct Key {
    const char* name;
    File file;
    T fallback;
    // Written with its default into every file (in table order); a key that is not is written
    // only once it is set, after the listed keys.
    bool listed = true;
    // The key's own reading of a stored value; null: the type's rule (`read` below).
    T (*reader)(const Json& stored, const T& fallback) = nullptr;
};

// A stored value of the key's type is taken as it is; anything else reads as the default, with
// two allowances for older or hand-written files: a number is a flag (non-zero is on) and a text
// (in decimal), and a whole number may be written as text. A record key takes any JSON value.
bool read(const Json& stored, const bool& fallback);
std::string read(const Json& stored, const std::string& fallback);
std::int64_t read(const Json& stored, const std::int64_t& fallback);
Json read(const Json& stored, const Json& fallback);

// A key name without its surrounding spaces; a blank one reads as `fallback`.
std::string read_key_name(const Json& stored, const std::string& fallback);

// --- app_config.json -------------------------------------------------------------------------
inline const Key<std::string> APP_VERSION{"app_version", File::App, ::APP_VERSION};
inline const Key<std::int64_t> CONFIG_VERSION{"config_version", File::App, 0};
inline const Key<std::string> DISTRIBUTOR{"distributor", File::App, ""};
// As the service gave it (a number, or null while unknown).
inline const Key<Json> DISTRIBUTOR_ID{"distributor_id", File::App, nullptr};
inline const Key<std::string> DISTRIBUTOR_NAME{"distributor_name", File::App, ""};
inline const Key<std::string> CLIENT_NUMBER{"client_number", File::App, ""};
inline const Key<bool> ALLOW_UNCONFIGURED{"allow_unconfigured", File::App, false};
inline const Key<bool> V1_MIGRATION_MANUAL_FALLBACK{"v1_migration_manual_fallback", File::App,
                                                    false};
inline const Key<bool> DEVELOPER_MANUAL_FIRST_LAUNCH{"developer_manual_first_launch", File::App,
                                                     false};
inline const Key<std::string> TRIGGER_KEY{"trigger_key", File::App, "scroll_lock", true,
                                          read_key_name};
inline const Key<std::string> TRIGGER_KEY_DISPLAY{"trigger_key_display", File::App, "Arrêt défil"};
inline const Key<bool> RUN_AT_STARTUP{"run_at_startup", File::App, true};
inline const Key<bool> BETA_UPDATES{"beta_updates", File::App, false};
// The old version's removal waits for the next start.
inline const Key<bool> V1_REMOVAL_PENDING{"v1_removal_pending", File::App, false, false};
// Random, made on first use: the workstation's place in staged releases.
inline const Key<std::string> INSTALL_ID{"install_id", File::App, "", false};
// Settings the user set to their default on purpose: an administrator's recommended value does
// not take their place (a value other than the default is the user's choice anyway).
inline const Key<Json> USER_CHOICES{"user_choices", File::App, Json::array(), false};

// --- dynamic_config.json: the distributor's records ------------------------------------------
inline const Key<Json> BUTTONS{"buttons", File::Dynamic, Json::array()};
inline const Key<Json> OPTIONS{"options", File::Dynamic, Json::object()};
inline const Key<Json> BRANDING{"branding", File::Dynamic, Json::object()};
inline const Key<Json> BEHAVIORS{"behaviors", File::Dynamic, Json::object()};
inline const Key<Json> FALLBACK_SMTP{"fallback_smtp", File::Dynamic, Json::object()};
inline const Key<Json> HOTLINE_OFFLINE{"hotline_offline", File::Dynamic, {{"phone", ""}}};
inline const Key<Json> ABOUT_DISTRIBUTOR{
    "about_distributor", File::Dynamic, {{"logo_url", ""}, {"text", ""}, {"logo_local_path", ""}}};
inline const Key<Json> MESSAGES{"messages", File::Dynamic, Json::array()};

// A key of the table without its type: what the store needs to lay out a file.
struct KeyEntry {
    const char* name;
    File file;
    Json fallback;
    bool listed;
};

// Every key above, in the order the files list them.
const std::vector<KeyEntry>& all_keys();

// The listed keys of one file with their defaults, in table order.
Json defaults(File file);

}  // namespace settings
