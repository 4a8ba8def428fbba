#pragma once
// The one place that talks to the service's API: path fallbacks (".php" scripts), answer rules,
// and one operation per endpoint. Thread-safe: requests may run on many threads at once.
//
// Errors: `last_error()` returns the text of the most recent request made *by the calling
// thread* (empty after its success), so a caller reading it right after its own call never sees
// another thread's failure. `last_error_any()` is the most recent error of any thread.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/http.h"

// API base used by default: VELORIN2_API_URL when set (plain http only for loopback hosts),
// else the build-time default. Ends without "/".
std::string default_base_url();
// Version endpoint of the updater: base + "/version".
std::string default_update_url();

class ApiClient {
public:
    using Json = nlohmann::ordered_json;
    using Params = std::vector<std::pair<std::string, std::string>>;

    explicit ApiClient(std::string base_url = default_base_url(), double timeout = 10);

    const std::string& base_url() const { return base_url_; }
    double timeout() const { return timeout_; }
    std::string last_error() const;
    std::string last_error_any() const;

    static std::vector<std::string> _endpoint_candidates(const std::string& endpoint);
    // The answer object, or nullopt when no path answered.
    std::optional<Json> _get(const std::string& endpoint, const Params& params = {},
                             std::optional<double> timeout = std::nullopt);
    std::optional<Json> _post(const std::string& endpoint, const Json& payload,
                              std::optional<double> timeout = std::nullopt);

    Json fetch_distributors();  // list (possibly empty)
    // The list, or nullopt when the service did not hand one over (unreachable, refusal,
    // answer without a list): callers that must tell "not listed" from "not known" use this.
    std::optional<Json> fetch_distributor_list();
    std::optional<Json> bootstrap(const Json& distributor_id, const std::string& client_number);
    std::optional<Json> startup_sync(const Json& distributor_id, const std::string& client_number,
                                     std::int64_t config_version, const std::string& app_version);
    void register_device(const Json& distributor_id, const std::string& client_number,
                         const std::string& app_version, std::int64_t config_version);
    Json fetch_distributor_messages(const std::string& distributor, const std::string& client,
                                    const std::string& context,
                                    const std::optional<std::string>& button_id);  // list
    std::optional<Json> create_support_ticket(const Json& payload);
    std::optional<Json> create_odoo_activity(const Json& payload);
    std::optional<Json> send_generic_request(const Json& payload);

private:
    std::optional<Json> _send(const std::string& endpoint, http::Request request,
                              std::optional<double> timeout, bool messages_count_as_success);
    void set_error(const std::string& text);

    std::string base_url_;
    double timeout_;
    mutable std::mutex mutex_;
    std::map<std::thread::id, std::string> errors_;
    std::string last_any_;
};
