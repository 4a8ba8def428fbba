// The road of a request on the real program: key, ticket window, button, and what follows
// when the service answers, refuses, is unreachable, or stalls.
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>

#include <algorithm>
#include <vector>

#include <unistd.h>

#include "support/e2e_fixture.h"
#include "support/smtp_server.h"

using e2e_test::EndToEnd;
using e2e_test::Json;

namespace {

std::string host_name() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// The number after "ticket créé :" on the card, as the screen reads it.
std::string ticket_number_on_card(const QString& text) {
    auto m = QRegularExpression(QStringLiteral(R"(ticket cr\S*\s*:\s*(\d+))")).match(text);
    return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

// How many pixels of `area` differ between two pictures of the screen.
int differing_pixels(const QImage& a, const QImage& b, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += (a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff);
    return count;
}

// The sizes of the icons a window gives the window manager (_NET_WM_ICON: width, height, then
// width × height pixels, for each icon in turn). xprop reads 256 KiB of a property unless told.
std::vector<QSize> icon_sizes(const QString& window_id) {
    const e2e::CommandResult prop = e2e::run_command(
        QStringLiteral("xprop"),
        {QStringLiteral("-notype"), QStringLiteral("-len"), QStringLiteral("1000000"),
         QStringLiteral("-id"), window_id, QStringLiteral("-f"), QStringLiteral("_NET_WM_ICON"),
         QStringLiteral("32c"), QStringLiteral("_NET_WM_ICON")},
        10000);
    const QByteArray out = prop.out.mid(prop.out.indexOf('=') + 1);
    std::vector<qint64> values;
    for (const QByteArray& item : out.split(',')) values.push_back(item.trimmed().toLongLong());
    std::vector<QSize> sizes;
    for (size_t i = 0; i + 1 < values.size();) {
        const qint64 w = values[i], h = values[i + 1];
        if (w <= 0 || h <= 0) break;
        sizes.emplace_back(static_cast<int>(w), static_cast<int>(h));
        i += 2 + static_cast<size_t>(w * h);
    }
    return sizes;
}

}  // namespace

TEST_F(EndToEnd, KeyPressSendsTicketWithScreenshotAndShowsItsNumber) {
    ASSERT_TRUE(start_configured_app());
    // The installer's file configured the workstation without opening any window.
    EXPECT_TRUE(desktop_.windows(QStringLiteral(".*"), app_->pid()).empty());
    EXPECT_FALSE(std::filesystem::exists(app_->config_dir() / "pending_install_bootstrap.json"));

    e2e::MainRoad road(desktop_, app_->pid());
    const QImage before = desktop_.grab_screen();
    ASSERT_TRUE(send_request(road));
    auto card = road.wait_card(e2e::SUCCESS_CARD_TEXT, 40000);
    ASSERT_TRUE(card) << road.last_error();
    const QImage with_window = desktop_.grab_screen();
    save_shot("e2e_success_card", road.snapshot());

    // The window manager has the application icon, in every size of the file.
    const auto windows = desktop_.windows(QStringLiteral("^Velorin2$"), app_->pid());
    ASSERT_EQ(windows.size(), 1u);
    const std::vector<QSize> sizes = icon_sizes(windows[0].id);
    EXPECT_TRUE(std::count(sizes.begin(), sizes.end(), QSize(16, 16)) == 1 &&
                std::count(sizes.begin(), sizes.end(), QSize(256, 256)) == 1)
        << sizes.size() << " sizes";

    Json tickets = standin_->received("/create-ticket");
    ASSERT_EQ(tickets.size(), 1u);
    const Json& body = tickets[0]["body"];
    for (const char* field : {"client_code", "distributor_id", "firstname", "description",
                              "ticket_type", "button_technical_id", "hostname", "screenshot"})
        EXPECT_TRUE(body.contains(field)) << field;
    EXPECT_EQ(body["client_code"], e2e_test::CLIENT);
    EXPECT_EQ(body["distributor_id"], 1);
    EXPECT_EQ(body["firstname"], "Emilie");
    EXPECT_EQ(body["description"], "L'imprimante du bureau est bloquée");
    EXPECT_EQ(body["ticket_type"], "incident");
    EXPECT_EQ(body["button_technical_id"], "12");
    EXPECT_EQ(body["hostname"], host_name());

    ASSERT_TRUE(tickets[0].contains("screenshot_file")) << tickets[0].dump();
    QImage screenshot(QString::fromStdString(tickets[0]["screenshot_file"].get<std::string>()));
    EXPECT_EQ(screenshot.size(), with_window.size());
    // The picture was taken before the window existed: where the window stands in the middle of
    // the screen, the picture shows the desktop as it was before the key.
    const QRect middle(with_window.width() / 2 - 50, with_window.height() / 2 - 50, 100, 100);
    EXPECT_GT(differing_pixels(with_window, before, middle), 0) << "the window covers the middle";
    EXPECT_EQ(differing_pixels(screenshot, before, middle), 0);

    // The number on the card is the one the service gave (the stand-in answers 1000 + the
    // number of the stored request).
    EXPECT_EQ(ticket_number_on_card(*card), std::to_string(1000 + tickets[0]["id"].get<int>()))
        << card->toStdString();
}

// The same road without a mouse, with a screen reader's view: the key, the description typed
// at once, Tab, the first name, Tab to the first action button, Enter. The success card's OK
// button then has the focus and carries the card's text for the screen reader.
TEST_F(EndToEnd, KeyboardOnlyRoadSendsTicketAndTheCardIsAnnounced) {
    ASSERT_TRUE(test::program_available("/usr/bin/python3"));
    ASSERT_TRUE(test::program_available("python3:pyatspi"));
    ASSERT_TRUE(test::program_available("/usr/libexec/at-spi-bus-launcher"));
    extra_env_["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    ASSERT_TRUE(start_configured_app());

    e2e::MainRoad road(desktop_, app_->pid());
    ASSERT_TRUE(road.open_ticket_window()) << road.last_error();
    ASSERT_TRUE(road.fill({})) << road.last_error();
    // What the screen reader is told from now on.
    QProcess listener;
    listener.setProcessChannelMode(QProcess::MergedChannels);  // "ready" comes on stderr
    listener.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(VELORIN2_SOURCE_DIR "/tools/e2e/a11y_events.py"),
                    QString::number(app_->pid()), QStringLiteral("60")});
    ASSERT_TRUE(listener.waitForStarted(5000));
    ASSERT_TRUE(listener.waitForReadyRead(20000)) << "the listener did not start";
    ASSERT_TRUE(desktop_.key(QStringLiteral("Tab")) && desktop_.key(QStringLiteral("Return")))
        << desktop_.last_error();
    // The distributor's messages are answered with Return, as the user would.
    auto card = road.wait_card(e2e::SUCCESS_CARD_TEXT, 40000);
    save_shot("e2e_keyboard_success_card", road.snapshot());
    // The card closes by itself after 5 s: on a slow machine the screen may be read too late,
    // the screen reader's events below are what must show it.
    if (!card) std::cerr << road.last_error() << std::endl;
    e2e::pause_ms(1000);
    listener.terminate();
    listener.waitForFinished(5000);
    const QByteArray told = listener.readAllStandardOutput();
    // The card's OK button took the focus with the card's text.
    bool announced = false;
    for (const QByteArray& line : told.split('\n')) {
        const Json event = Json::parse(line.toStdString(), nullptr, false);
        if (event.is_discarded()) continue;
        announced = announced ||
                    (event.value("role", "") == "push button" && event.value("name", "") == "OK" &&
                     event.value("description", "").find("Demande envoy") != std::string::npos);
    }
    EXPECT_TRUE(announced) << told.toStdString();

