#pragma once
// What happens to a request once the form is valid: the ticket payload, the call that the
// button's action type names (with one fallback ticket for an activity or a generic request),
// and the decision after a failure (no-Internet notice, degraded-mode e-mail, or an error that
// says what the administrator must configure). No widgets: runs on the submission's worker.
#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json_fields.h"

class ApiClient;
class ConfigManager;

namespace submission {

using Json = values::Json;

// Everything a worker needs, owned by it (the window may be gone when it finishes).
struct Context {
    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<ApiClient> api;
    std::string host_name;
    QByteArray screenshot_png;  // the file's bytes; base64 only inside the payload
    std::string request_id;     // sent as "X-Request-Id"; "" for none
};

std::string resolve_action_type(const Json& button);
// `id` when set (neither empty, null nor 0), else `technical_id` (null when absent).
Json button_id(const Json& button);
Json build_ticket_payload(const Context& ctx, const Json& button, const std::string& description,
                          const std::string& first_name);
// Turns one API client outcome into a result record with the `_vlr_api_json_ok` marker.
Json wrap(const std::function<std::optional<Json>()>& call, const ApiClient& api);
Json handle_button_action(const Context& ctx, const Json& button, const std::string& description,
                          const std::string& first_name);
std::string fallback_to_email(const Json& button);
// `error` of the record for the user; a fixed text for a null/empty record or an empty error.
std::string api_error_for_user(const Json& result);

// The button's name for texts: `label`, else `name`, else `fallback`, trimmed.
std::string button_label(const Json& button, const std::string& fallback);
std::string degraded_subject(const std::string& label, const std::string& client,
                             const std::string& first_name);
std::string degraded_body(const std::string& label, const std::string& client,
                          const std::string& first_name, const std::string& host,
                          const std::string& description);

struct Outcome {
    enum class Kind { Success, DegradedSuccess, NoInternet, Error };
    Kind kind = Kind::Error;
    Json result;        // the result record of the request
    std::string error;  // Error: the text shown after "Erreur : "
    // NoInternet or Error: nothing answered, neither the service (no connection, DNS, TLS
    // handshake, time-out, proxy) nor, when it was tried, the mail server. Such a request can be
    // kept and sent later; any answer, a refusal included, is final.
    bool unanswered = false;
};

// The whole worker side of a submission: request, probe, degraded mode, error text.
Outcome run_submission(const Context& ctx, const Json& button, const std::string& description,
                       const std::string& first_name);

// What the success card shows.
struct SuccessSummary {
    std::string ticket_number;
    std::string button_name;
    std::string organisation;
    bool screenshot_attached = true;
    std::string screenshot_error;
};
SuccessSummary summarize_success(const Json& button, const Json& result,
                                 const std::string& distributor_name);
// The hotline number of the no-Internet card: `phone` of `hotline_offline`, or "—".
std::string hotline_phone(const Json& hotline_offline);

// The connectivity probe used after a failed request (has_internet_connectivity by default).
// Tests replace it; an empty function restores the default.
void set_connectivity_probe(std::function<bool()> probe);

}  // namespace submission
