// labels: threads
// Ticket window: opening size, button area for 0 to 5 buttons, the description placeholder,
// closing, and the ticket_start banner fetched from the stand-in service.
#include <gtest/gtest.h>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include "core/config_manager.h"
#include "service/api_client.h"
#include "support/find_child.h"
#include "support/log_capture.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "ui/ticket/action_button.h"
#include "ui/ticket/message_banner.h"
#include "ui/ticket/message_dialog.h"
#include "ui/ticket/ticket_window.h"

#include "support/scripted_answers.h"
#include "support/settle.h"

using json_fields::Json;

namespace {

// Keys as the keyboard gives them, to whatever widget has the focus.
void press(int key, const QString& text = QString(), QWidget* target = nullptr) {
    if (!target) target = QApplication::focusWidget();
    ASSERT_TRUE(target) << "no widget has the focus";
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
}
void type(const QString& text) {
    for (const QChar c : text) press(0, QString(c));
}

Json buttons(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back(
            {{"id", 100 + i}, {"label", "Bouton " + std::to_string(i)}, {"is_active", true}});
    return list;
}

class TicketWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { TicketWindow::set_screen_size_for_tests(QSize(1280, 720)); }
    void TearDown() override {
        delete window;
        TicketWindow::set_screen_size_for_tests(std::nullopt);
    }
    TicketWindow* open(const Json& button_list = Json::array()) {
        cfg->set(settings::BUTTONS, button_list);
        window = new TicketWindow(QImage(), "", Services{.config = cfg, .api = api});
        QObject::connect(window, &TicketWindow::closed, [this] { ++closed; });
        test::settle_widgets(30);
        return window;
    }
    QRect in_window(QWidget* w) const { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); }

    test::TempDir tmp;
    std::shared_ptr<ConfigManager> cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    // Nothing listens there; without a distributor no request is made anyway.
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>("http://127.0.0.1:9/api", 2);
    QPointer<TicketWindow> window;
    int closed = 0;
};

// A ticket window of a configured workstation, against the stand-in service.
class TicketWindowService : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(srv.ok());
        cfg->set(settings::DISTRIBUTOR, "marivane-informatique");
        cfg->set(settings::CLIENT_NUMBER, "C1001");
        TicketWindow::set_screen_size_for_tests(QSize(1920, 1080));
    }
    void TearDown() override { TicketWindow::set_screen_size_for_tests(std::nullopt); }

    void add_one_button() {
        cfg->set(settings::BUTTONS,
                 Json::array({{{"id", 12}, {"label", "Problème informatique"}}}));
    }
    TicketWindow* open() {
        return new TicketWindow(QImage(), "", Services{.config = cfg, .api = api});
    }

    test::StandIn srv;
    test::TempDir tmp;
    std::shared_ptr<ConfigManager> cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>(srv.base_url(), 5);
};

}  // namespace

TEST(TicketWindowSize, OpeningSizeRule) {
    struct Case {
        QSize screen, computed;
    };
    const std::vector<Case> cases = {
        {{1280, 720}, {620, 590}}, {{1920, 1080}, {620, 600}}, {{640, 480}, {560, 500}},
        {{700, 650}, {595, 533}},  {{3840, 2160}, {620, 600}},
    };
    for (const Case& c : cases) EXPECT_EQ(TicketWindow::initial_size(c.screen), c.computed);
    // After the first banner: 28 px taller, capped by 90 % / 88 % of the screen.
    EXPECT_EQ(TicketWindow::grown_size({620, 590}, {1280, 720}), QSize(620, 618));
    EXPECT_EQ(TicketWindow::grown_size({620, 600}, {1920, 1080}), QSize(620, 628));
    EXPECT_EQ(TicketWindow::grown_size({1200, 620}, {1280, 720}), QSize(1152, 633));
    EXPECT_EQ(TicketWindow::grown_size({400, 400}, {1280, 720}), QSize(520, 520));
}

