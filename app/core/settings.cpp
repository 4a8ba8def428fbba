/*
 * Gives each type of setting its reading rule and lists the whole table for code that handles keys
 * without their types. The bool, text and integer read() overloads answer an unusable value with
 * the caller's fallback. all_keys() reduces each key to a KeyEntry through entry(), and defaults()
 * filters that list by file.
 */
#include "core/settings.h"

#include "core/json_fields.h"

namespace settings {

namespace {

template <typename T>
KeyEntry entry(const Key<T>& key) {
    return {key.name, key.file, Json(key.fallback), key.listed};
}

}  // namespace

// A text such as "true" is no flag and gives the fallback.
bool read(const Json& stored, const bool& fallback) {
    if (stored.is_boolean()) return stored.get<bool>();
    if (stored.is_number()) return json_fields::truthy(stored);
    return fallback;
}

std::string read(const Json& stored, const std::string& fallback) {
    if (stored.is_string()) return stored.get<std::string>();
    if (stored.is_number()) return json_fields::as_text(stored);
    return fallback;
}

std::int64_t read(const Json& stored, const std::int64_t& fallback) {
    if (stored.is_number() || stored.is_string()) return json_fields::as_int(stored, fallback);
    return fallback;
}

// Null counts as a value here: it comes back as null, not as the fallback.
Json read(const Json& stored, const Json& /*fallback*/) {
    return stored;
}

std::string read_key_name(const Json& stored, const std::string& fallback) {
    const std::string name = json_fields::trim(read(stored, fallback));
    return name.empty() ? fallback : name;
}

// A key left out of this list would be missing from defaults(). The order matters too:
// ordered_json keeps insertion order, so it becomes the order of the keys in that map.
const std::vector<KeyEntry>& all_keys() {
    static const std::vector<KeyEntry> KEYS = {
        entry(APP_VERSION),
        entry(CONFIG_VERSION),
        entry(DISTRIBUTOR),
        entry(DISTRIBUTOR_ID),
        entry(DISTRIBUTOR_NAME),
        entry(CLIENT_NUMBER),
        entry(ALLOW_UNCONFIGURED),
        entry(V1_MIGRATION_MANUAL_FALLBACK),
        entry(DEVELOPER_MANUAL_FIRST_LAUNCH),
        entry(TRIGGER_KEY),
        entry(TRIGGER_KEY_DISPLAY),
        entry(RUN_AT_STARTUP),
        entry(BETA_UPDATES),
        entry(V1_REMOVAL_PENDING),
        entry(INSTALL_ID),
        entry(USER_CHOICES),
        entry(BUTTONS),
        entry(OPTIONS),
        entry(BRANDING),
        entry(BEHAVIORS),
        entry(FALLBACK_SMTP),
        entry(HOTLINE_OFFLINE),
        entry(ABOUT_DISTRIBUTOR),
        entry(MESSAGES),
    };
    return KEYS;
}

Json defaults(File file) {
    Json map = Json::object();
    for (const KeyEntry& key : all_keys())
        if (key.file == file && key.listed) map[key.name] = key.fallback;
    return map;
}

}  // namespace settings
