/*
 * Fetches the workstation's configuration from the service, stores it through ConfigManager and
 * reports the device. The bootstrap methods set up an identity one at a time under
 * bootstrap_mutex_. startup_sync refreshes a configured workstation: it takes a snapshot, asks
 * with an ETag when one fits, saves the answer and compares snapshots to tell whether anything
 * changed. The ETag and the key of its request are shared under validator_mutex_. Registration
 * runs on a detached thread after a sync that got through, and a newer registration makes an older
 * waiting one stop.
 */
#include "service/sync_manager.h"

#include <algorithm>
#include <thread>

#include "core/config_manager.h"
#include "core/json_fields.h"
#include "platform/thread_name.h"
#include "service/api_client.h"
#include "service/branding_cache.h"

namespace {

using Json = SyncManager::Json;

constexpr const char* IDENTITY_REQUIRED = "Distributeur et numéro client requis.";
constexpr const char* SERVER_UNAVAILABLE = "Serveur indisponible.";

// Values that are not truthy become the same empty value, so going from null to an empty list does
// not count as a change in the snapshots.
Json copy_or(const Json& value, Json empty) {
    return json_fields::truthy(value) ? value : empty;
}

// A change of the logo's local path alone must not look like a new configuration. The object test
// is needed because erasing by key throws on other JSON types.
Json without_local_path(const Json& value) {
    Json copy = copy_or(value, Json::object());
    if (copy.is_object()) copy.erase("logo_local_path");
    return copy;
}

// Same structure with every object's keys sorted (the unordered JSON type sorts its keys).
nlohmann::json sorted(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: {
            nlohmann::json out = nlohmann::json::object();
            for (auto it = value.begin(); it != value.end(); ++it)
                out[it.key()] = sorted(it.value());
            return out;
        }
        case Json::value_t::array: {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& item : value) out.push_back(sorted(item));
            return out;
        }
        case Json::value_t::string:
            return value.get<std::string>();
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>();
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>();
        case Json::value_t::number_float:
            return value.get<double>();
        case Json::value_t::binary:
            return json_fields::as_text(value);
        // Null ends up here and stays null.
        default:
            return nullptr;
    }
}

}  // namespace

SyncManager::SyncManager(std::shared_ptr<ConfigManager> store, std::shared_ptr<ApiClient> client,
                         PublishSiteCopy publish_site_copy)
    : store_(std::move(store)),
      client_(std::move(client)),
      publish_site_copy_(std::move(publish_site_copy)) {}

// startup_sync takes one before and one after saving. Only the settings listed here can make it
// report config_updated; a setting added elsewhere goes unnoticed until it is added here.
Json SyncManager::dynamic_sync_snapshot(const ConfigManager& store) {
    Json snapshot = Json::object();
    snapshot["config_version"] = store.value(settings::CONFIG_VERSION);
    snapshot["beta_updates"] = store.value(settings::BETA_UPDATES);
    snapshot["buttons"] = copy_or(store.value(settings::BUTTONS), Json::array());
    snapshot["hotline_offline"] = without_local_path(store.value(settings::HOTLINE_OFFLINE));
    snapshot["about_distributor"] = without_local_path(store.value(settings::ABOUT_DISTRIBUTOR));
    snapshot["fallback_smtp"] = copy_or(store.value(settings::FALLBACK_SMTP), Json::object());
    snapshot["messages"] = copy_or(store.value(settings::MESSAGES), Json::array());
    return snapshot;
}