TEST_F(TicketWindowTest, OpensCentredAtTheComputedSize) {
    struct Case {
        QSize screen, shown, minimum;
    };
    // A screen lower than the 520 px minimum and a title bar (480 px, or 720 px at 150 %): the
    // window takes the height there is and its content scrolls.
    const std::vector<Case> cases = {{{1280, 720}, {620, 590}, {520, 520}},
                                     {{1920, 1080}, {620, 600}, {520, 520}},
                                     {{640, 480}, {560, 448}, {520, 448}}};
    for (const auto& [screen, shown, minimum] : cases) {
        TicketWindow::set_screen_size_for_tests(screen);
        open(buttons(1));
        EXPECT_EQ(window->size(), shown) << screen.width();
        const QSize computed = TicketWindow::initial_size(screen);
        if (computed.height() + 32 <= screen.height()) {
            // Centred for the computed size, before the minimum size applied.
            EXPECT_EQ(window->pos(), QPoint((screen.width() - computed.width()) / 2,
                                            (screen.height() - computed.height()) / 2));
        } else {
            EXPECT_EQ(window->x(), (screen.width() - computed.width()) / 2);
            EXPECT_GE(window->y(), 0);
            EXPECT_LE(window->y() + window->height(), screen.height());
        }
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Velorin2"));
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(window->minimumSize(), minimum);
        delete window;
    }
}

TEST_F(TicketWindowTest, NoButtonShowsTheNoticeAndCancelOnly) {
    open();
    EXPECT_TRUE(window->action_buttons().empty());
    ASSERT_NE(test::child<QLabel>(window, "noButtonNotice"), nullptr);
    EXPECT_TRUE(test::child<QLabel>(window, "noButtonNotice")->isVisible());
    EXPECT_EQ(test::child<QLabel>(window, "noButtonNotice")->text(),
              QStringLiteral("Aucun bouton actif dans la configuration."));
    EXPECT_TRUE(window->cancel_button()->isVisible());
    EXPECT_GT(in_window(window->cancel_button()).top(),
              in_window(test::child<QLabel>(window, "noButtonNotice")).bottom());
}

// A configuration with 20,000 buttons: the window builds the first MAX_BUTTONS, says so on the
// console, and comes up as any other.
TEST_F(TicketWindowTest, HugeButtonListIsBoundedAndSaidInTheLog) {
    Json list = Json::array();
    for (int i = 0; i < 20000; ++i)
        list.push_back({{"id", i}, {"label", "B" + std::to_string(i)}, {"color", "#2563eb"}});
    test::LogCapture log;
    open(list);
    const std::string out = log.text();
    ASSERT_EQ(window->action_buttons().size(), static_cast<std::size_t>(TicketWindow::MAX_BUTTONS));
    EXPECT_EQ(window->action_buttons().front()->text(), QStringLiteral("B0"));
    EXPECT_EQ(static_cast<ActionButton*>(window->action_buttons().back())->full_label(),
              QStringLiteral("B%1").arg(TicketWindow::MAX_BUTTONS - 1));
    EXPECT_NE(out.find("[Buttons] 20000 boutons actifs : seuls les 100 premiers sont affichés."),
              std::string::npos)
        << out;
    EXPECT_TRUE(window->isVisible());
}

