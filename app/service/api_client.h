#pragma once
// The one place that talks to the service's API: path fallbacks (".php" scripts), answer rules,
// and one operation per endpoint. Thread-safe: requests may run on many threads at once.
//
// Each request answers with a Result: the answer object (a refusal is an answer too, read with
// refusal_text), or an Error whose kind is Unreachable when no attempt reached the service (name
// resolution, connection, proxy tunnel or TLS handshake failed: the service never saw the
// request), Unconfirmed when an attempt went out and got no answer (a time-out after sending: the
// service may have carried it out), Failed otherwise.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records.h"
#include "core/result.h"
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
    using Answer = Result<Json>;

    // The three ticket requests carry the screenshot, megabytes on a slow uplink: they fail
    // when no connection is made, or no byte moves, for `stall_s`, and at the latest after
    // `cap_s` for the whole transfer.
    struct UploadLimits {
        double stall_s = 30;
        double cap_s = 900;
    };

    explicit ApiClient(std::string base_url = default_base_url(), double timeout = 10);

    const std::string& base_url() const { return base_url_; }
    double timeout() const { return timeout_; }

    static std::vector<std::string> endpoint_candidates(const std::string& endpoint);
    // The answer object, or the failure of the last path tried.
    Answer get_json(const std::string& endpoint, const Params& params = {},
                    std::optional<double> timeout = std::nullopt);
    Answer post(const std::string& endpoint, const Json& payload,
                std::optional<double> timeout = std::nullopt);

    // The answer object in an answer body of `endpoint` received on `path`, or an Invalid error
    // (not JSON, not an object, over the limits of the endpoint's answers).
    static Answer answer_from_body(const std::string& endpoint, const std::string& path,
                                   const std::string& body);
    // What a refusal says: the answer's `error`, else a fixed text, when `success` is present
    // and false; "" for any other answer.
    static std::string refusal_text(const Json& answer);
    // What the endpoints hand back from an answer: the distributor list (when `success` is
    // present and true; nullopt otherwise) and the message list (empty when there is none).
    static std::optional<Json> distributors_of(const Answer& answer);
    static Json messages_of(const Answer& answer);

    Json fetch_distributors();  // list (possibly empty)
    // The entries of that list that are records (none when no path answered).
    std::vector<records::DistributorEntry> fetch_distributor_entries();
    // An error when no path answered; otherwise what fetch_distributors gives (an answer that
    // is a refusal or holds no list gives an empty list). Callers that must tell "not listed"
    // from "not known" use this.
    Result<Json> fetch_distributor_list();
    Answer bootstrap(const Json& distributor_id, const std::string& client_number);
    Answer startup_sync(const Json& distributor_id, const std::string& client_number,
                        std::int64_t config_version, const std::string& app_version);
    void register_device(const Json& distributor_id, const std::string& client_number,
                         const std::string& app_version, std::int64_t config_version);
    Json fetch_distributor_messages(const std::string& distributor, const std::string& client,
                                    const std::string& context,
                                    const std::optional<std::string>& button_id);  // list
    // `request_id`, when not empty, goes out as the "X-Request-Id" header: the same id for every
    // attempt of one request, so that the service can drop a duplicate.
    Answer create_support_ticket(const Json& payload, const std::string& request_id = {});
    Answer create_odoo_activity(const Json& payload, const std::string& request_id = {});
    Answer send_generic_request(const Json& payload, const std::string& request_id = {});

    void set_upload_limits(UploadLimits limits);  // tests shorten them
    UploadLimits upload_limits() const;

  private:
    Answer post_ticket(const std::string& endpoint, const Json& payload,
                       const std::string& request_id);
    Answer send(const std::string& endpoint, http::Request request, std::optional<double> timeout);

    std::string base_url_;
    double timeout_;
    mutable std::mutex mutex_;  // guards upload_limits_
    UploadLimits upload_limits_;
};
