/*
 * Keeps the settings in two JSON maps, app_ and dynamic_, each laid over its defaults when loaded
 * and saved as a pair of files. Methods ending in _locked expect the mutex to be held, and some
 * methods that hold it call others that lock it again, so it has to be recursive. Administrator
 * policies are kept beside the maps and applied when a value is resolved or changed, not written
 * to the files. Changes stay in memory until save(), except a reset or a server payload: these
 * save at once and restore the old maps on failure.
 */
#include "core/config_manager.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <algorithm>

#include <sstream>
#include <utility>

#include "core/bounded_json.h"
#include "core/json_fields.h"
#include "core/log.h"
#include "core/policy_table.h"
#include "core/qt_text.h"
#include "platform/data_protection.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using Json = ConfigManager::Json;

namespace {

// On disk the SMTP password is replaced by this field: base64 of the platform-protected bytes.
constexpr const char* PROTECTED_PASSWORD_KEY = "password_protected";

// get() and set() accept client_code as another name for client_number, so both reach the same
// stored value.
std::string canonical_key(const std::string& key) {
    return key == "client_code" ? std::string("client_number") : key;
}

// A file over its limits counts as damaged, like one that is not JSON.
Json read_json_object(const fs::path& path, const bounded_json::Limits& limits) {
    // Each failure ends in an empty object, so callers keep their defaults. Unreadable and invalid
    // files are passed over without a log line, which keeps an absent file quiet.
    bounded_json::Result parsed = bounded_json::parse_file(path, limits);
    if (!parsed.ok() || !parsed.value.is_object() || parsed.value.empty()) {
        if (parsed.failure != bounded_json::Failure::Unreadable &&
            parsed.failure != bounded_json::Failure::Invalid)
            logging::warning(logging::Area::Config,
                             platform::path_to_utf8(path.filename()) +
                                 " ignoré : " + bounded_json::describe(parsed.failure));
        return Json::object();
    }
    return std::move(parsed.value);
}

bool write_atomically(const fs::path& path, const std::string& content) {
    // QSaveFile writes to a temporary file and renames it in commit(). On an early return its
    // destructor drops that file, so the target is not left half written.
    QSaveFile file(to_qstring(platform::path_to_utf8(path)));
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(content.data(), static_cast<qint64>(content.size())) !=
        static_cast<qint64>(content.size()))
        return false;
    return file.commit();
}

// Where a file's next content is written before it takes the file's place.
fs::path next_file(const fs::path& file) {
    fs::path next = file;
    next += ".new";
    return next;
}

// Bytes that are not valid UTF-8 are replaced instead of making dump() throw, so one bad text
// cannot block a save.
std::string to_file_text(const Json& map) {
    return map.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

const Json& app_defaults() {
    static const Json DEFAULTS = settings::defaults(settings::File::App);
    return DEFAULTS;
}

const Json& dynamic_defaults() {
    static const Json DEFAULTS = settings::defaults(settings::File::Dynamic);
    return DEFAULTS;
}

// The file a key lives in; a key outside the table lives in the app file.
bool in_dynamic_file(const std::string& name) {
    for (const settings::KeyEntry& key : settings::all_keys())
        if (name == key.name) return key.file == settings::File::Dynamic;
    return false;
}

}  // namespace

fs::path ConfigManager::default_config_dir() {
    // An empty APPDATA counts as unset: taken as it is, it would make the path relative to the
    // working directory.
    auto appdata = platform::env("APPDATA");
    fs::path base =
        (appdata && !appdata->empty()) ? platform::path_from_utf8(*appdata) : platform::home_dir();
    return base / "Velorin2";
}

ConfigManager::ConfigManager() : ConfigManager(default_config_dir()) {}

ConfigManager::ConfigManager(fs::path config_dir)
    : config_dir_(std::move(config_dir)), writer_(write_atomically) {
    load();
}

std::string ConfigManager::config_dir_path() const {
    return platform::path_to_utf8(config_dir_);
}

void ConfigManager::set_file_writer_for_tests(FileWriter writer) {
    std::lock_guard lock(mutex_);
    writer_ = writer ? std::move(writer) : FileWriter(write_atomically);
}

