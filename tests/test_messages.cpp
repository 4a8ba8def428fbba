// Distributor messages: the handler against the stand-in service, the banner's look rules, the
// dialog's modes and the cascade before an action (dialog answers scripted, or clicked).
#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include "core/config_manager.h"
#include "service/api_client.h"
#include "support/find_child.h"
#include "support/scripted_answers.h"
#include "support/settle.h"
#include "support/standin_suite.h"
#include "support/temp_dir.h"
#include "ui/ticket/message_banner.h"
#include "ui/ticket/message_dialog.h"
#include "ui/ticket/message_handler.h"
#include "ui/ticket/message_link.h"

using json_fields::Json;
using records::parse_distributor_message;
using records::parse_distributor_messages;
using records::RecordId;

namespace {

// Follows distributor messages from parsed JSON to the user's answer: which ones apply to a
// button, the dialogs shown one after another before an action, the banner and the opening of
// links. The first tests hand JSON straight to the functions, while the MessagesService fixture
// sends the handler over HTTP to a local test service. Outcomes arrive through the event loop, so
// the tests start an action, wait until a proceed or block callback has counted, then let events
// run a little longer. Dialogs that the cascade creates are found among the application's visible
// top-level widgets.
std::vector<MessageDialog*> open_dialogs() {
    std::vector<MessageDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<MessageDialog*>(w); d && d->isVisible()) out.push_back(d);
    return out;
}

// Keys in extra are written last, so they add to or replace the three base fields. The mode is
// present in every message built here; cases without one write their JSON by hand.
Json msg(std::string title, std::string mode, Json extra = Json::object()) {
    Json m = {{"title", title}, {"content", "Texte"}, {"display_mode", mode}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    return m;
}

// Records the cascade's outcome and the titles of the dialogs it showed.
struct Cascade {
    std::vector<std::string> shown;
    int proceeded = 0, blocked = 0;

    // The answer function decides each dialog by its title: true accepts, false refuses and
    // nullopt leaves the dialog open. With left_open no callback is due, so the wait ends on a
    // visible dialog instead of an outcome.
    void run(const Json& messages, const Json& button_id,
             std::function<std::optional<bool>(const std::string&)> answer,
             bool left_open = false) {
        // Must exist before the check starts, because the first dialog may ask its question at
        // once, and must last until its titles are copied into shown.
        test::ScriptedAnswers answers(
            [answer](const Question::Asked& q) { return answer(q.title.toStdString()); });
        // The callbacks keep a pointer to this Cascade. With left_open they fire after run() has
        // returned, so the object has to outlive the dialog.
        check_messages_for_action(
            nullptr, parse_distributor_messages(messages), RecordId(button_id),
            [this] { ++proceeded; }, [this] { ++blocked; });
        test::wait_until([this, left_open] {
            return left_open ? !open_dialogs().empty() : proceeded + blocked > 0;
        });
        test::run_events_for(20);  // a second outcome would come now
        shown = answers.titles();
    }
};

}  // namespace

