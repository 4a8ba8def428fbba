/*
 * Carries one submitted form from payload to outcome. run_submission sends the request through
 * handle_button_action, which picks the API call by action type and passes its outcome through
 * wrap, so exceptions, errors and malformed answers become a TicketResult. After a failure it
 * probes the network, then tries the degraded-mode e-mail if a recipient and an SMTP host are set.
 * The answered and unreachable flags travel along to decide whether the request may be kept for
 * later. The replaceable probe is the only state shared between calls, and a mutex guards it.
 */
#include "service/ticket_submission.h"

#include <QByteArray>

#include <mutex>
#include <vector>

#include "core/config_manager.h"
#include "service/api_client.h"
#include "service/connectivity_probe.h"
#include "service/fallback_mailer.h"

namespace submission {
namespace {

// Serves two cases: a context without store or client, and a failure that carries no text.
constexpr const char* OFFLINE_TEXT = "Action impossible (hors ligne ou API indisponible).";

std::mutex g_probe_mutex;
std::function<bool()> g_probe;

bool probe_connectivity() {
    std::function<bool()> probe;
    {
        // The function is copied under the lock and called outside it, so a slow probe does not
        // block set_connectivity_probe and a probe that calls it does not deadlock.
        std::lock_guard lock(g_probe_mutex);
        probe = g_probe;
    }
    return probe ? probe() : has_internet_connectivity();
}

// The fallback of an activity or a generic request: one plain ticket with a tagged description.
TicketResult with_fallback(const Context& ctx, TicketResult first, Json payload, const char* tag) {
    if (first.success) return first;
    // `payload` is a copy, so the tag stays out of the caller's object. The description "Panne"
    // becomes "[ACTIVITE ODOO]", a line break, then "Panne".
    payload["description"] = std::string(tag) + "\n" + json_fields::as_text(payload["description"]);
    TicketResult ticket =
        wrap([&] { return ctx.api->create_support_ticket(payload, ctx.request_id); });
    ticket.answered = ticket.answered || first.answered;
    // The first request may have arrived: the pair did not provably stay unsent.
    ticket.unconfirmed = ticket.unconfirmed || first.unconfirmed;
    // Both calls must have missed the service. If it refused the activity and the ticket then
    // found it unreachable, the pair is answered and not unreachable, which makes the failure
    // final.
    ticket.unreachable = ticket.unreachable && first.unreachable;
    return ticket;
}

std::vector<unsigned char> png_bytes(const QByteArray& png) {
    return {png.begin(), png.end()};
}

// Expects at least one flag set, as its caller ensures; with neither, the sentence would name
// nothing to fill in.
std::string missing_pieces_hint(bool recipient_missing, bool host_missing) {
    std::vector<std::string> pieces;
    if (recipient_missing)
        pieces.push_back(
            "l’e-mail de secours du bouton (admin → onglet Boutons, champ prévu pour le mode "
            "dégradé)");
    if (host_missing)
        pieces.push_back(
            "le SMTP mode dégradé de l’organisation (admin → Configuration, bloc e-mail dégradé)");
    std::string joined;
    for (const auto& p : pieces) joined += (joined.empty() ? "" : " et ") + p;
    return "Le mode dégradé n’est pas utilisable : renseignez " + joined +
           ". Puis resynchronisez la config (redémarrage du logiciel ou attendez la synchro).";
}

}  // namespace

void set_connectivity_probe(std::function<bool()> probe) {
    std::lock_guard lock(g_probe_mutex);
    g_probe = std::move(probe);
}

Json build_ticket_payload(const Context& ctx, const ActionButton& button,
                          const std::string& description, const std::string& first_name) {
    Json payload = Json::object();
    payload["client_code"] = ctx.config->value(settings::CLIENT_NUMBER);
    payload["distributor_id"] = json_fields::as_int(ctx.config->value(settings::DISTRIBUTOR_ID), 0);
    payload["firstname"] = first_name;
    payload["description"] = description;
    // A button without a ticket type value sends its own id here in JSON form, while
    // button_technical_id carries that id as text.
    payload["ticket_type"] =
        button.ticket_type_value ? button.ticket_type_value->json() : button.id.json();
    payload["button_technical_id"] = button.id.text();
    payload["hostname"] = ctx.host_name;
    // Without a screenshot this is an empty string; the key is sent either way.
    payload["screenshot"] = ctx.screenshot_png.toBase64().toStdString();
    return payload;
}

TicketResult wrap(const std::function<ApiClient::Answer()>& call) {
    std::optional<ApiClient::Answer> answer;
    try {
        answer = call();
    } catch (const std::exception& e) {
        // The default kind, Failed, sets neither `unreachable` nor `unconfirmed`, so
        // run_submission does not mark such a request as unanswered.
        return ticket_failure(e.what());
    } catch (...) {
        return ticket_failure("Erreur inconnue.");
    }
    // The `*` opens the optional, filled on each path that gets here; the `!` asks the Result
    // inside whether it failed.
    if (!*answer) {
        const std::string& err = answer->error().text;
        // "Come back later" is a request the service did not take: it may be kept and sent again.
        const ErrorKind kind =
            answer->error().kind == ErrorKind::Busy ? ErrorKind::Unreachable : answer->error().kind;
        return ticket_failure(err.empty() ? "Erreur réseau ou serveur." : err, kind);
    }
    if (!(*answer)->is_object()) return ticket_failure("Réponse serveur invalide.");
    return parse_ticket_answer(answer->value());
}

TicketResult handle_button_action(const Context& ctx, const ActionButton& button,
                                  const std::string& description, const std::string& first_name) {
    const Json payload = build_ticket_payload(ctx, button, description, first_name);
    ApiClient& api = *ctx.api;
    switch (button.action_type) {
        case records::ActionType::SupportTicket:
            return wrap([&] { return api.create_support_ticket(payload, ctx.request_id); });
        case records::ActionType::OdooActivity:
            return with_fallback(
                ctx, wrap([&] { return api.create_odoo_activity(payload, ctx.request_id); }),
                payload, "[ACTIVITE ODOO]");
        case records::ActionType::GenericRequest:
            return with_fallback(
                ctx, wrap([&] { return api.send_generic_request(payload, ctx.request_id); }),
                payload, "[REQUETE GENERIQUE]");
        // An unsupported type makes no service call, yet its failure still goes on to the probe
        // and the degraded-mode e-mail in run_submission.
        case records::ActionType::Unsupported:
            break;
    }
    return ticket_failure("action_type non supporté: " + button.action_type_text);
}

std::string api_error_for_user(const TicketResult& result) {
    // Trimmed before the test, so an error made only of spaces gives the fixed text too.
    const std::string error = json_fields::trim(result.error);
    return error.empty() ? OFFLINE_TEXT : error;
}

std::string button_label(const ActionButton& button, const std::string& fallback) {
    return json_fields::trim(button.label.empty() ? fallback : button.label);
}

std::string degraded_subject(const std::string& label, const std::string& client,
                             const std::string& first_name) {
    return "[Velorin2 — mode dégradé] " + label + " — " + client + " — " + first_name;
}

std::string degraded_body(const std::string& label, const std::string& client,
                          const std::string& first_name, const std::string& host,
                          const std::string& description) {
    return "Bouton : " + label + "\n" + "Code client : " + client + "\n" +
           "Prénom : " + first_name + "\n" + "Poste : " + host + "\n" + "\n" +
           "--- Description ---\n" + description + "\n";
}

Outcome run_submission(const Context& ctx, const ActionButton& button,
                       const std::string& description, const std::string& first_name) {
    Outcome out;
    // `kind` keeps its default, Error, and `unanswered` stays false, so this request is not
    // offered for a later sending.
    if (!ctx.config || !ctx.api) {
        out.error = OFFLINE_TEXT;
        return out;
    }
    out.result = handle_button_action(ctx, button, description, first_name);
    if (out.result.success) {
        out.kind = Outcome::Kind::Success;
        return out;
    }
    // Taken before the e-mail attempt, because each later exit needs it to say whether the request
    // may be kept.
    const bool service_unreachable = !out.result.answered && out.result.unreachable;
    // A JSON answer proves the network even when the probe's public targets are unreachable.
    if (!probe_connectivity() && !out.result.answered) {
        out.kind = Outcome::Kind::NoInternet;
        out.unanswered = service_unreachable;
        return out;
    }
    const std::string& recipient = button.fallback_email;
    const records::SmtpSettings smtp = records::stored_smtp_settings(*ctx.config);
    // Either missing piece rules the e-mail out. The message joins the service's own error with a
    // hint that names just what is absent.
    if (recipient.empty() || smtp.host.empty()) {
        out.error = api_error_for_user(out.result) + "\n\n" +
                    missing_pieces_hint(recipient.empty(), smtp.host.empty());
        out.unanswered = service_unreachable;
        return out;
    }
    const std::string label = button_label(button, "Demande");
    const std::string client = ctx.config->value(settings::CLIENT_NUMBER);
    const Status sent =
        send_ticket_via_smtp(smtp, recipient, degraded_subject(label, client, first_name),
                             degraded_body(label, client, first_name, ctx.host_name, description),
                             png_bytes(ctx.screenshot_png), "capture_ecran.png");
    // `out.result` still holds the failed service call; `kind` alone says that the e-mail got
    // through.
    if (sent) {
        out.kind = Outcome::Kind::DegradedSuccess;
        return out;
    }
    out.error = "Serveur indisponible et échec e-mail : " + sent.error().text;
    // Both channels must have stayed out of reach. A mail server that was reached but refused the
    // message makes the outcome final.
    out.unanswered = service_unreachable && sent.unreachable();
    return out;
}

SuccessSummary summarize_success(const ActionButton& button, const TicketResult& result,
                                 const std::string& distributor_name) {
    SuccessSummary s;
    s.ticket_number = result.ticket_id;
    // The same default as in the degraded-mode e-mail, so a button without a label has one name in
    // both places.
    s.button_name = button_label(button, "Demande");
    s.organisation = distributor_name.empty() ? "votre organisation" : distributor_name;
    s.screenshot_attached = result.screenshot_attached;
    s.screenshot_error = result.screenshot_error;
    return s;
}

std::string hotline_phone(const records::Hotline& hotline) {
    return hotline.phone.empty() ? "—" : hotline.phone;
}

}  // namespace submission