void ConfigManager::load() {
    std::lock_guard lock(mutex_);
    load_locked();
}

void ConfigManager::load_locked() {
    std::error_code ec;
    fs::create_directories(icon_cache_dir(), ec);
    app_ = app_defaults();
    dynamic_ = dynamic_defaults();
    // The legacy file is read only while there is no app file, so it cannot override settings
    // already saved. What it gives stays in memory until a save.
    if (!fs::exists(app_config_file(), ec)) {
        Json legacy = read_json_object(legacy_file(), bounded_json::LEGACY_CONFIG);
        if (!legacy.empty()) apply_legacy_locked(legacy);
    }
    const Json app = read_json_object(app_config_file(), bounded_json::CONFIG_FILE);
    // Keys are replaced one by one at the top level: a key missing from the file keeps its
    // default, but an object in the file replaces the whole default object.
    for (auto& [key, value] : app.items()) app_[key] = value;
    Json dynamic = read_json_object(dynamic_config_file(), bounded_json::CONFIG_FILE);
    // Done before the merge, so dynamic_ receives the plain password and not the protected field.
    unprotect_password(dynamic);
    for (auto& [key, value] : dynamic.items()) dynamic_[key] = value;
}

// Copies a fixed set of keys from the legacy record; taken() gives the table's fallback for a
// missing one. client_code is stored as client_number, the start-up setting is reduced to true or
// false, and the buttons go to the dynamic map. Call it after the defaults are in place, or they
// would overwrite these values.
void ConfigManager::apply_legacy_locked(const Json& legacy) {
    using namespace settings;
    auto taken = [&](const char* key, const Json& absent) {
        return legacy.contains(key) ? legacy.at(key) : absent;
    };
    auto taken_as_is = [&](const auto& key) { return taken(key.name, Json(key.fallback)); };
    app_[CONFIG_VERSION.name] =
        json_fields::as_int(json_fields::field(legacy, CONFIG_VERSION.name));
    app_[DISTRIBUTOR_ID.name] = taken_as_is(DISTRIBUTOR_ID);
    app_[DISTRIBUTOR_NAME.name] = taken_as_is(DISTRIBUTOR_NAME);
    app_[CLIENT_NUMBER.name] = taken("client_code", CLIENT_NUMBER.fallback);
    app_[TRIGGER_KEY.name] = taken_as_is(TRIGGER_KEY);
    app_[TRIGGER_KEY_DISPLAY.name] = taken_as_is(TRIGGER_KEY_DISPLAY);
    app_[RUN_AT_STARTUP.name] = json_fields::truthy(taken_as_is(RUN_AT_STARTUP));
    dynamic_[BUTTONS.name] = taken_as_is(BUTTONS);
}

bool ConfigManager::save() {
    std::lock_guard lock(mutex_);
    return save_locked();
}

// The two files say one thing together (who the workstation is, what its distributor set up):
// both are written beside their places first, then both put in place, or neither is.
bool ConfigManager::save_locked() {
    std::error_code ec;
    fs::create_directories(config_dir_, ec);
    const fs::path app_next = next_file(app_config_file());
    const fs::path dynamic_next = next_file(dynamic_config_file());
    // Each step runs only when the one before it succeeded, so neither real file is touched until
    // both new ones are written. The password is protected in a copy, and dynamic_ keeps it
    // readable.
    const bool ok = writer_(app_next, to_file_text(app_)) &&
                    writer_(dynamic_next, to_file_text(protect_password(dynamic_))) &&
                    replace_pair(app_next, dynamic_next);
    fs::remove(app_next, ec);
    fs::remove(dynamic_next, ec);
    if (!ok)
        logging::warning(logging::Area::Config,
                         "enregistrement impossible dans " + config_dir_path());
    return ok;
}

