#pragma once
// One kept request sent again, by the same dispatch and fallback as when it was first made, and
// the texts that tell the user how it went. Runs on the outbox's worker.
#include <memory>
#include <string>

#include "service/outbox.h"

class ApiClient;
class ConfigManager;

namespace outbox_delivery {

struct Result {
    enum class Kind {
        Sent,         // the service or the mail server took it: remove the entry
        Refused,      // an answer that is not an acceptance: remove it, tell the user
        Unanswered,   // it still never reached anybody: keep it for later
        Unconfirmed,  // it went out and no answer came: remove it (it may have arrived), tell
        Foreign,      // made for another client, distributor or service: removed unsent, told
    };
    Kind kind = Kind::Unanswered;
    std::string error;  // Refused: the reason, for the console
};

// Who the workstation sends for now: the configuration's client number and distributor, and the
// service the client talks to. Stored with each request when it is kept.
RequestIdentity current_identity(const ConfigManager& config, const ApiClient& api);

// Sends nothing for a request whose identity is not the current one.
Result deliver(const KeptRequest& request, const std::shared_ptr<ConfigManager>& config,
               const std::shared_ptr<ApiClient>& api);

// Notification texts; `label` is the button's name, `phone` the hotline number ("—" when none).
std::string label_of(const KeptRequest& request);
inline constexpr const char* SENT_TITLE = "Demande envoyée";
std::string sent_message(const std::string& label);
inline constexpr const char* REFUSED_TITLE = "Demande non acceptée";
std::string refused_message(const std::string& label, const std::string& phone);
inline constexpr const char* EXPIRED_TITLE = "Demande non envoyée";
std::string expired_message(const std::string& label, const std::string& phone);
inline constexpr const char* FOREIGN_TITLE = "Demande non envoyée";
std::string foreign_message(const std::string& label, const std::string& phone);
inline constexpr const char* UNCONFIRMED_TITLE = "Demande sans réponse";
std::string unconfirmed_message(const std::string& label, const std::string& phone);
// Under the card when a request is kept.
inline constexpr const char* KEPT_LINE =
    "Votre demande est conservée : elle sera envoyée automatiquement dès le retour de la "
    "connexion.";

}  // namespace outbox_delivery
