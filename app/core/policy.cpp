/*
 * Ranks what administrators fixed against the user's own settings. PolicySet::from_layers filters
 * four raw layers through accept() and appends what passes to one flat list, strongest source
 * first. Lookups by name then take the first entry on the wanted side, mandatory or recommended,
 * so the order of that list is the ranking itself. resolve() adds the two ranks the list never
 * holds, the user's setting and the default.
 */
#include "core/policy.h"

#include <mutex>
#include <set>
#include <tuple>

#include "core/log.h"
#include "core/policy_table.h"

namespace policy {

namespace {

// A bad value is told once per run, not at every reading of the sources.
bool first_report(Source source, const std::string& name, const Json& raw) {
    // Guards the set because the sources can be read again from the policy watcher's thread.
    static std::mutex mutex;
    static std::set<std::tuple<int, std::string, std::string>> told;
    std::lock_guard lock(mutex);
    // emplace reports true only for a triple not seen before: the same bad value in a second
    // source is told again, and so is a new bad value under the same name.
    return told.emplace(static_cast<int>(source), name, raw.dump()).second;
}

// Walks the table rather than the layer, so entries come out in table order whatever order the
// source lists them in, and two readings with the same values compare equal.
void take_layer(const Json& layer, Source source, std::vector<Entry>& out) {
    if (!layer.is_object()) return;
    for (const Definition& d : definitions()) {
        const auto it = layer.find(d.name);
        if (it == layer.end()) continue;
        if (std::optional<Json> value = accept(d, *it)) {
            out.push_back({d.name, std::move(*value), source});
        } else if (first_report(source, d.name, *it)) {
            // The value itself stays out of the log: a proxy URL may carry a password.
            logging::warning(logging::Area::Config, "stratégie « " + d.name + " » ignorée (" +
                                                        source_origin(source) +
                                                        ") : valeur non valide");
        }
    }
}

}  // namespace

bool is_mandatory(Source source) {
    return source == Source::MachineMandatory || source == Source::UserMandatory;
}

std::string source_label(Source source) {
    switch (source) {
        case Source::MachineMandatory:
            return "Ordinateur (imposée)";
        case Source::UserMandatory:
            return "Utilisateur (imposée)";
        case Source::MachineRecommended:
            return "Ordinateur (recommandée)";
        case Source::UserRecommended:
            return "Utilisateur (recommandée)";
        case Source::UserSetting:
            return "Réglage de l'utilisateur";
        case Source::Default:
            break;
    }
    return "Valeur par défaut";
}

std::string source_origin(Source source) {
#ifdef _WIN32
    const std::string key = registry_key();
    switch (source) {
        case Source::MachineMandatory:
            return "HKLM\\" + key;
        case Source::UserMandatory:
            return "HKCU\\" + key;
        case Source::MachineRecommended:
            return "HKLM\\" + recommended_registry_key();
        case Source::UserRecommended:
            return "HKCU\\" + recommended_registry_key();
        default:
            break;
    }
#else
    if (source == Source::MachineMandatory) return "policy.json : mandatory";
    if (source == Source::MachineRecommended) return "policy.json : recommended";
#endif
    // Reached by the sources that have no key or file section of their own, such as the user's
    // setting and the default.
    return source_label(source);
}

PolicySet PolicySet::from_layers(const Layers& layers) {
    PolicySet set;
    // The order of these four calls is the ranking: strongest() stops at the first match and never
    // compares ranks.
    take_layer(layers.machine_mandatory, Source::MachineMandatory, set.entries_);
    take_layer(layers.user_mandatory, Source::UserMandatory, set.entries_);
    take_layer(layers.machine_recommended, Source::MachineRecommended, set.entries_);
    take_layer(layers.user_recommended, Source::UserRecommended, set.entries_);
    return set;
}

// Entries are kept strongest source first.
std::optional<Entry> PolicySet::strongest(std::string_view name, bool mandatory) const {
    // A refused value never became an entry, so with a bad machine value and a good user one the
    // user's is found here.
    for (const Entry& e : entries_)
        if (e.name == name && is_mandatory(e.source) == mandatory) return e;
    return std::nullopt;
}

std::optional<Entry> PolicySet::mandatory(std::string_view name) const {
    return strongest(name, true);
}

std::optional<Entry> PolicySet::recommended(std::string_view name) const {
    return strongest(name, false);
}

std::vector<Entry> PolicySet::in_force() const {
    std::vector<Entry> out;
    for (const Definition& d : definitions()) {
        if (auto e = mandatory(d.name))
            out.push_back(std::move(*e));
        else if (auto r = recommended(d.name))
            out.push_back(std::move(*r));
    }
    return out;
}

Resolved resolve(const PolicySet& set, std::string_view name, const std::optional<Json>& own,
                 const Json& fallback) {
    if (auto e = set.mandatory(name)) return {std::move(e->value), e->source};
    // Any value held here counts as a choice, even a JSON null; only nullopt lets a recommendation
    // through.
    if (own) return {*own, Source::UserSetting};
    if (auto e = set.recommended(name)) return {std::move(e->value), e->source};
    return {fallback, Source::Default};
}

}  // namespace policy