TEST_F(TicketWindowTest, ButtonPositionsForOneToFive) {
    // Expected (row, column) per button; column -1 means the stacked layout.
    const std::vector<std::vector<std::pair<int, int>>> layouts = {
        {{0, -1}},
        {{0, -1}, {1, -1}},
        {{0, 0}, {0, 1}, {1, 1}},
        {{0, 0}, {0, 1}, {1, 0}, {1, 1}},
        {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 1}},
    };
    for (std::size_t n = 1; n <= layouts.size(); ++n) {
        Json list = buttons(static_cast<int>(n));
        list.push_back({{"label", "Inactif"}, {"is_active", false}});
        open(list);
        const auto& created = window->action_buttons();
        ASSERT_EQ(created.size(), n);
        const int area = test::child<QScrollArea>(window, "buttonArea")->width();
        const QRect cancel = in_window(window->cancel_button());
        EXPECT_EQ(cancel.width(), area - 44 - 240);
        std::vector<QRect> rects;
        for (QPushButton* b : created) rects.push_back(in_window(b));
        for (std::size_t i = 0; i < n; ++i) {
            const auto [row, col] = layouts[n - 1][i];
            const QRect& r = rects[i];
            EXPECT_EQ(r.height(), 52);
            EXPECT_EQ(created[i]->text(), QString::fromStdString("Bouton " + std::to_string(i)));
            if (col < 0) {  // stacked: same column, 120 px in from the area's inner edges
                EXPECT_EQ(r.width(), area - 44 - 240) << n;
                EXPECT_EQ(r.left(), 22 + 120);
                if (i > 0) {
                    EXPECT_EQ(r.top(), rects[i - 1].bottom() + 1 + 8);
                }
            } else {  // grid: two equal columns
                const int cell = (area - 44 - 2 * 6 - 12) / 2;
                EXPECT_NEAR(r.width(), cell, 1) << n;
                if (col == 0) {
                    EXPECT_EQ(r.left(), 22 + 6) << n << " " << i;
                }
                if (col == 1) {
                    EXPECT_NEAR(r.right(), area - 22 - 6 - 1, 1) << n << " " << i;
                }
                EXPECT_EQ(r.top(), rects[0].top() + row * (52 + 12)) << n << " " << i;
            }
            EXPECT_LT(r.bottom(), cancel.top());
        }
        EXPECT_EQ(cancel.top(),
                  rects.back().bottom() + 1 + 10 + (layouts[n - 1][0].second < 0 ? 0 : 6));
        delete window;
    }
}

TEST_F(TicketWindowTest, OpensWithTheFocusInTheDescriptionUnderItsPlaceholder) {
    open(buttons(1));
    window->activateWindow();
    test::settle_widgets(30);
    QPlainTextEdit* desc = test::child<QPlainTextEdit>(window, "description");
    // The hint is drawn by the box and stays while it has the focus, until the user types.
    EXPECT_EQ(QApplication::focusWidget(), desc);
    EXPECT_EQ(desc->placeholderText(), QString::fromUtf8(TicketWindow::PLACEHOLDER));
    EXPECT_EQ(desc->toPlainText(), QString());
    EXPECT_EQ(window->get_description(), "");
    type(QStringLiteral("Écran noir"));
    EXPECT_EQ(window->get_description(), "Écran noir");

    test::child<QLineEdit>(window, "firstName")->setFocus(Qt::TabFocusReason);
    test::settle_widgets(30);
    EXPECT_EQ(window->get_description(), "Écran noir");  // kept on focus out
    desc->setPlainText(QStringLiteral("  Décrivez votre problème ici...\n"));
    EXPECT_EQ(window->get_description(), "");  // typed identical to the placeholder: empty
    desc->setPlainText(QStringLiteral("  L'imprimante ne répond plus \n"));
    EXPECT_EQ(window->get_description(), "L'imprimante ne répond plus");

    EXPECT_EQ(test::child<QLineEdit>(window, "firstName")->placeholderText(),
              QStringLiteral("Votre prénom"));
    EXPECT_EQ(window->get_first_name(), "");
    test::child<QLineEdit>(window, "firstName")->setText(QStringLiteral(" Léa "));
    EXPECT_EQ(window->get_first_name(), "Léa");
}

TEST_F(TicketWindowTest, CancelAndFrameCloseRunOnCloseOnceAndDestroy) {
    open(buttons(2));
    window->cancel_button()->click();
    window->close_window();
    test::settle_widgets(30);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(window.isNull());

    open(buttons(2));
    window->close();
    test::settle_widgets(30);
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(window.isNull());
}