// Two values give the same text when they differ only in key order: {"b":1,"a":2} and
// {"a":2,"b":1} both become {"a":2,"b":1}. Array order still counts, so buttons that swap places
// are a change. The replace handler substitutes invalid UTF-8, where the default one would throw.
std::string SyncManager::canonical_json(const Json& value) {
    return sorted(value).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

Status SyncManager::bootstrap_initial(const records::DistributorEntry& distributor,
                                      const std::string& client_number,
                                      const std::string& app_version) {
    // Held through the service call and the save, so a second bootstrap waits for the first to
    // finish completely.
    std::lock_guard turn(bootstrap_mutex_);
    return bootstrap_locked(distributor, client_number, app_version);
}

Status SyncManager::bootstrap_unconfigured(const records::DistributorEntry& distributor,
                                           const std::string& client_number,
                                           const std::string& app_version) {
    std::lock_guard turn(bootstrap_mutex_);
    // What another bootstrap saved while this one waited is not overwritten.
    if (store_->is_configured()) return Error{ErrorKind::Superseded, ALREADY_CONFIGURED};
    return bootstrap_locked(distributor, client_number, app_version);
}

// The caller must hold bootstrap_mutex_. Nothing is written to the store until the service has
// accepted, and the site copy and branding follow only once the save has succeeded.
Status SyncManager::bootstrap_locked(const records::DistributorEntry& distributor,
                                     const std::string& client_number,
                                     const std::string& app_version) {
    const std::string& slug = distributor.slug;
    if (distributor.id.empty() || json_fields::trim(client_number).empty())
        return Error{ErrorKind::Invalid, IDENTITY_REQUIRED};

    const ApiClient::Answer answer = client_->bootstrap(distributor.id.json(), client_number);
    if (!answer) {
        const std::string& reason = answer.error().text;
        // The error kind is passed on unchanged so that callers can still tell an unreachable
        // service from a refusal; only an empty text is replaced.
        return Error{answer.error().kind, reason.empty() ? SERVER_UNAVAILABLE : reason};
    }
    // An answer without success is worded from its "error" field, then from refusal_text. With
    // neither, it counts as Invalid rather than Refused, since the service gave no reason.
    if (!json_fields::truthy(json_fields::field(*answer, "success"))) {
        if (json_fields::truthy(json_fields::field(*answer, "error")))
            return Error{ErrorKind::Refused, json_fields::as_text((*answer)["error"])};
        const std::string reason = ApiClient::refusal_text(*answer);
        if (reason.empty()) return Error{ErrorKind::Invalid, SERVER_UNAVAILABLE};
        return Error{ErrorKind::Refused, reason};
    }

    Json payload = *answer;
    // The slug of the chosen record replaces whatever the answer says. Only the copy is changed;
    // the name below is still read from the original answer.
    payload["distributor"] = slug;
    // The chosen record's name wins, even empty (the store then keeps the name it has).
    const std::string name = distributor.name.value_or(
        json_fields::as_text(json_fields::field(*answer, "distributor_name")));
    payload["distributor_name"] = name;
    // The number asked for is the workstation's even when the answer does not repeat it (an
    // administrator's policy may hold the setting itself).
    if (!json_fields::non_empty(json_fields::field(payload, "client_code")))
        payload["client_code"] = client_number;

    // Remembered so that a failed save can be undone: with "A1" stored and "B2" asked for, a
    // failure sets "A1" again instead of leaving the new number beside the old configuration.
    const std::string client_before = store_->value(settings::CLIENT_NUMBER);
    store_->set(settings::CLIENT_NUMBER, client_number);
    if (!store_->update_from_server_payload(payload, app_version)) {
        store_->set(settings::CLIENT_NUMBER, client_before);
        return Error{ErrorKind::Failed, SyncManager::NOT_SAVED};
    }
    if (publish_site_copy_) publish_site_copy_(slug, client_number, name);
    refresh_org_branding_assets(*store_);
    return Done{};
}

// An early return that sets no status leaves the result at its default, which stands for offline.
StartupSyncResult SyncManager::startup_sync(const std::string& app_version) {
    StartupSyncResult result;
    if (!store_->is_configured()) {
        result.status = SyncStatus::NotConfigured;
        return result;
    }
    const Json distributor_id = store_->value(settings::DISTRIBUTOR_ID);
    const std::string client_number = store_->value(settings::CLIENT_NUMBER);
    const std::int64_t config_version = store_->value(settings::CONFIG_VERSION);
    if (!json_fields::truthy(distributor_id)) return result;  // offline

    // Must be taken before update_from_server_payload, which overwrites the settings it is
    // compared with.
    const Json before = dynamic_sync_snapshot(*store_);
    // The ETag is sent only for the very request that got it: same workstation, same stored
    // configuration version, same program.
    const std::string request_key =
        validator_key(distributor_id, client_number, config_version, app_version);
    std::string etag;
    {
        // The lock covers only the copy of the ETag, not the request that follows. On a mismatch
        // the ETag stays empty and the request carries none.
        std::lock_guard lock(validator_mutex_);
        if (etag_request_ == request_key) etag = etag_;
    }
    const Result<ApiClient::Fresh> fresh = client_->startup_sync_if_changed(
        distributor_id, client_number, config_version, app_version, etag);
    if (!fresh) {
        // The service's wish to be left alone for a while is passed to the caller; other errors
        // carry no delay.
        if (fresh.error().kind == ErrorKind::Busy) result.retry_after = fresh.error().retry_after;
        return result;
    }
    if (!fresh->answer) {  // nothing changed since that answer: nothing to save or redraw
        result.status = SyncStatus::Online;
        result.not_modified = true;
        // The device is registered even when nothing changed, because the service did answer.
        register_device_async(app_version);
        return result;
    }
    const Json& answer = *fresh->answer;
    if (!json_fields::truthy(json_fields::field(answer, "success"))) return result;

    Json payload = answer;
    // The slug is taken from "distributor", then "distributor_slug", then the stored setting. An
    // answer holding only "distributor_slug": "abc" is thus saved with "distributor": "abc".
    if (!json_fields::truthy(json_fields::field(payload, "distributor"))) {
        const Json& from_answer = json_fields::field(payload, "distributor_slug");
        payload["distributor"] = json_fields::truthy(from_answer)
                                     ? from_answer
                                     : Json(store_->value(settings::DISTRIBUTOR));
    }
    // The service answered; the disk refused it. No registration: nothing new is in force here.
    if (!store_->update_from_server_payload(payload, app_version)) {
        result.status = SyncStatus::NotSaved;
        return result;
    }
    refresh_org_branding_assets(*store_);
    const Json after = dynamic_sync_snapshot(*store_);

    result.status = SyncStatus::Online;
    result.config_updated = canonical_json(before) != canonical_json(after);
    // Read from the answer itself and not from the store, so it is filled only when a full answer
    // arrived and was saved.
    result.app_update = json_fields::field(answer, "app_update");
    {
        // Reached only after a successful save, so the ETag of an answer the disk refused is never
        // sent. The key is built with the version now stored: if the request went out with version
        // 4 and the answer stored 5, the next sync asks with 5, and a key made with 4 would not
        // match. Without an ETag the key is cleared too.
        std::lock_guard lock(validator_mutex_);
        etag_ = fresh->etag;
        etag_request_ = etag_.empty()
                            ? ""
                            : validator_key(distributor_id, client_number,
                                            store_->value(settings::CONFIG_VERSION), app_version);
    }
    register_device_async(app_version);
    return result;
}

std::string SyncManager::validator_key(const Json& distributor_id, const std::string& client_number,
                                       std::int64_t config_version,
                                       const std::string& app_version) {
    // The line breaks keep neighbouring fields apart: without them, distributor 1 with client "23"
    // and distributor 12 with client "3" would give the same key.
    return json_fields::as_text(distributor_id) + '\n' + client_number + '\n' +
           std::to_string(config_version) + '\n' + app_version;
}

// Takes effect at the next register_device_async; a thread already running keeps the rule it was
// started with.
void SyncManager::set_registration_retry(RetrySchedule::Rule rule) {
    registration_base_ms_ = rule.base.count();
    registration_cap_ms_ = rule.cap.count();
}

// Returns without waiting for the service. The identity is read here and stays fixed for all
// attempts of the thread, which reports a failure to nobody.
void SyncManager::register_device_async(const std::string& app_version) {
    const Json distributor_id = store_->value(settings::DISTRIBUTOR_ID);
    const std::string client_number = store_->value(settings::CLIENT_NUMBER);
    if (!json_fields::truthy(distributor_id)) return;
    // The thread owns shared references: it may outlive this manager and its caller.
    auto store = store_;
    auto client = client_;
    auto generation = registration_generation_;
    // Raising the shared counter makes this registration the current one. Older threads compare
    // their own number with it and stop waiting.
    const int mine = ++*generation;
    RetrySchedule::Rule rule;
    rule.base = std::chrono::milliseconds(registration_base_ms_.load());
    rule.cap = std::chrono::milliseconds(registration_cap_ms_.load());
    const bool started = platform::start_detached_thread(
        "DeviceRegThread",
        [store, client, distributor_id, client_number, app_version, generation, mine, rule] {
            RetrySchedule schedule(rule, [client] { return client->now(); });
            for (int attempt = 1;; ++attempt) {
                // Read again for each attempt, so a retry reports the version in force by then and
                // not the one at the start.
                const std::int64_t config_version = store->value(settings::CONFIG_VERSION);
                const Status sent = client->register_device(distributor_id, client_number,
                                                            app_version, config_version);
                // Only a request the service did not take is worth sending again.
                const bool again = !sent && (sent.error().kind == ErrorKind::Unreachable ||
                                             sent.error().kind == ErrorKind::Busy);
                // Success, a final refusal and the last allowed attempt all end the thread here,
                // so no wait follows the last failure.
                if (!again || attempt >= REGISTRATION_ATTEMPTS) return;
                schedule.after_failure(client->not_before());
                while (!schedule.is_due()) {
                    if (generation->load() != mine) return;  // a newer one reports instead
                    // Sleeps at most one second at a time so that a newer registration is noticed
                    // soon: with 2.5 s left it sleeps 1 s, 1 s and then the rest, checking the
                    // counter before each.
                    std::this_thread::sleep_for(
                        std::min(*schedule.remaining(), std::chrono::milliseconds(1000)));
                }
                // Needed besides the check in the loop: a newer registration may start during the
                // last sleep, or the schedule may be due at once and the loop never run.
                if (generation->load() != mine) return;
            }
        });
    // Counts threads that started, not registrations the service accepted.
    if (started) ++registrations_started_;
}
