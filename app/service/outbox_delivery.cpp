/*
 * Sends a kept request again and sorts what came of it into a Result, then words the French
 * notices for the user. deliver compares identities first, hands the stored fields to
 * submission::run_submission and reads its outcome in a fixed order, from accepted to refused. The
 * message functions work on plain text and, apart from sent_message, end with the sentence built
 * by call_hotline.
 */
#include "service/outbox_delivery.h"

#include "core/config_manager.h"
#include "service/api_client.h"
#include "service/ticket_submission.h"

namespace outbox_delivery {
namespace {

// An empty number and the "—" placeholder both give the sentence without a number.
std::string call_hotline(const std::string& phone) {
    return phone.empty() || phone == "—" ? "Appelez la hotline."
                                         : "Appelez la hotline au " + phone + ".";
}

}  // namespace

RequestIdentity current_identity(const ConfigManager& config, const ApiClient& api) {
    return {config.value(settings::CLIENT_NUMBER),
            json_fields::as_int(config.value(settings::DISTRIBUTOR_ID), 0), api.base_url()};
}

// The empty address is tested on its own because two empty ones would compare equal, and an entry
// that recorded no service must not leave. A foreign request returns before the submission context
// is built.
Result deliver(const KeptRequest& request, const std::shared_ptr<ConfigManager>& config,
               const std::shared_ptr<ApiClient>& api) {
    // Its description, first name and picture go nowhere but where they were meant to go.
    if (request.identity.service_address.empty() ||
        request.identity != current_identity(*config, *api))
        return {Result::Kind::Foreign, ""};
    // The stored request id is passed on rather than a new one, so a repeat carries the same id as
    // the request that was kept.
    const submission::Context ctx{config, api, request.host_name, request.screenshot_png,
                                  request.request_id};
    const submission::Outcome out =
        submission::run_submission(ctx, request.button, request.description, request.first_name);
    using Kind = submission::Outcome::Kind;
    if (out.kind == Kind::Success || out.kind == Kind::DegradedSuccess)
        return {Result::Kind::Sent, ""};
    // Tested before the unconfirmed case: the request reached nobody, so keeping it for later
    // cannot file it twice.
    if (out.unanswered) return {Result::Kind::Unanswered, ""};
    // Sending it again could file it twice.
    if (!out.result.answered && out.result.unconfirmed)
        return {Result::Kind::Unconfirmed, out.result.error};
    std::string reason = out.error;
    // The outcome's own error comes first; the text drawn from the API result only fills in when
    // that is empty.
    if (reason.empty()) reason = submission::api_error_for_user(out.result);
    return {Result::Kind::Refused, reason};
}

std::string label_of(const KeptRequest& request) {
    return submission::button_label(request.button, "Demande");
}

std::string sent_message(const std::string& label) {
    return "Votre demande de " + label + " a été envoyée.";
}

std::string refused_message(const std::string& label, const std::string& phone) {
    return "Votre demande de " + label + " n’a pas été acceptée par le serveur. " +
           call_hotline(phone);
}

std::string expired_message(const std::string& label, const std::string& phone) {
    return "Votre demande de " + label + " n’a pas pu partir en 7 jours : elle a été supprimée. " +
           call_hotline(phone);
}

std::string foreign_message(const std::string& label, const std::string& phone) {
    return "Votre demande de " + label +
           " avait été faite pour une autre configuration de ce poste : elle a été supprimée sans "
           "être envoyée. " +
           call_hotline(phone);
}

std::string unconfirmed_message(const std::string& label, const std::string& phone) {
    return "Votre demande de " + label +
           " est peut-être arrivée, mais le serveur n’a pas répondu : elle ne sera pas renvoyée. " +
           call_hotline(phone);
}

}  // namespace outbox_delivery
