/*
 * Turns each API operation into an HTTP request and its answer into JSON or an error. Operations
 * build a query or a JSON payload and pass through get_json, post or post_ticket into send, which
 * walks the candidate paths of the endpoint until one gives a usable object. Size limits follow
 * the endpoint asked for, not the path that answered. The static helpers then read lists or
 * refusals out of the answer. Of the client's fields only the upload limits change after
 * construction, and they are read and written under the mutex.
 */
#include "service/api_client.h"

#include "core/bounded_json.h"
#include "core/json_fields.h"
#include "core/log.h"
#include "platform/host_name.h"
#include "platform/paths.h"
#include "service/http.h"

namespace {

using Json = ApiClient::Json;

constexpr const char* BUILD_DEFAULT_BASE = VELORIN2_DEFAULT_API_URL;

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// `prefix` must be lower case, since only `text` is lowered. A text shorter than the prefix yields
// a shorter substring and compares unequal.
bool starts_with_ci(const std::string& text, const std::string& prefix) {
    return json_fields::to_lower(text.substr(0, prefix.size())) == prefix;
}

// HTTPS anywhere; plain HTTP only towards this computer (development stand-ins).
bool acceptable_base(const std::string& url) {
    if (starts_with_ci(url, "https://")) return url.size() > 8;
    if (starts_with_ci(url, "http://")) return http::is_loopback_url(url);
    return false;
}

// Limits of the answers of one endpoint (clean or ".php" path alike).
const bounded_json::Limits& answer_limits(const std::string& endpoint) {
    // Reduces the endpoint to its bare name: "/messages.php" loses ".php", then the slash, and
    // matches "messages". The callers pass the endpoint as requested, so an answer from
    // "/create_ticket.php" is still held to the limits of "create-ticket".
    std::string ep = json_fields::trim(endpoint);
    // The size test comes first because size() - 4 would wrap around on a shorter name.
    if (ep.size() >= 4 && ep.compare(ep.size() - 4, 4, ".php") == 0) ep.resize(ep.size() - 4);
    if (!ep.empty() && ep.front() == '/') ep.erase(0, 1);
    if (ep == "distributors") return bounded_json::DISTRIBUTOR_LIST;
    if (ep == "messages") return bounded_json::MESSAGES;
    if (ep == "device") return bounded_json::SMALL_ANSWER;
    if (ep == "create-ticket" || ep == "create-odoo-activity" || ep == "generic-request")
        return bounded_json::TICKET_ANSWER;
    // Every name not matched above, "client-config" included, gets these limits.
    return bounded_json::CLIENT_CONFIG;
}

// Decoded answer object, or the reason it is not one. An answer over the limits of its kind
// is no answer (a broken or hostile service, a portal page): the same failure as bad JSON.
ApiClient::Answer parse_answer(const std::string& body, const std::string& path,
                               const bounded_json::Limits& limits) {
    bounded_json::Result parsed = bounded_json::parse(body, limits);
    if (!parsed.ok()) {
        // Only answers refused for a reason other than bad syntax are logged; the caller gets the
        // same error text in both cases.
        if (parsed.failure != bounded_json::Failure::Invalid)
            logging::warning(logging::Area::Api, "réponse refusée sur " + path + " : " +
                                                     bounded_json::describe(parsed.failure));
        return Error{ErrorKind::Invalid, "Réponse JSON invalide sur " + path};
    }
    if (!parsed.value.is_object())
        return Error{ErrorKind::Invalid, "Réponse inattendue (pas un objet JSON) sur " + path};
    // The explicit move is needed: a member of a local object is not moved implicitly on return,
    // and the document would be copied.
    return std::move(parsed.value);
}

// Query parameters are strings, so the JSON id has to become text for the GET requests;
// register_device sends it with its JSON type instead.
std::string id_text(const Json& id) {
    return json_fields::as_text(id);
}

http::Request json_post(const Json& payload) {
    http::Request request;
    request.method = "POST";
    // Compact output. With the `replace` handler, bytes that are not valid UTF-8 become U+FFFD;
    // the default handler would throw on them.
    request.body = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.headers = {"Content-Type: application/json; charset=utf-8", "Accept: application/json"};
    return request;
}

}  // namespace

std::string default_base_url() {
    if (auto from_env = platform::env("VELORIN2_API_URL")) {
        std::string candidate = strip_trailing_slashes(json_fields::trim(*from_env));
        if (!candidate.empty()) {
            if (acceptable_base(candidate)) return candidate;
            logging::warning(
                logging::Area::Api,
                "VELORIN2_API_URL refusée (HTTPS requis hors poste local) : " + candidate);
        }
    }
    return strip_trailing_slashes(BUILD_DEFAULT_BASE);
}

std::string default_update_url() {
    return default_base_url() + "/version";
}