// The dynamic file goes in first and the app file last: until the app file is in place, the
// workstation reads as it was. When the app file cannot go in, the old dynamic file comes back
// from a link made beforehand (a copy where links are not possible).
bool ConfigManager::replace_pair(const fs::path& app_next, const fs::path& dynamic_next) const {
    std::error_code ec;
    const fs::path dynamic = dynamic_config_file();
    const fs::path kept = config_dir_ / "dynamic_config.json.old";
    // A leftover from an interrupted save would make both the link and the copy below fail.
    fs::remove(kept, ec);
    const bool had_dynamic = fs::is_regular_file(dynamic, ec);
    if (had_dynamic) {
        // A hard link keeps the old content reachable, because the rename below replaces the name
        // and not the data behind it.
        fs::create_hard_link(dynamic, kept, ec);
        if (ec && !fs::copy_file(dynamic, kept, ec)) return false;
    }
    fs::rename(dynamic_next, dynamic, ec);
    if (ec) {
        fs::remove(kept, ec);
        return false;
    }
    fs::rename(app_next, app_config_file(), ec);
    if (ec) {
        // With no earlier dynamic file to bring back, the new one is removed, so it does not stand
        // without its app file.
        if (had_dynamic)
            fs::rename(kept, dynamic, ec);
        else
            fs::remove(dynamic, ec);
        return false;
    }
    fs::remove(kept, ec);
    return true;
}

// Returns a copy for the disk in which the password is swapped for its protected form at the same
// position. An absent, empty or non-text password leaves the map as it is.
Json ConfigManager::protect_password(const Json& dynamic_map) const {
    Json out = dynamic_map;
    const Json& smtp = json_fields::field(dynamic_map, "fallback_smtp");
    const Json& password = json_fields::field(smtp, "password");
    if (!password.is_string() || password.get_ref<const std::string&>().empty()) return out;
    auto blob = platform::protect_secret(password.get<std::string>(), config_dir_);
    Json record = Json::object();
    for (auto& [key, value] : smtp.items()) {
        if (key != "password")
            record[key] = value;
        else if (blob)
            record[PROTECTED_PASSWORD_KEY] =
                QByteArray::fromStdString(*blob).toBase64().toStdString();
        else  // never write the secret in the clear; the next sync brings it back
            record[key] = "";
    }
    out["fallback_smtp"] = std::move(record);
    return out;
}

// Reverses protect_password(). A protected field that is not text or cannot be unprotected gives
// an empty password, and the rest of the record is kept. A plain password standing beside the
// protected one is dropped, so the protected one wins.
void ConfigManager::unprotect_password(Json& dynamic_map) const {
    auto it = dynamic_map.find("fallback_smtp");
    if (it == dynamic_map.end() || !it->is_object() || !it->contains(PROTECTED_PASSWORD_KEY))
        return;
    Json& smtp = *it;
    std::string plain;
    if (const Json& b64 = smtp[PROTECTED_PASSWORD_KEY]; b64.is_string()) {
        auto blob = QByteArray::fromBase64(QByteArray::fromStdString(b64.get<std::string>()));
        plain = platform::unprotect_secret(blob.toStdString(), config_dir_).value_or("");
    }
    Json record = Json::object();
    for (auto& [key, value] : smtp.items()) {
        if (key == PROTECTED_PASSWORD_KEY)
            record["password"] = plain;
        else if (key != "password")
            record[key] = value;
    }
    smtp = std::move(record);
}

// Looks in the app map first, then in the dynamic one, and gives the stored value as it is:
// policies are applied by effective(), not here.
Json ConfigManager::get(const std::string& key, const Json& default_value) const {
    std::lock_guard lock(mutex_);
    const std::string k = canonical_key(key);
    if (auto it = app_.find(k); it != app_.end()) return *it;
    if (auto it = dynamic_.find(k); it != dynamic_.end()) return *it;
    return default_value;
}

void ConfigManager::set(const std::string& key, Json value) {
    const std::string k = canonical_key(key);
    if (locked(k)) {
        logging::warning(logging::Area::Config,
                         "« " + k + " » est imposé par l'administrateur : modification refusée");
        return;
    }
    store(k.c_str(), in_dynamic_file(k) ? settings::File::Dynamic : settings::File::App,
          std::move(value));
}

std::optional<Json> ConfigManager::stored(const char* name, settings::File file) const {
    std::lock_guard lock(mutex_);
    const Json& map = file == settings::File::App ? app_ : dynamic_;
    if (auto it = map.find(name); it != map.end()) return *it;
    return std::nullopt;
}

