/*
 * Turns one reading of the system's policy store into the four layers that PolicySet ranks.
 * where() names the registry keys and the file, the platform store reads them, and layers_from()
 * fills the layers from the registry values and then from the file's text. Single values are not
 * checked here; that happens in from_layers().
 */
#include "core/policy_sources.h"

#include <mutex>

#include "core/bounded_json.h"
#include "core/log.h"
#include "core/policy_table.h"
#include "platform/test_overrides.h"

namespace policy {

namespace {

namespace store = platform::policy_store;

constexpr bounded_json::Limits POLICY_FILE{store::MAX_FILE_BYTES, 4, 4096};

// Two values of the same name leave one member, the later one.
Json object_of(const std::vector<store::RegistryValue>& values) {
    Json out = Json::object();
    for (const store::RegistryValue& v : values) {
        if (v.type == store::RegistryValue::Type::Text)
            out[v.name] = v.text;
        else if (v.type == store::RegistryValue::Type::Number)
            out[v.name] = v.number;
        else
            out[v.name] = nullptr;  // a type no policy takes: reported as not valid
    }
    return out;
}

// The same broken file is reported once, not at every change notification.
void report_file_once(const std::string& reason) {
    static std::mutex mutex;
    static std::string last;
    std::lock_guard lock(mutex);
    if (reason == last) return;
    last = reason;
    logging::warning(logging::Area::Config,
                     "fichier de stratégie " + where().file + " ignoré : " + reason);
}

}  // namespace

store::Where where() {
    return {registry_key(), recommended_registry_key(),
            platform::test_override("VELORIN2_TEST_POLICY_FILE").value_or(linux_file())};
}

Layers layers_from(const store::Reading& reading) {
    Layers layers;
    // The array's order is fixed: machine then user for the mandatory key, then the same for the
    // recommended one.
    layers.machine_mandatory = object_of(reading.registry[0]);
    layers.user_mandatory = object_of(reading.registry[1]);
    layers.machine_recommended = object_of(reading.registry[2]);
    layers.user_recommended = object_of(reading.registry[3]);
    if (!reading.file_error.empty()) report_file_once(reading.file_error);
    if (!reading.file_text) return layers;
    bounded_json::Result parsed = bounded_json::parse(*reading.file_text, POLICY_FILE);
    if (!parsed.ok() || !parsed.value.is_object()) {
        report_file_once(parsed.ok() ? "ce n'est pas un objet JSON"
                                     : bounded_json::describe(parsed.failure));
        // A refused file leaves the layers filled from the registry as they are.
        return layers;
    }
    for (const auto& [name, value] : parsed.value.items()) {
        // A section replaces the whole machine layer instead of merging with it, and a section of
        // the wrong type is reported while the other one is still taken.
        if (name == "mandatory" && value.is_object())
            layers.machine_mandatory = value;
        else if (name == "recommended" && value.is_object())
            layers.machine_recommended = value;
        else
            report_file_once("« " + name + " » n'est pas un objet mandatory ou recommended");
    }
    return layers;
}

Layers read_layers() {
    return layers_from(store::read(where()));
}

}  // namespace policy