// A message passes when its target is absent or equals the button id in both type and value, and
// when its mode is "confirm" or its popup is forced. Mode is compared without case or outer
// blanks, so " Confirm " passes; a force_popup of "1" counts as set, 0 does not.
TEST(MessageCascade, FilterKeepsUntargetedOrExactIdAndOnlyConfirmOrForced) {
    const Json messages = Json::array({
        msg("other button", "confirm", {{"target_button_technical_id", "99"}}),
        msg("text twelve", "confirm", {{"target_button_technical_id", "12"}}),
        msg("number twelve", "confirm", {{"target_button_technical_id", 12}}),
        msg("plain info", "info"),
        msg("forced block", "block", {{"force_popup", true}}),
        msg("unforced block", "block", {{"force_popup", 0}}),
        msg("capital", " Confirm "),
        msg("no mode", "x", {{"force_popup", "1"}}),
    });
    std::vector<std::string> kept;
    for (const auto& m :
         filter_messages_for_action(parse_distributor_messages(messages), RecordId(12)))
        kept.push_back(m.title);
    // The number 12 does not match the text "12", so "text twelve" drops out. "plain info" and
    // "unforced block" have no target but fail the mode rule.
    EXPECT_EQ(kept,
              (std::vector<std::string>{"number twelve", "forced block", "capital", "no mode"}));
    // Same messages with the id as text: the two "twelve" entries swap places and the untargeted
    // ones are unaffected.
    kept.clear();
    for (const auto& m :
         filter_messages_for_action(parse_distributor_messages(messages), RecordId("12")))
        kept.push_back(m.title);
    EXPECT_EQ(kept,
              (std::vector<std::string>{"text twelve", "forced block", "capital", "no mode"}));
    // Neither a mode nor a forced popup: being untargeted is not enough to interrupt an action.
    Json absent_mode = Json::array({{{"title", "t"}}});
    EXPECT_TRUE(
        filter_messages_for_action(parse_distributor_messages(absent_mode), RecordId("")).empty());
}

// Each block uses a fresh Cascade and checks both counters, so an action that both proceeded and
// was blocked would fail.
TEST(MessageCascade, Outcomes) {
    const Json confirm = msg("confirm", "confirm");
    const Json forced_info = msg("forced info", "info", {{"force_popup", true}});
    const Json forced_block = msg("forced block", "block", {{"force_popup", true}});
    auto yes = [](const std::string&) { return std::optional<bool>(true); };

    {  // nothing applies: proceed at once, no dialog
        Cascade c;
        // "b" is a block message without force_popup, and "t" asks for confirmation but targets
        // "9" while the button is "1". Both are filtered out, so the answer function is never
        // consulted.
        c.run(Json::array(
                  {msg("b", "block"), msg("t", "confirm", {{"target_button_technical_id", "9"}})}),
              "1", yes);
        EXPECT_TRUE(c.shown.empty());
        EXPECT_EQ(c.proceeded, 1);
        EXPECT_EQ(c.blocked, 0);
    }
    {  // confirm, then forced info, then the request
        Cascade c;
        c.run(Json::array({confirm, forced_info}), "1", yes);
        EXPECT_EQ(c.shown, (std::vector<std::string>{"confirm", "forced info"}));
        EXPECT_EQ(c.proceeded, 1);
        EXPECT_EQ(c.blocked, 0);
    }
    {  // "Annuler" on the first: blocked, the second never opens
        Cascade c;
        c.run(Json::array({confirm, forced_info}), "1",
              [](const std::string&) { return std::optional<bool>(false); });
        EXPECT_EQ(c.shown, (std::vector<std::string>{"confirm"}));
        EXPECT_EQ(c.proceeded, 0);
        EXPECT_EQ(c.blocked, 1);
    }
    {  // a forced block message: its only button stops the action
        Cascade c;
        // Traced: "forced info" gets true and the cascade moves on, "forced block" gets false and
        // blocked becomes 1, so "confirm" is never reached.
        c.run(Json::array({forced_info, forced_block, confirm}), "1",
              [](const std::string& t) { return std::optional<bool>(t != "forced block"); });
        EXPECT_EQ(c.shown, (std::vector<std::string>{"forced info", "forced block"}));
        EXPECT_EQ(c.blocked, 1);
        EXPECT_EQ(c.proceeded, 0);
    }
    EXPECT_TRUE(open_dialogs().empty());
}