void ConfigManager::store(const char* name, settings::File file, Json value) {
    std::lock_guard lock(mutex_);
    (file == settings::File::App ? app_ : dynamic_)[name] = std::move(value);
}

void ConfigManager::set_policies(policy::PolicySet policies) {
    std::lock_guard lock(mutex_);
    policies_ = std::move(policies);
}

policy::PolicySet ConfigManager::policies() const {
    std::lock_guard lock(mutex_);
    return policies_;
}

bool ConfigManager::locked(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return policies_.mandatory(name).has_value();
}

// Resolves with no stored value, so what is saved under this name has no say. A name without a
// definition has null as its fallback.
policy::Resolved ConfigManager::policy_value(std::string_view name) const {
    const policy::Definition* definition = policy::find(name);
    std::lock_guard lock(mutex_);
    return policy::resolve(policies_, name, std::nullopt,
                           definition ? definition->fallback : Json());
}

bool ConfigManager::updates_allowed() const {
    return policy_value("updates").value != "off";
}

bool ConfigManager::reset_allowed() const {
    // An identity fixed by policy blocks the reset, which would clear the maps but leave the
    // policies in force.
    return policy_value("allow_reset").value != false && !identity_by_policy();
}

std::optional<std::pair<std::string, std::string>> ConfigManager::identity_by_policy() const {
    std::lock_guard lock(mutex_);
    const auto distributor = policies_.mandatory(settings::DISTRIBUTOR.name);
    const auto client = policies_.mandatory(settings::CLIENT_NUMBER.name);
    if (!distributor || !client) return std::nullopt;
    return std::pair{distributor->value.get<std::string>(), client->value.get<std::string>()};
}

bool ConfigManager::chosen_by_user_locked(const char* name) const {
    const Json& chosen = json_fields::field(app_, settings::USER_CHOICES.name);
    return chosen.is_array() && std::find(chosen.begin(), chosen.end(), Json(name)) != chosen.end();
}

// The stored value is the user's own (or the service's) when it differs from the default or
// was set on purpose; a default left as it was yields to a recommended value.
policy::Resolved ConfigManager::resolve_locked_or_not(const char* name, settings::File file,
                                                      const Json& fallback) const {
    std::lock_guard lock(mutex_);
    std::optional<Json> held = stored(name, file);
    if (!policy::find(name)) return {held.value_or(fallback), policy::Source::UserSetting};
    // Dropping the held value makes room for a recommendation: with a default of false, a stored
    // false and a recommended true, resolve() gets no held value unless the name is among the
    // user's choices.
    if (held && *held == fallback && !chosen_by_user_locked(name)) held.reset();
    return policy::resolve(policies_, name, held, fallback);
}

// Names without a policy definition skip resolution. When resolution ends at the default, the
// stored value is returned instead, so a caller can still tell a setting that was never stored
// (nullopt) from one stored with its default value.
std::optional<Json> ConfigManager::effective(const char* name, settings::File file,
                                             const Json& fallback) const {
    if (!policy::find(name)) return stored(name, file);
    policy::Resolved r = resolve_locked_or_not(name, file, fallback);
    if (r.source == policy::Source::Default) return stored(name, file);
    return std::move(r.value);
}

// Returns false only when a mandatory policy fixes a different value; asking for the value already
// in force succeeds without storing it.
bool ConfigManager::store_setting(const char* name, settings::File file, const Json& fallback,
                                  Json value) {
    std::lock_guard lock(mutex_);
    if (const auto fixed = policies_.mandatory(name)) {
        if (fixed->value == value) return true;  // what is in force already: no change
        logging::warning(logging::Area::Config, std::string("« ") + name +
                                                    " » est imposé par l'administrateur : "
                                                    "modification refusée");
        return false;
    }
    // Put back to its default while a recommended value stands: that is the user's choice.
    if (value == fallback && policies_.recommended(name) && !chosen_by_user_locked(name)) {
        // A missing list is created as null by operator[] and then becomes an array. Once the name
        // is in it, resolve_locked_or_not() no longer drops the stored default.
        Json& chosen = app_[settings::USER_CHOICES.name];
        if (!chosen.is_array()) chosen = Json::array();
        chosen.push_back(name);
    }
    store(name, file, std::move(value));
    return true;
}