// The base loses its trailing slashes because every candidate path starts with one. `timeout`, in
// seconds, applies to calls that bring none of their own.
ApiClient::ApiClient(std::string base_url, double timeout)
    : base_url_(strip_trailing_slashes(std::move(base_url))), timeout_(timeout) {}

// Paths to try, in order: "messages" gives "/messages" then "/messages.php".
std::vector<std::string> ApiClient::endpoint_candidates(const std::string& endpoint) {
    std::string ep = json_fields::trim(endpoint);
    if (ep.empty() || ep.front() != '/') ep.insert(ep.begin(), '/');
    // These scripts use underscores where the clean path has hyphens, so appending ".php" would
    // not produce their names. The table must therefore be consulted before the general rule.
    static const std::vector<std::pair<std::string, std::string>> EXPLICIT_FALLBACKS = {
        {"/create-ticket", "/create_ticket.php"},
        {"/create-odoo-activity", "/create_odoo_activity.php"},
        {"/generic-request", "/generic_request.php"},
    };
    for (const auto& [clean, legacy] : EXPLICIT_FALLBACKS)
        if (ep == clean) return {ep, legacy};
    // An endpoint that already names a script has no second form.
    if (ep.size() >= 4 && ep.compare(ep.size() - 4, 4, ".php") == 0) return {ep};
    return {ep, ep + ".php"};
}

ApiClient::Answer ApiClient::get_json(const std::string& endpoint, const Params& params,
                                      std::optional<double> timeout) {
    http::Request request;
    request.query = params;
    request.headers = {"Accept: application/json"};
    return send(endpoint, std::move(request), timeout);
}

ApiClient::Answer ApiClient::post(const std::string& endpoint, const Json& payload,
                                  std::optional<double> timeout) {
    return send(endpoint, json_post(payload), timeout);
}

// Ticket requests replace the client's ordinary timeout with the upload limits: `cap_s` bounds the
// transfer and `stall_s` a period without progress.
ApiClient::Answer ApiClient::post_ticket(const std::string& endpoint, const Json& payload,
                                         const std::string& request_id) {
    // A copy taken under the lock: a later set_upload_limits affects later requests, not this one.
    const UploadLimits limits = upload_limits();
    http::Request request = json_post(payload);
    // Set once on the request that send reuses for each path, so all attempts carry the same id.
    if (!request_id.empty()) request.headers.push_back("X-Request-Id: " + request_id);
    request.stall_timeout_s = limits.stall_s;
    return send(endpoint, std::move(request), limits.cap_s);
}

void ApiClient::set_upload_limits(UploadLimits limits) {
    std::lock_guard lock(mutex_);
    upload_limits_ = limits;
}

// Returns by value, so the caller holds no reference to the guarded field once the lock is
// released.
ApiClient::UploadLimits ApiClient::upload_limits() const {
    std::lock_guard lock(mutex_);
    return upload_limits_;
}

// Tries each candidate path in turn; the first answer (success or refusal) ends the walk.
ApiClient::Answer ApiClient::send(const std::string& endpoint, http::Request request,
                                  std::optional<double> timeout) {
    // Each path gets this full timeout, not a share of it, so a walk over two paths can last about
    // twice as long.
    request.timeout_s = timeout.value_or(timeout_);
    request.max_body_bytes = answer_limits(endpoint).max_bytes;
    // The text is overwritten by each failed attempt and ends up describing the last one. The kind
    // is settled after the loop from the two flags, which cover all attempts.
    Error error{ErrorKind::Unreachable, ""};
    bool answered = false;
    bool unconfirmed = false;
    for (const auto& path : endpoint_candidates(endpoint)) {
        request.url = base_url_ + path;
        http::Response response = http::perform(request);
        answered = answered || response.answered();
        // Once set, this stays set: a later path that answers with an error does not prove that
        // the earlier request was not carried out.
        unconfirmed = unconfirmed || (!response.answered() && response.may_have_arrived);
        if (!response.answered()) {
            error.text = response.error.empty() ? "Pas de réponse sur " + path : response.error;
            continue;
        }
        // Anything but 200 moves on to the next path, other 2xx codes included.
        if (response.status != 200) {
            error.text = "HTTP " + std::to_string(response.status) + " sur " + path;
            continue;
        }
        Answer answer = answer_from_body(endpoint, path, response.body);
        if (!answer) {
            // Only the text is kept. The Invalid kind from the parser is dropped, and a walk that
            // ends this way reports Failed, or Unconfirmed if another attempt was left open.
            error.text = answer.error().text;
            continue;
        }
        // A refusal is an answer: the caller reads its `error`; no other path is tried. (A
        // message answer may say success false and still carry its list.)
        return answer;
    }
    // One attempt that went out unanswered may have been carried out: the caller must not take
    // it for a request that never arrived.
    error.kind = unconfirmed ? ErrorKind::Unconfirmed
                             : (answered ? ErrorKind::Failed : ErrorKind::Unreachable);
    return error;
}

