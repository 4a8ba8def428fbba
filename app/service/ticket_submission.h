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

#include "core/records.h"
#include "core/result.h"
#include "service/ticket_result.h"

class ApiClient;
class ConfigManager;

namespace submission {

using Json = json_fields::Json;

// Everything a worker needs, owned by it (the window may be gone when it finishes).
struct Context {
    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<ApiClient> api;
    std::string host_name;
    QByteArray screenshot_png;  // the file's bytes; base64 only inside the payload
    std::string request_id;     // sent as "X-Request-Id"; "" for none
};

using records::ActionButton;

Json build_ticket_payload(const Context& ctx, const ActionButton& button,
                          const std::string& description, const std::string& first_name);
// Turns one API client outcome into the request's result.
TicketResult wrap(const std::function<Result<Json>()>& call);
TicketResult handle_button_action(const Context& ctx, const ActionButton& button,
                                  const std::string& description, const std::string& first_name);
// The result's `error` for the user; a fixed text when it is empty.
std::string api_error_for_user(const TicketResult& result);

// The button's name for texts: its label, else `fallback`, trimmed.
std::string button_label(const ActionButton& button, const std::string& fallback);
std::string degraded_subject(const std::string& label, const std::string& client,
                             const std::string& first_name);
std::string degraded_body(const std::string& label, const std::string& client,
                          const std::string& first_name, const std::string& host,
                          const std::string& description);

struct Outcome {
    enum class Kind { Success, DegradedSuccess, NoInternet, Error };
    Kind kind = Kind::Error;
    TicketResult result;  // what the service answered
    std::string error;    // Error: the text shown after "Erreur : "
    // NoInternet or Error: nothing answered, neither the service (no connection, DNS, TLS
    // handshake, time-out, proxy) nor, when it was tried, the mail server. Such a request can be
    // kept and sent later; any answer, a refusal included, is final.
    bool unanswered = false;
};

// The whole worker side of a submission: request, probe, degraded mode, error text.
Outcome run_submission(const Context& ctx, const ActionButton& button,
                       const std::string& description, const std::string& first_name);

// What the success card shows.
struct SuccessSummary {
    std::string ticket_number;
    std::string button_name;
    std::string organisation;
    bool screenshot_attached = true;
    std::string screenshot_error;
};
SuccessSummary summarize_success(const ActionButton& button, const TicketResult& result,
                                 const std::string& distributor_name);
// The hotline number of the no-Internet card: its phone, or "—".
std::string hotline_phone(const records::Hotline& hotline);

// The connectivity probe used after a failed request (has_internet_connectivity by default).
// Tests replace it; an empty function restores the default.
void set_connectivity_probe(std::function<bool()> probe);

}  // namespace submission