    Json tickets = standin_->received("/create-ticket");
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0]["body"]["description"], "L'imprimante du bureau est bloquée");
    EXPECT_EQ(tickets[0]["body"]["firstname"], "Emilie");
}

TEST_F(EndToEnd, RefusedRequestGoesOutByEmailWithScreenshot) {
    test::SmtpServer smtp(test::SmtpServer::Options{});
    ASSERT_TRUE(smtp.started()) << smtp.error();
    Json seed = e2e_test::demo_seed();
    seed["distributors"][0]["config"]["fallback_smtp"]["port"] = smtp.port();
    standin_->set_seed(seed);
    ASSERT_TRUE(start_configured_app());
    for (const char* path : {"/create-ticket", "/create_ticket.php"})
        standin_->set_failure(path, "500");

    e2e::MainRoad road(desktop_, app_->pid());
    ASSERT_TRUE(send_request(road));
    ASSERT_TRUE(road.wait_card(e2e::EMAIL_CARD_TEXT, 40000)) << road.last_error();
    save_shot("e2e_email_card", road.snapshot());

    ASSERT_TRUE(smtp.wait_for_event("data", 5000));
    const auto mails = smtp.parsed_messages();
    ASSERT_EQ(mails.size(), 1u);
    const auto& mail = mails[0];
    EXPECT_EQ(mail["to"], "support@marivane.test");
    EXPECT_EQ(mail["subject"], "[Velorin2 — mode dégradé] Problème informatique — C1001 — Emilie");
    ASSERT_EQ(mail["parts"].size(), 2u) << mail.dump();
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(mail["parts"][0]["payload_b64"]))
                  .toStdString(),
              "Bouton : Problème informatique\nCode client : C1001\nPrénom : Emilie\nPoste : " +
                  host_name() + "\n\n--- Description ---\nL'imprimante du bureau est bloquée\n");
    EXPECT_EQ(mail["parts"][1]["filename"], "capture_ecran.png");
    QImage attached = QImage::fromData(
        QByteArray::fromBase64(QByteArray::fromStdString(mail["parts"][1]["payload_b64"])), "PNG");
    EXPECT_EQ(attached.size(), desktop_.grab_screen().size());
}

