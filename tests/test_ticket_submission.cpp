// labels: threads
#include <QByteArray>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/config_manager.h"
#include "service/api_client.h"
#include "service/fallback_mailer.h"
#include "service/ticket_submission.h"
#include "support/smtp_server.h"
#include "support/standin.h"
#include "support/temp_dir.h"

using Json = json_fields::Json;
using records::parse_action_button;
using submission::Outcome;

namespace {

// A valid 1×1 PNG, base64.
const std::string PNG_B64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg"
    "==";

const std::string HINT_BOTH =
    "Le mode dégradé n’est pas utilisable : renseignez l’e-mail de secours du bouton (admin → "
    "onglet Boutons, champ prévu pour le mode dégradé) et le SMTP mode dégradé de l’organisation "
    "(admin → Configuration, bloc e-mail dégradé). Puis resynchronisez la config (redémarrage du "
    "logiciel ou attendez la synchro).";
const std::string HINT_RECIPIENT =
    "Le mode dégradé n’est pas utilisable : renseignez l’e-mail de secours du bouton (admin → "
    "onglet Boutons, champ prévu pour le mode dégradé). Puis resynchronisez la config (redémarrage "
    "du logiciel ou attendez la synchro).";

class Submission : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(srv_.ok());
        cfg_ = std::make_shared<ConfigManager>(tmp_.path() / "Velorin2");
        cfg_->set(settings::CLIENT_NUMBER, "C1001");
        cfg_->set(settings::DISTRIBUTOR_ID, 1);
        ctx_.config = cfg_;
        ctx_.api = std::make_shared<ApiClient>(srv_.base_url(), 5);
        ctx_.host_name = "POSTE-01";
        ctx_.screenshot_png = QByteArray::fromBase64(QByteArray::fromStdString(PNG_B64));
        submission::set_connectivity_probe([this] { return online_; });
        set_smtp_timeout_for_tests(5);
    }
    void TearDown() override {
        submission::set_connectivity_probe({});
        set_smtp_timeout_for_tests(0);
    }
    Outcome run(const Json& button, const std::string& desc = "Écran noir\nDepuis ce matin") {
        return submission::run_submission(ctx_, parse_action_button(button), desc, "Zoé");
    }
    void fail_all(const std::string& path, const std::string& php, const std::string& mode) {
        srv_.set_failure(path, mode);
        srv_.set_failure(php, mode);
    }

    test::StandIn srv_;
    test::TempDir tmp_;
    std::shared_ptr<ConfigManager> cfg_;
    submission::Context ctx_;
    bool online_ = true;
};

}  // namespace

TEST(ActionType, FollowsActionTypeThenBehavior) {
    using A = records::ActionType;
    const std::vector<std::pair<Json, A>> cases = {
        {{{"action_type", "create_odoo_activity"}, {"behavior", "generic"}}, A::OdooActivity},
        {{{"action_type", " Foo "}}, A::Unsupported},
        {{{"action_type", ""}, {"behavior", "Odoo_Activity "}}, A::OdooActivity},
        {{{"behavior", " GENERIC"}}, A::GenericRequest},
        {{{"behavior", "ticket"}}, A::SupportTicket},
        {{{"action_type", nullptr}}, A::SupportTicket},
        {Json::object(), A::SupportTicket},
    };
    for (const auto& [button, expected] : cases)
        EXPECT_EQ(records::parse_action_type(button), expected) << button.dump();
    EXPECT_EQ(parse_action_button({{"action_type", " Foo "}}).action_type_text, " Foo ");
}

TEST_F(Submission, PayloadFieldsOrderAndTypes) {
    Json p = submission::build_ticket_payload(
        ctx_, parse_action_button({{"id", 12}, {"technical_id", "t"}}), "D", "F");
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"client_code", "distributor_id", "firstname",
                                              "description", "ticket_type", "button_technical_id",
                                              "hostname", "screenshot"}));
    EXPECT_EQ(p["client_code"], "C1001");
    EXPECT_EQ(p["distributor_id"], 1);
    EXPECT_EQ(p["ticket_type"], 12);
    EXPECT_EQ(p["button_technical_id"], "12");
    EXPECT_EQ(p["hostname"], "POSTE-01");
    EXPECT_EQ(p["screenshot"], PNG_B64);

    cfg_->set(settings::DISTRIBUTOR_ID, nullptr);
    ctx_.screenshot_png.clear();
    p = submission::build_ticket_payload(
        ctx_,
        parse_action_button({{"id", 0}, {"technical_id", "btn-x"}, {"ticket_type_value", nullptr}}),
        "D", "F");
    EXPECT_EQ(p["distributor_id"], 0);
    EXPECT_TRUE(p["ticket_type"].is_null());
    EXPECT_EQ(p["button_technical_id"], "btn-x");
    EXPECT_EQ(p["screenshot"], "");
    p = submission::build_ticket_payload(ctx_, parse_action_button(Json::object()), "D", "F");
    EXPECT_TRUE(p["ticket_type"].is_null());
    EXPECT_EQ(p["button_technical_id"], "");
}