TEST_F(TicketWindowTest, StatusLineWrapsWithoutWideningTheWindow) {
    open(buttons(1));
    const int width = window->width();
    window->set_status(QString(40, QLatin1Char('x')) + QString(30, QLatin1Char(' ')) +
                       QStringLiteral("mot ").repeated(60) + QStringLiteral("\nligne 2"));
    test::settle_widgets(30);
    EXPECT_EQ(window->width(), width);
    QLabel* status = test::child<QLabel>(window, "status");
    EXPECT_TRUE(status->wordWrap());
    EXPECT_LE(status->width(), width - 44);
    // Every line of it is there to read: several lines high, inside the window.
    EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    EXPECT_GT(status->height(), 3 * status->fontMetrics().height());
    EXPECT_LE(in_window(status).bottom(),
              in_window(test::child<QScrollArea>(window, "buttonArea")).top());
}

TEST_F(TicketWindowTest, BannerGrowsTheWindowOnce) {
    open(buttons(3));
    ASSERT_EQ(window->size(), QSize(620, 590));
    EXPECT_FALSE(test::child<QFrame>(window, "messageBox")->isVisible());
    window->show_banner(records::parse_distributor_message(
        {{"title", "Un"}, {"severity", "warning"}, {"content", "Texte"}}));
    test::settle_widgets(30);
    EXPECT_TRUE(test::child<QFrame>(window, "messageBox")->isVisible());
    EXPECT_EQ(window->size(), QSize(620, 618));
    EXPECT_EQ(window->pos(), QPoint((1280 - 620) / 2, (720 - 618) / 2));
    EXPECT_EQ(test::child<QFrame>(window, "messageBox")->width(),
              test::child<QPlainTextEdit>(window, "description")->width());
    window->show_banner(records::parse_distributor_message({{"title", "Deux"}}));
    test::settle_widgets(30);
    EXPECT_EQ(window->size(), QSize(620, 618));
    auto banners = test::child<QFrame>(window, "messageBox")->findChildren<MessageBanner*>();
    ASSERT_FALSE(banners.empty());
    EXPECT_EQ(test::child<QLabel>(banners.back(), "bannerTitle")->text(), QStringLiteral("Deux"));
}

TEST_F(TicketWindowService, TicketStartBannerArrivesFromTheService) {
    QPointer<TicketWindow> window = open();
    ASSERT_TRUE(test::wait_until([&] { return window->banner_shown(); }));
    auto banners = test::child<QFrame>(window, "messageBox")->findChildren<MessageBanner*>();
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(test::child<QLabel>(banners[0], "bannerTitle")->text(),
              QStringLiteral("Maintenance prévue"));
    EXPECT_EQ(window->size(), QSize(620, 628));

    // A window closed before the answer comes: the late result is dropped quietly.
    srv.set_failure("/messages", "stall", 400);
    QPointer<TicketWindow> quick = open();
    delete quick;
    test::settle_widgets(700);
    delete window;
}

TEST_F(TicketWindowService, ClickRunsTheMessageCascadeBeforeSubmitting) {
    add_one_button();
    QPointer<TicketWindow> window = open();
    test::settle_widgets(30);

    // The forced information message is shown; closing it blocks: the form stays as it was.
    // The busy cursor is for the fetch only: the dialog waits for the user with the usual one.
    bool busy_at_dialog = true;
    auto refused = std::make_unique<test::ScriptedAnswers>([&](const Question::Asked&) {
        busy_at_dialog = QGuiApplication::overrideCursor() != nullptr;
        return false;
    });
    window->action_buttons().front()->click();
    ASSERT_TRUE(test::wait_until([&] { return !window->action_pending(); }));
    test::settle_widgets(30);
    EXPECT_EQ(refused->titles(), std::vector<std::string>{"Information"});
    EXPECT_FALSE(busy_at_dialog);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(test::child<QLabel>(window, "status")->text().isEmpty());
    EXPECT_TRUE(window->action_buttons().front()->isEnabled());

    // Going on reaches the form checks: an empty description is refused in the status line.
    refused.reset();
    test::ScriptedAnswers accepted([](const Question::Asked&) { return true; });
    window->action_buttons().front()->click();
    EXPECT_TRUE(
        test::wait_until([&] { return !test::child<QLabel>(window, "status")->text().isEmpty(); }));
    delete window;
}