// `endpoint` selects the limits; `path` only appears in the error texts and the log.
ApiClient::Answer ApiClient::answer_from_body(const std::string& endpoint, const std::string& path,
                                              const std::string& body) {
    return parse_answer(body, path, answer_limits(endpoint));
}

std::string ApiClient::refusal_text(const Json& answer) {
    if (!answer.contains("success") || json_fields::truthy(json_fields::field(answer, "success")))
        return "";
    const Json& reason = json_fields::field(answer, "error");
    // An `error` that is missing or not truthy still gives a non-empty text, so callers can use ""
    // as the sign of no refusal.
    return json_fields::truthy(reason) ? json_fields::as_text(reason) : "Réponse serveur invalide.";
}

// Stricter than messages_of: without a truthy `success` the list is ignored, and a `distributors`
// that is not an array also gives nullopt.
std::optional<Json> ApiClient::distributors_of(const Answer& answer) {
    if (answer && answer->contains("success") && json_fields::truthy(answer->at("success"))) {
        const Json& list = json_fields::field(*answer, "distributors");
        if (list.is_array()) return list;
    }
    return std::nullopt;
}

// `success` is deliberately not consulted, since an answer may report false and still carry
// messages.
Json ApiClient::messages_of(const Answer& answer) {
    if (answer) {
        const Json& list = json_fields::field(*answer, "messages");
        if (list.is_array()) return list;
    }
    return Json::array();
}

// Folds a failed request into an empty list; fetch_distributor_list keeps the two apart.
Json ApiClient::fetch_distributors() {
    return fetch_distributor_list().value_or(Json::array());
}

std::vector<records::DistributorEntry> ApiClient::fetch_distributor_entries() {
    return records::parse_distributor_entries(fetch_distributors());
}

Result<Json> ApiClient::fetch_distributor_list() {
    const Answer answer = get_json("/distributors", {}, 10.0);
    // Only a failure of the whole walk is passed on as an error. A refusal did arrive, so it
    // becomes an empty list below.
    if (!answer) return answer.error();
    return distributors_of(answer).value_or(Json::array());
}

// Asks the same endpoint as startup_sync but sends no version, app or host details, and allows 15
// seconds instead of 10.
ApiClient::Answer ApiClient::bootstrap(const Json& distributor_id,
                                       const std::string& client_number) {
    return get_json("/client-config",
                    {{"distributor_id", id_text(distributor_id)}, {"client_code", client_number}},
                    15.0);
}

// Adds the configuration version held by the workstation, as decimal text, along with the app
// version and host name.
ApiClient::Answer ApiClient::startup_sync(const Json& distributor_id,
                                          const std::string& client_number,
                                          std::int64_t config_version,
                                          const std::string& app_version) {
    return get_json("/client-config",
                    {{"distributor_id", id_text(distributor_id)},
                     {"client_code", client_number},
                     {"current_version", std::to_string(config_version)},
                     {"app_version", app_version},
                     {"hostname", platform::host_name()}},
                    10.0);
}

void ApiClient::register_device(const Json& distributor_id, const std::string& client_number,
                                const std::string& app_version, std::int64_t config_version) {
    Json payload = Json::object();
    payload["distributor_id"] = distributor_id;
    payload["client_code"] = client_number;
    payload["hostname"] = platform::host_name();
    payload["app_version"] = app_version;
    payload["config_version"] = config_version;
    post("/device", payload, 10.0);  // silent on failure: the next start reports again
}

Json ApiClient::fetch_distributor_messages(const std::string& distributor,
                                           const std::string& client, const std::string& context,
                                           const std::optional<std::string>& button_id) {
    Json payload = Json::object();
    payload["distributor"] = distributor;
    payload["client"] = client;
    payload["context"] = context;
    // The key is present even without a button, with JSON null as its value.
    payload["button_id"] = button_id ? Json(*button_id) : Json(nullptr);
    payload["hostname"] = platform::host_name();
    // Any failure ends as an empty list, so callers cannot tell it from a context without
    // messages.
    return messages_of(post("/messages", payload, 8.0));
}

// Like the two operations below, returns a refusal as a successful Result; callers need
// refusal_text to detect it.
ApiClient::Answer ApiClient::create_support_ticket(const Json& payload,
                                                   const std::string& request_id) {
    return post_ticket("/create-ticket", payload, request_id);
}

ApiClient::Answer ApiClient::create_odoo_activity(const Json& payload,
                                                  const std::string& request_id) {
    return post_ticket("/create-odoo-activity", payload, request_id);
}

ApiClient::Answer ApiClient::send_generic_request(const Json& payload,
                                                  const std::string& request_id) {
    return post_ticket("/generic-request", payload, request_id);
}