// Unlike the filter, the dialog matches mode and severity exactly: "Confirm" falls back to a
// single OK button and "Warning" to the information style. A message can therefore pass the filter
// as a confirmation and still show only OK.
TEST(MessageDialogModes, ButtonsPerModeAndExactLookups) {
    struct Case {
        Json message;
        std::vector<QString> buttons;
        const theme::DialogSeverity* style;
    };
    const std::vector<Case> cases = {
        {msg("b", "block", {{"severity", "critical"}}), {"Fermer"}, &theme::DIALOG_CRITICAL},
        {msg("c", "confirm", {{"severity", "warning"}}),
         {"J'ai compris, continuer \u2192", "Annuler"},
         &theme::DIALOG_WARNING},
        {msg("C", "Confirm", {{"severity", "Warning"}}), {"OK"}, &theme::DIALOG_INFO},
        {{{"content", "sans mode"}}, {"OK"}, &theme::DIALOG_INFO},
    };
    for (const Case& c : cases) {
        // Allocated without a parent and not deleted here: an answered dialog destroys itself once
        // events run, which the slow logo test checks with a QPointer.
        auto* dialog = new MessageDialog(parse_distributor_message(c.message));
        QSignalSpy answered(dialog, &MessageDialog::answered);
        const QList<QPushButton*> answers = test::children<QPushButton>(dialog, "answerButton");
        std::vector<QString> captions;
        for (const QPushButton* answer : answers) captions.push_back(answer->text());
        // Fatal on mismatch, because the lines below index the answers list.
        ASSERT_EQ(captions, c.buttons);
        // Compares addresses, so the test identifies the very style entry chosen rather than one
        // that merely looks alike.
        EXPECT_EQ(&MessageDialog::style_for(parse_distributor_message(c.message).exact_severity),
                  c.style);
        EXPECT_EQ(dialog->width(), 480);
        EXPECT_TRUE(dialog->isModal());
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Information distributeur"));
        if (c.buttons.size() == 2) {
            EXPECT_EQ(answers[1]->width(), 110);
        }
        // The first button means yes, except "Fermer" on a block message, whose only button
        // reports false.
        const bool expected = c.buttons.front() != QStringLiteral("Fermer");
        answers.front()->click();
        dialog->close();  // after a result, a close request changes nothing
        test::run_events_for(30);
        ASSERT_EQ(answered.size(), 1);
        EXPECT_EQ(answered[0][0].toBool(), expected);
    }
    // Never answered, so it can live on the stack. A null title is treated like an absent one and
    // gives the default heading.
    MessageDialog info(parse_distributor_message({{"title", nullptr}}));
    EXPECT_EQ(test::child<QLabel>(&info, "dialogTitle")->text(), QStringLiteral("Information"));
}

TEST(MessageDialogModes, CloseRequestBlocksEvenInInfoMode) {
    Cascade c;
    c.run(
        Json::array({msg("forced info", "info", {{"force_popup", true}})}), "",
        [](const std::string&) { return std::nullopt; }, true);
    auto dialogs = open_dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    // Closing the window counts as a refusal, even though this dialog's single OK button would
    // have let the action go on.
    dialogs[0]->close();
    test::run_events_for(30);
    EXPECT_EQ(c.blocked, 1);
    EXPECT_EQ(c.proceeded, 0);
    EXPECT_TRUE(open_dialogs().empty());
}