// The service takes its time over the messages before an action: the click returns at once,
// the GUI thread keeps running, a second click does nothing, and the action goes on when the
// answer comes.
TEST_F(TicketWindowService, WindowStaysResponsiveWhileTheMessagesStall) {
    add_one_button();
    QPointer<TicketWindow> window = open();
    test::settle_widgets(30);
    srv.set_failure("/messages", "stall", 1500);
    test::ScriptedAnswers accepted([](const Question::Asked&) { return true; });
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);

    QPushButton* button = window->action_buttons().front();
    button->click();
    EXPECT_TRUE(window->action_pending()) << "the lookup is still on its way";
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr) << "a busy cursor while it is fetched";
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
    EXPECT_TRUE(test::child<QLabel>(window, "status")->text().isEmpty());
    button->click();  // ignored while the first is in flight
    ASSERT_TRUE(test::wait_until(
        [&] { return !test::child<QLabel>(window, "status")->text().isEmpty(); }, 10000));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_GT(ticks, 10) << "the GUI thread kept running during the lookup";
    EXPECT_EQ(test::child<QLabel>(window, "status")->text(),
              QStringLiteral("⚠  Veuillez décrire le problème."));
    int lookups = 0;
    for (const Json& r : srv.received("/messages"))
        if (r["body"]["context"] == "button_click") ++lookups;
    EXPECT_EQ(lookups, 1);
    EXPECT_FALSE(window->action_pending());

    // Closed while the lookup runs: the cursor comes back with the window's end.
    button = window->action_buttons().front();
    button->click();
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    delete window;
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    test::settle_widgets(1700);
}

// The whole road without a mouse: what is typed after the key goes into the description, Tab
// reaches the first name, Tab the action buttons in their grid order, Enter sends.
TEST_F(TicketWindowService, KeyboardOnlyRoadSendsTheTicket) {
    Json list = Json::array();
    for (int i = 0; i < 3; ++i)
        list.push_back({{"id", 12 + i}, {"label", "Bouton " + std::to_string(i)}});
    cfg->set(settings::BUTTONS, list);
    test::ScriptedAnswers accepted([](const Question::Asked&) { return true; });
    QPointer<TicketWindow> window = open();
    window->activateWindow();
    test::settle_widgets(30);
    type(QStringLiteral("Le scanner ne démarre pas"));
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), test::child<QLineEdit>(window, "firstName"));
    type(QStringLiteral("Léa"));
    std::vector<QWidget*> reached;
    for (int i = 0; i < 4; ++i) {
        press(Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget());
    }
    const auto& actions = window->action_buttons();
    EXPECT_EQ(reached,
              (std::vector<QWidget*>{actions[0], actions[1], actions[2], window->cancel_button()}));
    press(Qt::Key_Backtab);
    press(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), actions[1]);
    press(Qt::Key_Return);
    ASSERT_TRUE(
        test::wait_until([&] { return srv.received("/create-ticket").size() == 1; }, 15000));
    const Json body = srv.received("/create-ticket")[0]["body"];
    EXPECT_EQ(body["description"], "Le scanner ne démarre pas");
    EXPECT_EQ(body["firstname"], "Léa");
    EXPECT_EQ(body["button_technical_id"], "13");
    // The success card's OK has the focus: Space closes the window.
    QPointer<QPushButton> ok;
    ASSERT_TRUE(test::wait_until(
        [&] { return window && (ok = window->findChild<QPushButton*>("overlayOk")); }, 15000));
    EXPECT_EQ(window->focusWidget(), ok.data())
        << (window->focusWidget() ? window->focusWidget()->objectName().toStdString() : "none");
    EXPECT_TRUE(ok->accessibleDescription().contains(QStringLiteral("N° ticket créé")));
    press(Qt::Key_Space, QStringLiteral(" "), window->focusWidget());
    EXPECT_TRUE(test::wait_until([&] { return window.isNull(); }));
}

TEST_F(TicketWindowTest, EscapeCancels) {
    open(buttons(2));
    window->activateWindow();
    test::settle_widgets(30);
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);  // on the first action button
    press(Qt::Key_Escape);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(test::wait_until([&] { return window.isNull(); }));
}
