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

constexpr const char* MARKER = "_vlr_api_json_ok";
constexpr const char* OFFLINE_TEXT = "Action impossible (hors ligne ou API indisponible).";

std::mutex g_probe_mutex;
std::function<bool()> g_probe;

bool probe_connectivity() {
    std::function<bool()> probe;
    {
        std::lock_guard lock(g_probe_mutex);
        probe = g_probe;
    }
    return probe ? probe() : has_internet_connectivity();
}

Json failure(const std::string& error) {
    return Json{{"success", false}, {"error", error}, {MARKER, false}};
}

bool marker(const Json& result) {
    return values::truthy(values::field(result, MARKER));
}

// The fallback of an activity or a generic request: one plain ticket with a tagged description.
Json with_fallback(const Context& ctx, Json first, Json payload, const char* tag) {
    if (values::truthy(values::field(first, "success"))) return first;
    payload["description"] = std::string(tag) + "\n" + values::as_text(payload["description"]);
    Json ticket =
        wrap([&] { return ctx.api->create_support_ticket(payload, ctx.request_id); }, *ctx.api);
    if (marker(first)) ticket[MARKER] = true;
    return ticket;
}

std::vector<unsigned char> decode_png(const std::string& b64) {
    if (b64.empty()) return {};
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(b64),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {};
    return {decoded.decoded.begin(), decoded.decoded.end()};
}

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

std::string resolve_action_type(const Json& button) {
    const Json& action = values::field(button, "action_type");
    if (values::truthy(action)) return values::as_text(action);
    const std::string behavior =
        values::to_lower(values::trim(values::as_text(values::field(button, "behavior"))));
    if (behavior == "odoo_activity") return "create_odoo_activity";
    if (behavior == "generic") return "send_generic_request";
    return "create_support_ticket";
}

Json button_id(const Json& button) {
    const Json& id = values::field(button, "id");
    if (values::truthy(id)) return id;
    return values::field(button, "technical_id");
}

Json build_ticket_payload(const Context& ctx, const Json& button, const std::string& description,
                          const std::string& first_name) {
    const Json id = button_id(button);
    Json payload = Json::object();
    payload["client_code"] = ctx.config->value(settings::CLIENT_NUMBER);
    payload["distributor_id"] = values::as_int(ctx.config->value(settings::DISTRIBUTOR_ID), 0);
    payload["firstname"] = first_name;
    payload["description"] = description;
    payload["ticket_type"] = button.is_object() && button.contains("ticket_type_value")
                                 ? button["ticket_type_value"]
                                 : id;
    payload["button_technical_id"] = values::as_text(id);
    payload["hostname"] = ctx.host_name;
    payload["screenshot"] = ctx.screenshot_b64;
    return payload;
}

Json wrap(const std::function<std::optional<Json>()>& call, const ApiClient& api) {
    std::optional<Json> answer;
    try {
        answer = call();
    } catch (const std::exception& e) {
        return failure(e.what());
    } catch (...) {
        return failure("Erreur inconnue.");
    }
    if (!answer) {
        const std::string err = api.last_error();
        return failure(err.empty() ? "Erreur réseau ou serveur." : err);
    }
    if (!answer->is_object()) return failure("Réponse serveur invalide.");
    Json result = *answer;
    if (!result.contains(MARKER)) result[MARKER] = true;
    return result;
}

Json handle_button_action(const Context& ctx, const Json& button, const std::string& description,
                          const std::string& first_name) {
    const std::string action = resolve_action_type(button);
    const Json payload = build_ticket_payload(ctx, button, description, first_name);
    ApiClient& api = *ctx.api;
    if (action == "create_support_ticket")
        return wrap([&] { return api.create_support_ticket(payload, ctx.request_id); }, api);
    if (action == "create_odoo_activity")
        return with_fallback(
            ctx, wrap([&] { return api.create_odoo_activity(payload, ctx.request_id); }, api),
            payload, "[ACTIVITE ODOO]");
    if (action == "send_generic_request")
        return with_fallback(
            ctx, wrap([&] { return api.send_generic_request(payload, ctx.request_id); }, api),
            payload, "[REQUETE GENERIQUE]");
    return failure("action_type non supporté: " + action);
}