// Looks at the app map only, so an identity given by policy alone does not count here.
bool ConfigManager::is_configured() const {
    std::lock_guard lock(mutex_);
    return json_fields::non_empty(json_fields::field(app_, "distributor")) &&
           json_fields::non_empty(json_fields::field(app_, "client_number"));
}

// Takes the maps as they were before the change and puts them back when the save fails, so readers
// do not go on with values the disk never received.
bool ConfigManager::save_or_restore_locked(Json app_before, Json dynamic_before) {
    if (save_locked()) return true;
    app_ = std::move(app_before);
    dynamic_ = std::move(dynamic_before);
    return false;
}

bool ConfigManager::reset_configuration() {
    std::lock_guard lock(mutex_);
    Json app_before = std::exchange(app_, app_defaults());
    Json dynamic_before = std::exchange(dynamic_, dynamic_defaults());
    return save_or_restore_locked(std::move(app_before), std::move(dynamic_before));
}

// Changes the maps under one lock, so other threads see the whole answer or none of it. A payload
// that is not an object counts as empty, yet the maps are still saved.
bool ConfigManager::update_from_server_payload(const Json& payload_in,
                                               const std::optional<std::string>& app_version) {
    using json_fields::field;
    using json_fields::non_empty;
    const Json payload = payload_in.is_object() ? payload_in : Json::object();
    std::lock_guard lock(mutex_);
    Json app_before = app_;
    Json dynamic_before = dynamic_;

    // distributor wins over slug; when both are empty, the stored distributor stays.
    std::string slug = json_fields::as_text(field(payload, "distributor"));
    if (slug.empty()) slug = json_fields::as_text(field(payload, "slug"));
    if (app_version && !app_version->empty()) app_["app_version"] = *app_version;
    const Json& version =
        payload.contains("config_version") ? payload.at("config_version") : app_["config_version"];
    app_["config_version"] = json_fields::as_int(version);
    if (!slug.empty()) app_["distributor"] = slug;
    // The id is taken whenever it is not null, 0 included, while the name below must be non-empty
    // to replace the stored one.
    if (const Json& id = field(payload, "distributor_id"); !id.is_null())
        app_["distributor_id"] = id;
    if (const Json& name = field(payload, "distributor_name"); non_empty(name))
        app_["distributor_name"] = name;
    // Trimmed and upper-cased, so " ab12 " is stored as "AB12".
    if (const Json& code = field(payload, "client_code"); non_empty(code))
        app_["client_number"] =
            json_fields::to_upper(json_fields::trim(json_fields::as_text(code)));
    if (payload.contains("beta_updates"))
        app_["beta_updates"] = json_fields::truthy(payload.at("beta_updates"));

    if (const Json& dyn = field(payload, "dynamic_config"); dyn.is_object()) {
        // A full dynamic_config starts again from the defaults, so keys it leaves out lose their
        // old values. The separate keys in the other branch change one at a time and leave the
        // rest alone.
        dynamic_ = dynamic_defaults();
        for (auto& [key, value] : dyn.items()) dynamic_[key] = value;
    } else {
        for (const char* key : {"buttons", "options", "branding", "behaviors"})
            if (payload.contains(key)) dynamic_[key] = payload.at(key);
    }
    // Applied after the block above, so a record at the top level wins over the same key inside
    // dynamic_config. A value of another type is ignored.
    for (const char* key : {"fallback_smtp", "hotline_offline", "about_distributor"})
        if (const Json& v = field(payload, key); v.is_object()) dynamic_[key] = v;
    if (const Json& v = field(payload, "messages"); v.is_array()) dynamic_["messages"] = v;
    return save_or_restore_locked(std::move(app_before), std::move(dynamic_before));
}

Json ConfigManager::get_dynamic_buttons() const {
    std::lock_guard lock(mutex_);
    Json result = Json::array();
    const Json& buttons = json_fields::field(dynamic_, "buttons");
    if (!buttons.is_array()) return result;
    // A button without is_active counts as active; entries that are not objects are skipped.
    for (const Json& b : buttons)
        if (b.is_object() && (!b.contains("is_active") || json_fields::truthy(b.at("is_active"))))
            result.push_back(b);
    return result;
}