TEST(MessageLinks, OnlyWebLinksAreOpened) {
    std::vector<QString> opened;
    // Replaces the real opener, so no browser starts. The lambda refers to the local vector, which
    // is why the last line of the test removes it again.
    set_link_opener_for_tests([&](const QUrl& u) { opened.push_back(u.toString()); });
    // The flag tells whether the link must open. Outer blanks, an upper-case scheme and a blank
    // inside the path are tolerated; other schemes, file paths and an empty host are not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.test/info", true},
        {" HTTP://example.test/a b ", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ms-settings:network", false},
        {"C:\\Windows\\system32\\calc.exe", false},
        {"\\\\server\\share\\x.exe", false},
        {"http:///nohost", false},
        {"", false},
        // The host is a DNS name, an IPv4 address or a bracketed IPv6 address, nothing else.
        {"https://192.168.1.20:8443/aide", true},
        {"https://[2001:db8::1]:8443/aide", true},
        {"https://support.marivane.example./faq", true},
        {"https://[fe80::1%25eth0]/", false},
        {"https://user:pw@[fe80::1%2525%22%40%20%00x]:8443/", false},
        // Found by the fuzzer: a zone id holding encoded quotes, "@", blanks and NUL.
        {QByteArray::fromBase64("aHR0cHM6Ly91cypl////////////////9QAAAAAA//8yNf/////f/////3I6cHdAW2"
                                "ZlODA6OjElMjX//////////////////3IAeyI6Imxpbmtf/3JsIG0iQDplc3M9"
                                "NHRoMF06ODQ0My/vAGIjYw==")
             .toStdString(),
         false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(open_message_link(url), ok) << url;
    // Five cases are marked true. Counting the opener's calls also catches a link that is reported
    // as refused but opened anyway.
    EXPECT_EQ(opened.size(), 5u);

    opened.clear();
    MessageBanner banner(
        parse_distributor_message({{"url", "https://example.test/b"}, {"url_label", "Voir"}}));
    ASSERT_NE(test::find_child<QPushButton>(&banner, "bannerLink"), nullptr);
    test::find_child<QPushButton>(&banner, "bannerLink")->click();
    // The button is built for a refused address too: the check happens on the click, so opened
    // still holds just the first banner's link.
    MessageBanner evil(parse_distributor_message({{"link_url", "file:///etc/passwd"}}));
    ASSERT_NE(test::find_child<QPushButton>(&evil, "bannerLink"), nullptr);
    test::find_child<QPushButton>(&evil, "bannerLink")->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QStringLiteral("https://example.test/b"));
    set_link_opener_for_tests({});
}

// The banner ignores the case of the severity, where the dialog does not: "WARNING" gives the
// warning style. An unknown or empty severity gives the information style.
TEST(MessageBannerLook, SeverityAndLinkRules) {
    struct Case {
        Json message;
        const theme::BannerSeverity* style;
        QString title;
        QString link;  // empty: no link button
    };
    // Either link_url or url produces a button. Its caption is link_label if present, then
    // url_label, then the default text, so the case with both "A" and "B" shows "A".
    const std::vector<Case> cases = {
        {{{"severity", "WARNING"}, {"title", "Délais"}}, &theme::BANNER_WARNING, "Délais", ""},
        {{{"severity", "critical"}, {"link_url", "https://x.test"}},
         &theme::BANNER_CRITICAL,
         "Information",
         "Plus d'informations"},
        {{{"severity", "urgent"}, {"url", "https://x.test"}, {"url_label", "En savoir plus"}},
         &theme::BANNER_INFO,
         "Information",
         "En savoir plus"},
        {{{"link_url", "https://a.test"}, {"link_label", "A"}, {"url_label", "B"}},
         &theme::BANNER_INFO,
         "Information",
         "A"},
        {{{"severity", ""}}, &theme::BANNER_INFO, "Information", ""},
    };
    for (const Case& c : cases) {
        MessageBanner banner(parse_distributor_message(c.message));
        EXPECT_EQ(&banner.severity_style(), c.style) << c.message.dump();
        EXPECT_EQ(test::child<QLabel>(&banner, "bannerTitle")->text(), c.title);
        EXPECT_EQ(test::child<QLabel>(&banner, "bannerIcon")->text(),
                  QString::fromUtf8(c.style->icon));
        if (c.link.isEmpty()) {
            EXPECT_EQ(test::find_child<QPushButton>(&banner, "bannerLink"), nullptr);
        } else {
            ASSERT_NE(test::find_child<QPushButton>(&banner, "bannerLink"), nullptr);
            EXPECT_EQ(test::find_child<QPushButton>(&banner, "bannerLink")->text(), c.link);
            EXPECT_EQ(test::find_child<QPushButton>(&banner, "bannerLink")->height(), 30);
        }
    }
}

class MessagesService : public test::StandInSuite {
  protected:
    void SetUp() override {
        StandInSuite::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // tested for here before going on.
        if (HasFatalFailure()) return;
        MessageDialog::set_logo_timeout_for_tests(3);
    }
    // Left out of SetUp because the first test needs a handler without a distributor and client
    // number.
    void configure() {
        cfg->set(settings::DISTRIBUTOR, "marivane-informatique");
        cfg->set(settings::CLIENT_NUMBER, "C1001");
    }

    // Members are built in this order and destroyed in reverse: the configuration needs the
    // directory's path, the handler needs both pointers, and the directory goes last.
    test::TempDir tmp;
    std::shared_ptr<ConfigManager> cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>(standin().base_url(), 5);
    MessageHandler handler{cfg, api};
};

TEST_F(MessagesService, NotConfiguredMeansNoRequestNoBannerAndActionsGoOn) {
    EXPECT_TRUE(handler.fetch_messages("ticket_start").empty());
    EXPECT_EQ(handler.build_banner(nullptr, "ticket_start"), nullptr);
    int proceeded = 0;
    handler.check_before_action(
        nullptr, "button_click", RecordId(14), [&] { ++proceeded; }, [] {});
    // Checked without running the event loop: when nothing is configured the action goes on within
    // the call itself.
    EXPECT_EQ(proceeded, 1);
    cfg->set(settings::DISTRIBUTOR, "marivane-informatique");  // client number still missing
    EXPECT_TRUE(handler.fetch_messages("ticket_start").empty());
    // An empty request log shows that nothing was sent, not merely that a request brought nothing
    // back. The distributor alone is not enough to send one.
    EXPECT_TRUE(standin().received("/messages").empty());
}

TEST_F(MessagesService, BannerShowsTheFirstTicketStartMessage) {
    configure();
    const auto messages = handler.fetch_messages("ticket_start");
    ASSERT_EQ(messages.size(), 2u);
    // Built without a parent, so the test owns the banner and must delete it.
    std::unique_ptr<MessageBanner> banner(handler.build_banner(nullptr, "ticket_start"));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(test::child<QLabel>(banner.get(), "bannerTitle")->text(),
              QStringLiteral("Maintenance prévue"));
    EXPECT_EQ(&banner->severity_style(), &theme::BANNER_INFO);
    ASSERT_NE(test::find_child<QPushButton>(banner.get(), "bannerLink"), nullptr);
    EXPECT_EQ(test::find_child<QPushButton>(banner.get(), "bannerLink")->text(),
              QStringLiteral("Voir le détail"));
    const Json sent = standin().received("/messages").back()["body"];
    EXPECT_EQ(sent["context"], "ticket_start");
    // Without a button the field is still sent, as a JSON null.
    EXPECT_TRUE(sent["button_id"].is_null());
}

TEST_F(MessagesService, FailingServiceGivesNothing) {
    configure();
    // Both paths fail, one with an HTTP error and the other with an unreadable body, so neither
    // can supply messages. The failure must let the action go on, not block it.
    standin().set_failure("/messages", "500");
    standin().set_failure("/messages.php", "invalid_json");
    EXPECT_TRUE(handler.fetch_messages("ticket_start").empty());
    int proceeded = 0;
    handler.check_before_action(
        nullptr, "button_click", RecordId(12), [&] { ++proceeded; }, [] {});
    EXPECT_TRUE(test::wait_until([&] { return proceeded == 1; }));
}

TEST_F(MessagesService, ButtonClickCascadeWithLogo) {
    configure();
    // Button 14: the service sends its "block" message (targeted at the text "14", which the
    // number 14 does not match) and the forced information message, which carries a logo.
    auto left_to_the_test = std::make_unique<test::ScriptedAnswers>(
        [](const Question::Asked&) { return std::nullopt; });  // answered below, with its logo
    int proceeded = 0, blocked = 0;
    handler.check_before_action(
        nullptr, "button_click", RecordId(14), [&] { ++proceeded; }, [&] { ++blocked; });
    ASSERT_TRUE(test::wait_until([&] { return open_dialogs().size() == 1; }));
    MessageDialog* dialog = open_dialogs().front();
    EXPECT_EQ(left_to_the_test->titles(), std::vector<std::string>{"Information"});
    ASSERT_TRUE(test::wait_until([&] { return !dialog->logo().isNull(); }));
    // The tighter limit sets the scale: 220/128 is about 1.72 and 90/128 about 0.70, so the square
    // logo becomes 90 by 90.
    EXPECT_LE(dialog->logo().width(), 220);
    EXPECT_EQ(dialog->logo().height(), 90);  // the 128 px square logo, fitted within 220 x 90
    test::children<QPushButton>(dialog, "answerButton").front()->click();
    EXPECT_TRUE(test::wait_until([&] { return proceeded + blocked > 0; }));
    test::run_events_for(20);
    EXPECT_EQ(proceeded, 1);
    EXPECT_EQ(blocked, 0);

    // Button 12 by its text id: its confirmation comes first; "Annuler" stops the action and
    // the information message never opens.
    left_to_the_test.reset();
    test::ScriptedAnswers answers(
        [](const Question::Asked& q) { return q.title != QStringLiteral("Avant d'envoyer"); });
    handler.check_before_action(
        nullptr, "button_click", RecordId("12"), [&] { ++proceeded; }, [&] { ++blocked; });
    // Waits on blocked alone, because proceeded is still 1 from the first half and a sum would be
    // positive already.
    EXPECT_TRUE(test::wait_until([&] { return blocked > 0; }));
    test::run_events_for(20);
    EXPECT_EQ(answers.titles(), std::vector<std::string>{"Avant d'envoyer"});
    EXPECT_EQ(blocked, 1);
    EXPECT_EQ(proceeded, 1);
}

// The logo comes from a slow server: the dialog shows and can be answered at once, the logo
// joins it when it arrives and the dialog grows to hold it.
TEST_F(MessagesService, SlowLogoArrivesAfterTheDialogShows) {
    standin().set_failure("/static/logo_marivane.png", "stall", 1500);
    auto* dialog = new MessageDialog(parse_distributor_message(
        msg("t", "info", {{"logo_url", standin().root_url() + "/static/logo_marivane.png"}})));
    QSignalSpy answers(dialog, &MessageDialog::answered);
    QPointer<MessageDialog> guard(dialog);
    // The test never calls show(): the constructor does, without waiting for the logo.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->logo().isNull());
    const int height_before = dialog->height();
    int ticks = 0;
    // Ticks are counted only while the event loop turns. A download that held up this thread would
    // leave the count near zero.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    ASSERT_TRUE(test::wait_until([&] { return !dialog->logo().isNull(); }));
    EXPECT_GT(ticks, 5) << "the GUI thread kept running while the logo was on its way";
    // The logo adds its own height plus a gap of 12, so one 90 pixels high makes the dialog 102
    // taller.
    EXPECT_EQ(dialog->height(), height_before + 12 + dialog->logo().height());
    test::children<QPushButton>(dialog, "answerButton").front()->click();
    EXPECT_EQ(answers.size(), 1);
    test::run_events_for(30);
    EXPECT_FALSE(guard);
}

TEST_F(MessagesService, MissingLogoLeavesItOut) {
    MessageDialog dialog(parse_distributor_message(
        msg("t", "info", {{"logo_url", standin().root_url() + "/static/none.png"}})));
    const int height = dialog.height();
    test::run_events_for(500);  // the 404 has long come back
    EXPECT_TRUE(dialog.logo().isNull());
    // An unchanged height shows that no room is kept for a logo that failed to load.
    EXPECT_EQ(dialog.height(), height);
    EXPECT_EQ(test::children<QPushButton>(&dialog, "answerButton").size(), 1);
}