TEST_F(EndToEnd, WithoutNetworkTheCardShowsTheHotline) {
    ASSERT_TRUE(start_configured_app());
    // The service goes down; its port, which the probe targets, is closed from now on.
    standin_.reset();

    e2e::MainRoad road(desktop_, app_->pid());
    ASSERT_TRUE(send_request(road));
    auto card = road.wait_card(e2e::NO_INTERNET_CARD_TEXT, 60000);
    ASSERT_TRUE(card) << road.last_error();
    save_shot("e2e_no_internet_card", road.snapshot());
    // The hotline number of the seed, "04 67 00 00 00"; the reader may merge its spaces.
    QString digits = *card;
    digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    EXPECT_TRUE(digits.contains(QStringLiteral("0467000000"))) << card->toStdString();
}

TEST_F(EndToEnd, QuittingWhileTheServiceStallsEndsCleanly) {
    ASSERT_TRUE(start_configured_app());
    standin_->set_failure("/create-ticket", "stall", 120000);

    e2e::MainRoad road(desktop_, app_->pid());
    ASSERT_TRUE(send_request(road));
    ASSERT_TRUE(road.wait_card(QStringLiteral("Envoi"), 30000)) << road.last_error();

    ASSERT_TRUE(choose_in_tray_menu(QStringLiteral("Up Return")));
    ASSERT_TRUE(app_->wait_finished(15000)) << "still running while its request stalls";
    EXPECT_FALSE(app_->crashed());
    EXPECT_EQ(app_->exit_code(), 0);
}

TEST_F(EndToEnd, TheLogFileOfATicketRoadKeepsNoSecretAndNothingTheUserTyped) {
    const std::string password = "Sm7p-mot-de-passe-4d1e";
    test::SmtpServer smtp(test::SmtpServer::Options{}.login("agent@marivane.test", password));
    ASSERT_TRUE(smtp.started()) << smtp.error();
    Json seed = e2e_test::demo_seed();
    seed["distributors"][0]["config"]["fallback_smtp"]["port"] = smtp.port();
    seed["distributors"][0]["config"]["fallback_smtp"]["user"] = "agent@marivane.test";
    seed["distributors"][0]["config"]["fallback_smtp"]["password"] = password;
    standin_->set_seed(seed);
    ASSERT_TRUE(start_configured_app());

    // One request that the service takes, then one that goes out by e-mail.
    e2e::MainRoad road(desktop_, app_->pid());
    ASSERT_TRUE(send_request(road));
    ASSERT_TRUE(road.wait_card(e2e::SUCCESS_CARD_TEXT, 40000)) << road.last_error();
    for (const char* path : {"/create-ticket", "/create_ticket.php"})
        standin_->set_failure(path, "500");
    ASSERT_TRUE(send_request(road));
    ASSERT_TRUE(road.wait_card(e2e::EMAIL_CARD_TEXT, 40000)) << road.last_error();
    ASSERT_TRUE(smtp.wait_for_event("data", 5000));
    ASSERT_EQ(smtp.parsed_messages().size(), 1u);
    app_->stop();

    const std::string log = test::read_file(app_->diagnostic_log());
    EXPECT_NE(log.find("[INFO] [Startup] Velorin2 "), std::string::npos) << log;
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    EXPECT_EQ(log.find("L'imprimante du bureau est bloquée"), std::string::npos) << log;
    EXPECT_EQ(log.find("imprimante"), std::string::npos) << log;
}
