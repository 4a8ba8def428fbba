#include "service/api_client.h"

#include <iostream>

#include "service/http.h"
#include "platform/host_name.h"
#include "platform/paths.h"
#include "core/json_fields.h"

namespace {

using Json = ApiClient::Json;

// Answers of the API are small records; anything larger is not an answer of ours.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;
constexpr const char* kBuildDefaultBase = VELORIN2_DEFAULT_API_URL;

std::string strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

bool starts_with_ci(const std::string& text, const std::string& prefix) {
    return values::to_lower(text.substr(0, prefix.size())) == prefix;
}

// HTTPS anywhere; plain HTTP only towards this computer (development stand-ins).
bool acceptable_base(const std::string& url) {
    if (starts_with_ci(url, "https://")) return url.size() > 8;
    if (starts_with_ci(url, "http://")) return http::is_loopback_url(url);
    return false;
}

// Decoded answer object, or the reason it is not one.
std::optional<Json> parse_answer(const std::string& body, const std::string& path,
                                 std::string& error) {
    std::string_view text(body);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 BOM
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) {
        error = "Réponse JSON invalide sur " + path;
        return std::nullopt;
    }
    if (!parsed.is_object()) {
        error = "Réponse inattendue (pas un objet JSON) sur " + path;
        return std::nullopt;
    }
    return parsed;
}

std::string id_text(const Json& id) {
    return values::as_text(id);
}

}  // namespace

std::string default_base_url() {
    if (auto from_env = platform::env("VELORIN2_API_URL")) {
        std::string candidate = strip_trailing_slashes(values::trim(*from_env));
        if (!candidate.empty()) {
            if (acceptable_base(candidate)) return candidate;
            std::cerr << "[Api] VELORIN2_API_URL refusée (HTTPS requis hors poste local) : "
                      << candidate << "\n";
        }
    }
    return strip_trailing_slashes(kBuildDefaultBase);
}

std::string default_update_url() {
    return default_base_url() + "/version";
}

ApiClient::ApiClient(std::string base_url, double timeout)
    : base_url_(strip_trailing_slashes(std::move(base_url))), timeout_(timeout) {}

std::string ApiClient::last_error() const {
    std::lock_guard lock(mutex_);
    auto it = errors_.find(std::this_thread::get_id());
    return it == errors_.end() ? std::string() : it->second;
}

std::string ApiClient::last_error_any() const {
    std::lock_guard lock(mutex_);
    return last_any_;
}

void ApiClient::set_error(const std::string& text) {
    std::lock_guard lock(mutex_);
    const auto self = std::this_thread::get_id();
    last_any_ = text;
    if (text.empty()) {
        errors_.erase(self);  // only failing threads keep an entry
        return;
    }
    // Entries of threads long gone would pile up in a process that runs for weeks.
    if (errors_.size() >= 256 && !errors_.count(self)) errors_.clear();
    errors_[self] = text;
}

std::vector<std::string> ApiClient::_endpoint_candidates(const std::string& endpoint) {
    std::string ep = values::trim(endpoint);
    if (ep.empty() || ep.front() != '/') ep.insert(ep.begin(), '/');
    static const std::vector<std::pair<std::string, std::string>> explicit_fallbacks = {
        {"/create-ticket", "/create_ticket.php"},
        {"/create-odoo-activity", "/create_odoo_activity.php"},
        {"/generic-request", "/generic_request.php"},
    };
    for (const auto& [clean, legacy] : explicit_fallbacks)
        if (ep == clean) return {ep, legacy};
    if (ep.size() >= 4 && ep.compare(ep.size() - 4, 4, ".php") == 0) return {ep};
    return {ep, ep + ".php"};
}

std::optional<Json> ApiClient::_get(const std::string& endpoint, const Params& params,
                                    std::optional<double> timeout) {
    http::Request request;
    request.query = params;
    request.headers = {"Accept: application/json"};
    return _send(endpoint, std::move(request), timeout, false);
}

std::optional<Json> ApiClient::_post(const std::string& endpoint, const Json& payload,
                                     std::optional<double> timeout) {
    http::Request request;
    request.method = "POST";
    request.body = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    request.headers = {"Content-Type: application/json; charset=utf-8", "Accept: application/json"};
    // A message answer may say success false and still carry its list.
    return _send(endpoint, std::move(request), timeout, true);
}

// Tries each candidate path in turn; the first answer (success or refusal) ends the walk.
std::optional<Json> ApiClient::_send(const std::string& endpoint, http::Request request,
                                     std::optional<double> timeout, bool messages_count_as_success) {
    set_error("");
    request.timeout_s = timeout.value_or(timeout_);
    request.max_body_bytes = kMaxAnswerBytes;
    std::string error;
    for (const auto& path : _endpoint_candidates(endpoint)) {
        request.url = base_url_ + path;
        http::Response response = http::perform(request);
        if (!response.answered()) {
            error = response.error.empty() ? "Pas de réponse sur " + path : response.error;
            continue;
        }
        if (response.status != 200) {
            error = "HTTP " + std::to_string(response.status) + " sur " + path;
            continue;
        }
        auto answer = parse_answer(response.body, path, error);
        if (!answer) continue;
        if (!answer->contains("success") || values::truthy(values::field(*answer, "success")) ||
            (messages_count_as_success && answer->contains("messages"))) {
            set_error("");
            return answer;
        }
        // A refusal is an answer: the caller reads its `error`; no other path is tried.
        const Json& reason = values::field(*answer, "error");
        set_error(values::truthy(reason) ? values::as_text(reason) : "Réponse serveur invalide.");
        return answer;
    }
    set_error(error);
    return std::nullopt;
}

Json ApiClient::fetch_distributors() {
    return fetch_distributor_list().value_or(Json::array());
}

std::optional<Json> ApiClient::fetch_distributor_list() {
    auto answer = _get("/distributors", {}, 10.0);
    if (answer && answer->contains("success") && values::truthy((*answer)["success"])) {
        const Json& list = (*answer)["distributors"];
        if (list.is_array()) return list;
    }
    return std::nullopt;
}

std::optional<Json> ApiClient::bootstrap(const Json& distributor_id,
                                         const std::string& client_number) {
    return _get("/client-config",
                {{"distributor_id", id_text(distributor_id)}, {"client_code", client_number}},
                15.0);
}

std::optional<Json> ApiClient::startup_sync(const Json& distributor_id,
                                            const std::string& client_number,
                                            std::int64_t config_version,
                                            const std::string& app_version) {
    return _get("/client-config",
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
    _post("/device", payload, 10.0);
}

Json ApiClient::fetch_distributor_messages(const std::string& distributor,
                                           const std::string& client, const std::string& context,
                                           const std::optional<std::string>& button_id) {
    Json payload = Json::object();
    payload["distributor"] = distributor;
    payload["client"] = client;
    payload["context"] = context;
    payload["button_id"] = button_id ? Json(*button_id) : Json(nullptr);
    payload["hostname"] = platform::host_name();
    auto answer = _post("/messages", payload, 8.0);
    if (answer) {
        const Json& list = values::field(*answer, "messages");
        if (list.is_array()) return list;
    }
    return Json::array();
}

std::optional<Json> ApiClient::create_support_ticket(const Json& payload) {
    return _post("/create-ticket", payload, 30.0);
}

std::optional<Json> ApiClient::create_odoo_activity(const Json& payload) {
    return _post("/create-odoo-activity", payload, 30.0);
}

std::optional<Json> ApiClient::send_generic_request(const Json& payload) {
    return _post("/generic-request", payload, 30.0);
}