TEST_F(Submission, WrapNormalisesEveryOutcome) {
    ApiClient fresh("http://127.0.0.1:9/api", 1);
    using Answer = ApiClient::Answer;
    const TicketResult thrown =
        submission::wrap([]() -> Answer { throw std::runtime_error("boom"); });
    EXPECT_FALSE(thrown.success);
    EXPECT_FALSE(thrown.answered);
    EXPECT_EQ(thrown.error, "boom");
    EXPECT_EQ(submission::wrap([] {
                  return Answer(Error{ErrorKind::Failed, ""});
              }).error,
              "Erreur réseau ou serveur.");
    EXPECT_EQ(submission::wrap([] { return Answer(Json::array()); }).error,
              "Réponse serveur invalide.");
    EXPECT_TRUE(submission::wrap([] { return Answer(Json{{"success", false}}); }).answered);
    // A key of the answer cannot pass for anything but what it says.
    EXPECT_TRUE(submission::wrap([] {
                    return Answer(Json{{"_vlr_api_json_ok", false}});
                }).answered);
    // No answer from any path: the client's own error text.
    const TicketResult r =
        submission::wrap([&] { return fresh.create_support_ticket(Json::object()); });
    EXPECT_FALSE(r.error.empty());
    EXPECT_FALSE(r.answered);
    EXPECT_TRUE(r.unreachable);
}

TEST_F(Submission, TicketIsPostedAndSucceeds) {
    const Json button = {{"id", 7}, {"label", "Panne"}};
    Outcome out = run(button);
    EXPECT_EQ(out.kind, Outcome::Kind::Success) << out.result.error;
    EXPECT_FALSE(out.result.ticket_id.empty());
    EXPECT_TRUE(out.result.answered);
    const Json got = srv_.received("/create-ticket");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["body"]["description"], "Écran noir\nDepuis ce matin");
    EXPECT_EQ(got[0]["body"]["firstname"], "Zoé");
    EXPECT_EQ(got[0]["body"]["ticket_type"], 7);
}

TEST_F(Submission, FailedActivityFallsBackToOneTaggedTicket) {
    fail_all("/create-odoo-activity", "/create_odoo_activity.php", "500");
    Outcome out = run({{"id", 3}, {"behavior", "odoo_activity"}});
    ASSERT_EQ(out.kind, Outcome::Kind::Success) << out.result.error;
    EXPECT_FALSE(out.result.ticket_id.empty());
    const Json tickets = srv_.received("/create-ticket");
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0]["body"]["description"], "[ACTIVITE ODOO]\nÉcran noir\nDepuis ce matin");
    EXPECT_EQ(tickets[0]["body"]["ticket_type"], 3);
}

TEST_F(Submission, GenericRequestThatSucceedsSendsNoTicket) {
    Outcome out = run({{"id", 4}, {"behavior", "generic"}});
    EXPECT_EQ(out.kind, Outcome::Kind::Success);
    EXPECT_EQ(srv_.received("/generic-request").size(), 1u);
    EXPECT_EQ(srv_.received("/create-ticket").size(), 0u);
}

TEST_F(Submission, JsonRefusalThenSilentFallbackKeepsTheMarker) {
    // The activity is refused with a JSON answer, the fallback ticket gets no answer, the probe
    // fails: the combined marker proves the network, so this is an error, not "no Internet".
    srv_.set_failure("/generic-request", "success_false");
    fail_all("/create-ticket", "/create_ticket.php", "500");
    online_ = false;
    Outcome out = run({{"id", 4}, {"behavior", "generic"}});
    EXPECT_TRUE(out.result.answered);
    EXPECT_EQ(out.kind, Outcome::Kind::Error);
    EXPECT_NE(out.error.find(HINT_BOTH), std::string::npos) << out.error;
    const Json tickets = srv_.received("/create-ticket");
    ASSERT_GE(tickets.size(), 1u);
    EXPECT_EQ(
        tickets[0]["body"]["description"].get<std::string>().rfind("[REQUETE GENERIQUE]\n", 0), 0u);
}

TEST_F(Submission, NoAnswerAndNoNetworkShowsTheHotline) {
    fail_all("/create-ticket", "/create_ticket.php", "500");
    online_ = false;
    Outcome out = run({{"id", 1}, {"fallback_email", "a@b.test"}});
    EXPECT_EQ(out.kind, Outcome::Kind::NoInternet);
    EXPECT_FALSE(out.result.answered);
}

TEST_F(Submission, UnknownActionTypeNamesTheMissingRecipient) {
    cfg_->set(settings::FALLBACK_SMTP, {{"host", "127.0.0.1"}});
    Outcome out = run({{"id", 1}, {"action_type", "foo"}});
    EXPECT_EQ(out.kind, Outcome::Kind::Error);
    EXPECT_EQ(out.error, "action_type non supporté: foo\n\n" + HINT_RECIPIENT);
    EXPECT_EQ(srv_.received("").size(), 0u);
}