std::string fallback_to_email(const Json& button) {
    for (const char* key : {"fallback_email", "degraded_email", "fallbackEmail"}) {
        const std::string value = values::trim(values::as_text(values::field(button, key)));
        if (!value.empty()) return value;
    }
    return "";
}

std::string api_error_for_user(const Json& result) {
    if (!values::truthy(result)) return OFFLINE_TEXT;
    const std::string error = values::trim(values::as_text(values::field(result, "error")));
    return error.empty() ? OFFLINE_TEXT : error;
}

std::string button_label(const Json& button, const std::string& fallback) {
    const std::string label = values::first_text(button, {"label", "name"});
    return values::trim(label.empty() ? fallback : label);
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

Outcome run_submission(const Context& ctx, const Json& button, const std::string& description,
                       const std::string& first_name) {
    Outcome out;
    if (!ctx.config || !ctx.api) {
        out.error = OFFLINE_TEXT;
        return out;
    }
    out.result = handle_button_action(ctx, button, description, first_name);
    if (values::truthy(values::field(out.result, "success"))) {
        out.kind = Outcome::Kind::Success;
        return out;
    }
    const bool service_unreachable = !marker(out.result) && ctx.api->last_unreachable();
    // A JSON answer proves the network even when the probe's public targets are unreachable.
    if (!probe_connectivity() && !marker(out.result)) {
        out.kind = Outcome::Kind::NoInternet;
        out.unanswered = service_unreachable;
        return out;
    }
    const std::string recipient = fallback_to_email(button);
    Json smtp = ctx.config->value(settings::FALLBACK_SMTP);
    if (!smtp.is_object()) smtp = Json::object();
    const std::string host = values::trim(values::as_text(values::field(smtp, "host")));
    if (recipient.empty() || host.empty()) {
        out.error = api_error_for_user(out.result) + "\n\n" +
                    missing_pieces_hint(recipient.empty(), host.empty());
        out.unanswered = service_unreachable;
        return out;
    }
    const std::string label = button_label(button, "Demande");
    const std::string client = ctx.config->value(settings::CLIENT_NUMBER);
    bool mail_unreachable = false;
    const auto [sent, error] = send_ticket_via_smtp(
        smtp, recipient, degraded_subject(label, client, first_name),
        degraded_body(label, client, first_name, ctx.host_name, description),
        decode_png(ctx.screenshot_b64), "capture_ecran.png", &mail_unreachable);
    if (sent) {
        out.kind = Outcome::Kind::DegradedSuccess;
        return out;
    }
    out.error = "Serveur indisponible et échec e-mail : " + error;
    out.unanswered = service_unreachable && mail_unreachable;
    return out;
}

SuccessSummary summarize_success(const Json& button, const Json& result,
                                 const std::string& distributor_name) {
    SuccessSummary s;
    s.ticket_number = values::first_text(result, {"ticket_id", "activity_id"});
    s.button_name = button_label(button, "Demande");
    s.organisation = distributor_name.empty() ? "votre organisation" : distributor_name;
    const bool has_flag = result.is_object() && result.contains("screenshot_attached");
    s.screenshot_attached = !has_flag || values::truthy(result["screenshot_attached"]);
    s.screenshot_error = values::as_text(values::field(result, "screenshot_error"));
    return s;
}

std::string hotline_phone(const Json& hotline_offline) {
    if (!hotline_offline.is_object()) return "—";
    const std::string phone =
        values::trim(values::as_text(values::field(hotline_offline, "phone")));
    return phone.empty() ? "—" : phone;
}

}  // namespace submission
