/*
 * Configures a workstation from a distributor slug and a client number, read from a file or given
 * by the caller. apply_pending_bootstrap reads and validates the file, passes the request to
 * bootstrap_from_request and deletes the file or keeps it according to the outcome.
 * bootstrap_from_request looks the slug up in the service's list, lets SyncManager fetch and store
 * the configuration, then saves two more settings. It never touches the file, so it also serves a
 * request that has none.
 */
#include "service/pending_bootstrap.h"

#include <regex>
#include <system_error>

#include "core/bounded_json.h"
#include "core/config_manager.h"
#include "core/json_fields.h"
#include "service/api_client.h"
#include "service/sync_manager.h"

namespace fs = std::filesystem;
using json_fields::Json;

namespace {

void remove_quietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

bool text_or_absent(const Json& obj, const char* key) {
    const Json& v = json_fields::field(obj, key);
    return v.is_null() || v.is_string();
}

// One of the three keys with a wrong type discards the whole file: a client_number written as the
// number 1234 is not converted to text.
Json read_object(const fs::path& file) {
    // Size, nesting and text length bounded while reading: the file is outside input.
    Json data = bounded_json::parse_file(file, bounded_json::PENDING_BOOTSTRAP).value;
    if (data.is_discarded() || !data.is_object() || !text_or_absent(data, "distributor_slug") ||
        !text_or_absent(data, "slug") || !text_or_absent(data, "client_number"))
        return Json::value_t::discarded;
    return data;
}

// `slug` must already be trimmed and lower-cased, since only the record's side is normalised here.
// The first match wins. The pointer leads into `list` and is valid only as long as the list lives.
const Json* find_by_slug(const Json& list, const std::string& slug) {
    for (const Json& record : list)
        if (json_fields::to_lower(json_fields::trim(
                json_fields::as_text(json_fields::field(record, "slug")))) == slug)
            return &record;
    return nullptr;
}

// The reason of a failure for the console: never an empty line.
void tell(std::string* message, std::string reason) {
    if (message) *message = reason.empty() ? std::string("Serveur indisponible.") : reason;
}

}  // namespace

std::optional<PendingRequest> read_pending_bootstrap(const fs::path& file) {
    const Json data = read_object(file);
    if (data.is_discarded()) return std::nullopt;
    std::string slug =
        json_fields::trim(json_fields::as_text(json_fields::field(data, "distributor_slug")));
    // "slug" is read only when "distributor_slug" is absent or blank.
    if (slug.empty())
        slug = json_fields::trim(json_fields::as_text(json_fields::field(data, "slug")));
    slug = json_fields::to_lower(slug);
    const std::string client = json_fields::to_upper(
        json_fields::trim(json_fields::as_text(json_fields::field(data, "client_number"))));
    // Applied after trimming and upper-casing: " ab12 " passes as "AB12", while "AB 12" or a text
    // of 21 characters makes the request invalid.
    static const std::regex CLIENT_RULE("^[A-Z0-9]{1,20}$");
    if (slug.empty() || !std::regex_match(client, CLIENT_RULE)) return std::nullopt;
    return PendingRequest{slug, client};
}

PendingBootstrap apply_pending_bootstrap(const fs::path& file, ConfigManager& config,
                                         ApiClient& api, SyncManager& sync,
                                         const std::string& app_version, std::string* message,
                                         PendingScope scope) {
    std::error_code ec;
    // A path whose state cannot be read also counts as absent here, because fs::exists then
    // returns false.
    if (!fs::exists(file, ec)) return PendingBootstrap::NoFile;
    const std::optional<PendingRequest> request = read_pending_bootstrap(file);
    if (!request) {
        remove_quietly(file);
        return PendingBootstrap::Discarded;
    }
    const PendingBootstrap outcome =
        bootstrap_from_request(*request, config, api, sync, app_version, message, scope);
    // The deletion is best effort: a file that cannot be removed does not change the outcome
    // returned.
    if (outcome == PendingBootstrap::Discarded || outcome == PendingBootstrap::Applied)
        remove_quietly(file);
    return outcome;
}

PendingBootstrap bootstrap_from_request(const PendingRequest& request, ConfigManager& config,
                                        ApiClient& api, SyncManager& sync,
                                        const std::string& app_version, std::string* message,
                                        PendingScope scope) {
    const std::string& slug = request.slug;
    const std::string& client = request.client;

    // Only a service that did not answer keeps the file; an answer without the distributor
    // (a refusal, or no list in it) is an answer.
    const Result<Json> list = api.fetch_distributor_list();
    if (!list) {
        tell(message, list.error().text);
        return PendingBootstrap::Unreachable;
    }
    const Json* chosen = find_by_slug(*list, slug);
    if (!chosen) return PendingBootstrap::Discarded;
    const records::DistributorEntry distributor = records::parse_distributor_entry(*chosen);
    // WhileUnconfigured leaves the "already configured?" test to SyncManager, which makes it under
    // its bootstrap lock. Testing here would leave a gap in which another bootstrap could finish.
    const Status configured = scope == PendingScope::WhileUnconfigured
                                  ? sync.bootstrap_unconfigured(distributor, client, app_version)
                                  : sync.bootstrap_initial(distributor, client, app_version);
    // Taken out before the general failure below, so losing to another bootstrap leaves `message`
    // untouched.
    if (!configured && configured.error().kind == ErrorKind::Superseded)
        return PendingBootstrap::Superseded;
    if (!configured) {
        tell(message, configured.error().text);
        return PendingBootstrap::Refused;
    }
    // Set only after the bootstrap succeeded. These settings need a save of their own, and if it
    // fails the result is Refused although the server's configuration was already stored; the file
    // therefore stays for another try.
    config.set(settings::ALLOW_UNCONFIGURED, false);
    config.set(settings::RUN_AT_STARTUP, true);
    if (!config.save()) {
        tell(message, SyncManager::NOT_SAVED);
        return PendingBootstrap::Refused;
    }
    return PendingBootstrap::Applied;
}