TEST_F(Submission, DegradedModeMailsTheRequestWithTheCapture) {
    test::SmtpServer smtp(test::SmtpServer::Options{});
    ASSERT_TRUE(smtp.started()) << smtp.error();
    cfg_->set(settings::FALLBACK_SMTP, {{"host", " 127.0.0.1 "},
                                        {"port", smtp.port()},
                                        {"use_tls", false},
                                        {"from_email", "velorin@dist.test"}});
    srv_.set_failure("/create-ticket", "success_false");
    Outcome out = run({{"id", 1},
                       {"name", " Imprimante "},
                       {"fallback_email", " "},
                       {"degraded_email", "support@dist.test"}});
    ASSERT_EQ(out.kind, Outcome::Kind::DegradedSuccess) << out.error;
    const auto msgs = smtp.parsed_messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["to"], "support@dist.test");
    EXPECT_EQ(msgs[0]["subject"], "[Velorin2 — mode dégradé] Imprimante — C1001 — Zoé");
    ASSERT_EQ(msgs[0]["parts"].size(), 2u);
    const std::string body =
        QByteArray::fromBase64(
            QByteArray::fromStdString(msgs[0]["parts"][0]["payload_b64"].get<std::string>()))
            .toStdString();
    EXPECT_EQ(body,
              "Bouton : Imprimante\nCode client : C1001\nPrénom : Zoé\nPoste : POSTE-01\n\n"
              "--- Description ---\nÉcran noir\nDepuis ce matin\n");
    EXPECT_EQ(msgs[0]["parts"][1]["payload_b64"], PNG_B64);
    EXPECT_EQ(msgs[0]["parts"][1]["filename"], "capture_ecran.png");
}

TEST_F(Submission, DegradedModeWithoutCaptureAndWithAFailingServer) {
    ctx_.screenshot_png.clear();
    test::SmtpServer smtp(test::SmtpServer::Options{});
    ASSERT_TRUE(smtp.started()) << smtp.error();
    cfg_->set(settings::FALLBACK_SMTP, smtp.plain_settings());
    fail_all("/create-ticket", "/create_ticket.php", "invalid_json");
    Outcome out = run({{"id", 1}, {"fallbackEmail", "support@dist.test"}});
    ASSERT_EQ(out.kind, Outcome::Kind::DegradedSuccess) << out.error;
    ASSERT_EQ(smtp.parsed_messages().size(), 1u);
    EXPECT_EQ(smtp.parsed_messages()[0]["parts"].size(), 1u);

    cfg_->set(settings::FALLBACK_SMTP, {{"host", "127.0.0.1"},
                                        {"port", 9},
                                        {"use_tls", false},
                                        {"from_email", "velorin@dist.test"}});
    out = run({{"id", 1}, {"fallbackEmail", "support@dist.test"}});
    EXPECT_EQ(out.kind, Outcome::Kind::Error);
    EXPECT_EQ(out.error.rfind("Serveur indisponible et échec e-mail : ", 0), 0u) << out.error;
}

TEST_F(Submission, StalledEndpointIsWaitedFor) {
    srv_.set_failure("/create-ticket", "stall", 1500);
    Outcome out = run({{"id", 1}});
    EXPECT_EQ(out.kind, Outcome::Kind::Success) << out.result.error;
}

TEST(SubmissionTexts, ErrorForUser) {
    const std::string offline = "Action impossible (hors ligne ou API indisponible).";
    EXPECT_EQ(submission::api_error_for_user(TicketResult{}), offline);
    EXPECT_EQ(submission::api_error_for_user(parse_ticket_answer(Json::object())), offline);
    EXPECT_EQ(submission::api_error_for_user(parse_ticket_answer({{"error", "  "}})), offline);
    EXPECT_EQ(
        submission::api_error_for_user(parse_ticket_answer({{"error", " Code client inconnu. "}})),
        "Code client inconnu.");
}

TEST(SubmissionTexts, SuccessSummaryAndHotline) {
    auto s = submission::summarize_success(parse_action_button({{"label", " Panne "}}),
                                           parse_ticket_answer({{"activity_id", 55}}), "");
    EXPECT_EQ(s.ticket_number, "55");
    EXPECT_EQ(s.button_name, "Panne");
    EXPECT_EQ(s.organisation, "votre organisation");
    EXPECT_TRUE(s.screenshot_attached);
    s = submission::summarize_success(
        parse_action_button(Json::object()),
        parse_ticket_answer(
            {{"ticket_id", 9}, {"activity_id", 55}, {"screenshot_attached", false}}),
        "Marivane");
    EXPECT_EQ(s.ticket_number, "9");
    EXPECT_EQ(s.button_name, "Demande");
    EXPECT_EQ(s.organisation, "Marivane");
    EXPECT_FALSE(s.screenshot_attached);
    EXPECT_EQ(s.screenshot_error, "");
    EXPECT_EQ(submission::hotline_phone(records::parse_hotline({{"phone", " 01 23 45 67 89 "}})),
              "01 23 45 67 89");
    EXPECT_EQ(submission::hotline_phone(records::parse_hotline({{"label", "x"}})), "—");
    EXPECT_EQ(submission::hotline_phone(records::parse_hotline("01 23")), "—");
}
