// labels: threads
// Sending and result cards: texts, spinner and progress text, close countdown, check animation,
// no-Internet card; and the whole submission flow inside a real ticket window against the
// stand-in service. VELORIN2_SHOT_DIR set: every card is also saved as a PNG to look at.
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/config_manager.h"
#include "service/api_client.h"
#include "service/ticket_submission.h"
#include "support/find_child.h"
#include "support/settle.h"
#include "support/shots.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "ui/resources.h"
#include "ui/ticket/lottie_success_check.h"
#include "ui/ticket/overlays.h"
#include "ui/ticket/submission_flow.h"
#include "ui/ticket/ticket_window.h"

using json_fields::Json;

namespace {

// A null card gives an empty list, so this can be polled while no card exists. The labels come in
// the order findChildren() returns them, which lets the tests compare a whole card with one list.
QStringList texts(QWidget* card) {
    QStringList out;
    if (!card) return out;
    for (QLabel* l : card->findChildren<QLabel*>())
        if (!l->text().isEmpty() && l->isVisibleTo(card)) out << l->text();
    return out;
}

// The real pictures and animation; tests about missing ones point the resource folder to an empty
// directory instead.
const QString APP_DIR = QStringLiteral(VELORIN2_SOURCE_DIR "/app/resources");

// A stand-alone window with an overlay container, as the ticket window has.
class Cards : public ::testing::Test {
  protected:
    void SetUp() override {
        set_resource_dir_for_tests(APP_DIR);
        // A fixed size, so that the geometry of the overlay can be compared with the window.
        window.resize(620, 600);
        // The container and the overlays have the window as parent and are deleted with it; the
        // raw pointers below own nothing.
        container = new QFrame(&window);
        container->setStyleSheet(QStringLiteral("background: #f8fafc;"));
        container->hide();
        overlays = new TicketOverlays(container, &window);
        // Only counts the requests to close. The window stays open, so a test can tell one request
        // from two.
        QObject::connect(overlays, &TicketOverlays::close_requested, [this] { ++closed; });
        window.show();
    }
    // The resource folder is a process-wide setting, so it is put back for the tests that follow.
    void TearDown() override { set_resource_dir_for_tests(QString()); }

    QWidget window;
    QFrame* container = nullptr;
    TicketOverlays* overlays = nullptr;
    int closed = 0;
};

}  // namespace

TEST_F(Cards, SendingCardAnimatesTextAndSpinner) {
    overlays->show_sending();
    // Long enough for the layout to settle, yet shorter than one tick of the sending timer: the
    // count below has to be still one.
    test::run_events_for(30);
    ASSERT_TRUE(container->isVisible());
    EXPECT_EQ(container->geometry(), window.rect());
    EXPECT_EQ(texts(overlays->card()),
              (QStringList{QStringLiteral("Envoi de votre demande"),
                           QStringLiteral("Connexion au serveur et transmission des données…"),
                           QStringLiteral("Envoi en cours."),
                           QStringLiteral("Vous pouvez laisser cette fenêtre ouverte.")}));
    EXPECT_EQ(overlays->spinner_label()->size(), QSize(100, 100));
    test::save_shot(&window, QStringLiteral("sending_tick1"));
    // With the timer stopped, the ticks made by hand below are the only ones.
    overlays->stop_sending();
    // The first tick ran at once.
    ASSERT_EQ(overlays->tick_count(), 1);
    // One tick turns the first arc forward by 6.2 degrees and the second back by 4.4: 360 − 4.4 =
    // 355.6. The second value comes out of a subtraction, hence the tolerance.
    EXPECT_DOUBLE_EQ(overlays->main_angle(), 6.2);
    EXPECT_NEAR(overlays->second_angle(), 355.6, 1e-9);
    // The dots change every seven ticks: one up to tick 6, two from 7 to 13, three from 14, and
    // one again at 21. The rows sit on both sides of the changes.
    const std::vector<std::pair<int, QString>> steps = {
        {6, QStringLiteral("Envoi en cours.")},   {7, QStringLiteral("Envoi en cours..")},
        {13, QStringLiteral("Envoi en cours..")}, {14, QStringLiteral("Envoi en cours...")},
        {21, QStringLiteral("Envoi en cours.")},
    };
    for (const auto& [tick, text] : steps) {
        while (overlays->tick_count() < tick) overlays->sending_tick();
        // Stopped after the manual ticks, so the timer cannot add one between the check and the
        // picture.
        overlays->stop_sending();
        EXPECT_EQ(overlays->progress_label()->text(), text) << tick;
        if (tick == 14) test::save_shot(&window, QStringLiteral("sending_tick14"));
    }
    // The angle stays within one turn, 0 included and 360 excluded.
    EXPECT_GE(overlays->main_angle(), 0);
    EXPECT_LT(overlays->main_angle(), 360);
    overlays->hide();
    test::run_events_for(30);
    EXPECT_FALSE(container->isVisible());
    EXPECT_FALSE(overlays->sending_running());
    // QLabel derives from QFrame, so an empty list means that neither a card nor a label is left
    // in the container.
    EXPECT_TRUE(container->findChildren<QFrame*>().empty());
}

TEST_F(Cards, SendingAgainRestartsFromZero) {
    overlays->show_sending();
    // Together with the tick made on showing this gives ten, where the text has two dots. The
    // values checked below can then only come from a real restart.
    for (int i = 0; i < 9; ++i) overlays->sending_tick();
    overlays->show_sending();
    EXPECT_EQ(overlays->tick_count(), 1);
    EXPECT_DOUBLE_EQ(overlays->main_angle(), 6.2);
    EXPECT_EQ(overlays->progress_label()->text(), QStringLiteral("Envoi en cours."));
    EXPECT_TRUE(overlays->sending_running());
}

// The interval is 1000 divided by the frame rate, rounded, with a floor of 16 ms: 60 gives 16.67,
// so 17, while 80 gives 12.5 and is raised to 16. A missing or zero rate falls back to 33 ms, so
// nothing is divided by zero. The last row gives 1.5 ms, which ends at the floor whichever way it
// is rounded.
TEST(CheckInterval, RoundsAndFloors) {
    EXPECT_EQ(TicketOverlays::check_interval_ms(30.0), 33);
    EXPECT_EQ(TicketOverlays::check_interval_ms(60.0), 17);
    EXPECT_EQ(TicketOverlays::check_interval_ms(80.0), 16);
    EXPECT_EQ(TicketOverlays::check_interval_ms(std::nullopt), 33);
    EXPECT_EQ(TicketOverlays::check_interval_ms(0.0), 33);
    EXPECT_EQ(TicketOverlays::check_interval_ms(8.0), 125);
    EXPECT_EQ(TicketOverlays::check_interval_ms(2000.0 / 3), 16);  // 1.5 ms would round to 2
}

TEST_F(Cards, SuccessCardTextsAndWarning) {
    struct Case {
        // The fourth value says whether the screenshot was attached. When it is false the card
        // gets one more line, with the reason in brackets if the last value is not empty.
        TicketOverlays::Success info;
        QStringList expected;
        // Null when no picture is wanted for this row.
        const char* shot_name;
    };
    const std::vector<Case> cases = {
        {{"55", "Panne imprimante", "votre organisation", true, ""},
         {QStringLiteral("Demande envoyée"),
          QStringLiteral("Votre ticket Panne imprimante\na été créé."),
          QStringLiteral("N° ticket créé : 55"),
          QStringLiteral("L'équipe de votre organisation vous contactera dès que possible.")},
         "success"},
        {{"12", "Demande", "Marivane Informatique", false, ""},
         {QStringLiteral("Demande envoyée"), QStringLiteral("Votre ticket Demande\na été créé."),
          QStringLiteral("N° ticket créé : 12"),
          QStringLiteral("L'équipe de Marivane Informatique vous contactera dès que possible."),
          QStringLiteral("Capture d'écran non jointe.")},
         nullptr},
        {{"12", "Demande", "Marivane Informatique", false, "image trop grande"},
         {QStringLiteral("Demande envoyée"), QStringLiteral("Votre ticket Demande\na été créé."),
          QStringLiteral("N° ticket créé : 12"),
          QStringLiteral("L'équipe de Marivane Informatique vous contactera dès que possible."),
          QStringLiteral("Capture d'écran non jointe. (image trop grande)")},
         "success_warning"},
    };
    for (const auto& c : cases) {
        // The same overlays object is used for each row, so a label left over from the previous
        // card would show up in the comparison.
        overlays->show_success(c.info);
        test::run_events_for(30);
        EXPECT_EQ(texts(overlays->card()), c.expected);
        // Fatal, because the next line uses the label.
        ASSERT_NE(overlays->check_label(), nullptr);
        EXPECT_FALSE(overlays->check_label()->pixmap().isNull()) << "first frame shown at once";
        if (c.shot_name) {
            // Let the check finish drawing before the picture is taken.
            for (int i = 0; i < 70; ++i) overlays->check_step(i);
            test::save_shot(&window, QLatin1String(c.shot_name));
        }
    }
}

TEST_F(Cards, CountdownShrinksFromTheMiddleAndCloses) {
    overlays->show_success({"1", "B", "O", true, ""});
    ASSERT_TRUE(overlays->countdown_running());
    // Stopped before its first tick, so the full 5000 ms are still there and the ticks below are
    // counted exactly.
    overlays->stop_countdown();
    EXPECT_EQ(overlays->remaining_ms(), 5000);
    EXPECT_EQ(overlays->bar_left()->geometry(), QRect(0, 0, 180, 8));
    EXPECT_EQ(overlays->bar_right()->geometry(), QRect(180, 0, 180, 8));
    // Each tick takes 100 ms, so 25 leave 2500 of 5000 ms. Each 180 px half is then 90 px wide:
    // the left one keeps its outer edge at 0, the right one starts at 360 − 90 = 270.
    for (int i = 0; i < 25; ++i) overlays->countdown_tick();
    overlays->stop_countdown();
    EXPECT_EQ(overlays->remaining_ms(), 2500);
    EXPECT_EQ(overlays->bar_left()->geometry(), QRect(0, 0, 90, 8));
    EXPECT_EQ(overlays->bar_right()->geometry(), QRect(270, 0, 90, 8));
    EXPECT_EQ(closed, 0);
    // The fiftieth tick brings the time to zero; the close request must be sent exactly once and
    // the timer stopped.
    for (int i = 0; i < 25; ++i) overlays->countdown_tick();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(overlays->countdown_running());
}

TEST_F(Cards, OkClosesAtOnce) {
    overlays->show_degraded_success("Imprimante");
    test::run_events_for(30);
    auto* ok = overlays->card()->findChild<QPushButton*>(QStringLiteral("overlayOk"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->size(), QSize(120, 36));
    // The click must ask for closing by itself, long before the countdown is over.
    ok->click();
    EXPECT_EQ(closed, 1);
}

TEST_F(Cards, DegradedCardNamesTheRequestTypeWhenThereIsOne) {
    overlays->show_degraded_success("Imprimante");
    test::run_events_for(30);
    const QString lines = QStringLiteral(
        "Le serveur de tickets était indisponible.\nVotre demande a été transmise par e-mail (mode "
        "dégradé).");
    EXPECT_EQ(texts(overlays->card()),
              (QStringList{QStringLiteral("Demande envoyée par e-mail"), lines,
                           QStringLiteral("Type de demande : Imprimante")}));
    for (int i = 0; i < 70; ++i) overlays->check_step(i);
    test::save_shot(&window, QStringLiteral("degraded"));
    // Without a request type the last line is left out altogether, with no empty label in its
    // place; the countdown runs as before.
    overlays->show_degraded_success("");
    test::run_events_for(30);
    EXPECT_EQ(texts(overlays->card()),
              (QStringList{QStringLiteral("Demande envoyée par e-mail"), lines}));
    EXPECT_TRUE(overlays->countdown_running());
}

TEST_F(Cards, CheckAnimationPlaysOnceAndKeepsTheLastFrame) {
    overlays->show_success({"1", "B", "O", true, ""});
    EXPECT_TRUE(overlays->check_running());
    const auto* frames = get_success_check_frames(112);
    ASSERT_NE(frames, nullptr);
    // A step past the last frame must stop the timer and leave the final frame in place, without
    // reading beyond the list.
    overlays->check_step(static_cast<int>(frames->size()) + 5);
    EXPECT_FALSE(overlays->check_running());
    // A pixmap may hold its pixels in another format than the frame, so both are brought to the
    // same one before comparing.
    EXPECT_EQ(overlays->check_label()->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              frames->back().convertToFormat(QImage::Format_RGB32));
}

TEST_F(Cards, MissingAnimationLeavesAnEmptySpace) {
    test::TempDir empty;
    set_resource_dir_for_tests(QString::fromStdString(empty.path().string()));
    // Frames already loaded by an earlier test are kept in memory and would be used even with an
    // empty folder, so they are dropped first.
    reset_success_check_for_tests();
    overlays->show_success({"1", "B", "O", true, ""});
    test::run_events_for(30);
    EXPECT_TRUE(overlays->check_label()->pixmap().isNull());
    EXPECT_FALSE(overlays->check_running());
    // The card itself does not depend on the animation: its texts are there as usual.
    EXPECT_EQ(texts(overlays->card()).front(), QStringLiteral("Demande envoyée"));
    // Dropped again, so that later tests load the real frames instead of reusing this failed
    // attempt.
    reset_success_check_for_tests();
}

TEST_F(Cards, NoInternetCardShowsTheHotline) {
    overlays->show_no_internet("01 23 45 67 89");
    test::run_events_for(30);
    EXPECT_EQ(
        texts(overlays->card()),
        (QStringList{QStringLiteral("Aucune connexion Internet"),
                     QStringLiteral("Pas d'accès à Internet disponible\nVérifiez votre connexion "
                                    "et appelez la hotline."),
                     QStringLiteral("01 23 45 67 89")}));
    // Picture fitted into 150 × 150 and the 36 px phone pictogram.
    QList<QSize> images;
    for (QLabel* l : overlays->card()->findChildren<QLabel*>())
        if (!l->pixmap().isNull()) images << l->pixmap().size();
    EXPECT_TRUE(images.contains(QSize(150, 150)));
    EXPECT_TRUE(images.contains(QSize(36, 36)));
    test::save_shot(&window, QStringLiteral("no_internet"));
    auto* close = overlays->card()->findChild<QPushButton*>(QStringLiteral("overlayClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->size(), QSize(140, 36));
    // This card does not close by itself: the user needs time to read the number and call.
    EXPECT_FALSE(overlays->countdown_running());

    test::TempDir empty;  // no picture: left out without a word
    set_resource_dir_for_tests(QString::fromStdString(empty.path().string()));
    // The text is shown as it is given, even when it is a mere dash.
    overlays->show_no_internet("—");
    test::run_events_for(30);
    EXPECT_TRUE(texts(overlays->card()).contains(QStringLiteral("—")));
    int pictures = 0;
    for (QLabel* l : overlays->card()->findChildren<QLabel*>()) pictures += !l->pixmap().isNull();
    // Only the phone pictogram remains: unlike the large picture, it does not come from the
    // resource folder.
    EXPECT_EQ(pictures, 1);
}

// The picture is only ever scaled down to fit 150 x 150: a small one keeps its size, a tall one
// keeps its proportions.
TEST_F(Cards, NoInternetPictureIsScaledDownNeverUp) {
    // Each pair gives the size of the file and the size shown. 300 × 100 is halved to 150 × 50 and
    // 60 × 600 is quartered to 15 × 150. For 160 × 20 the height comes to 18.75 and is cut to 18,
    // not rounded to 19.
    const std::vector<std::pair<QSize, QSize>> cases = {{{40, 30}, {40, 30}},
                                                        {{150, 150}, {150, 150}},
                                                        {{300, 100}, {150, 50}},
                                                        {{60, 600}, {15, 150}},
                                                        {{160, 20}, {150, 18}}};
    for (const auto& [size, shown] : cases) {
        // Names the size in each failure message, since the rows share the same checks.
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        test::TempDir dir;
        QImage picture(size, QImage::Format_ARGB32);
        picture.fill(QColor(QStringLiteral("#ea580c")));
        // The card finds its picture in the resource folder under this name, so a folder with this
        // single file is enough.
        ASSERT_TRUE(picture.save(QString::fromStdString((dir / "noconnection.png").string())));
        set_resource_dir_for_tests(QString::fromStdString(dir.path().string()));
        overlays->show_no_internet("01");
        test::run_events_for(20);
        QList<QSize> images;
        for (QLabel* l : overlays->card()->findChildren<QLabel*>())
            if (!l->pixmap().isNull()) images << l->pixmap().size();
        // The pictogram is in the list as well, so the size is searched for instead of compared
        // with the first entry.
        EXPECT_TRUE(images.contains(shown)) << images.size();
    }
}

// --- The whole flow inside a ticket window ---

namespace {

class WindowFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        // When this fails the body of the test is skipped but TearDown still runs; the window
        // pointer is null then, and deleting it does nothing.
        ASSERT_TRUE(srv.ok());
        set_resource_dir_for_tests(APP_DIR);
        TicketWindow::set_screen_size_for_tests(QSize(1280, 720));
        // The second button has an action type that the submission does not support, which gives a
        // failure that needs no server at all.
        cfg->set(
            "buttons",
            Json::array(
                {{{"id", 101}, {"label", "Panne"}, {"is_active", true}},
                 {{"id", 102}, {"label", "Autre"}, {"action_type", "foo"}, {"is_active", true}}}));
        cfg->set(settings::DISTRIBUTOR_NAME, "Marivane Informatique");
        cfg->set(settings::HOTLINE_OFFLINE, {{"phone", "01 23 45 67 89"}});
        // A host without any recipient: the degraded mode is set up but cannot be used, so a
        // failure ends in an error rather than in a mail.
        cfg->set(settings::FALLBACK_SMTP, {{"host", "127.0.0.1"}});
        submission::set_connectivity_probe([this] { return online; });
        // The capture is empty on purpose; the success test expects the card to report it as not
        // attached.
        window = new TicketWindow(QImage(), "", Services{.config = cfg, .api = api});
        QObject::connect(window, &TicketWindow::closed, [this] { ++closed; });
        test::run_events_for(30);
    }
    void TearDown() override {
        // The window goes first, while the hooks it may use are still set. The pointer is already
        // null when a test has closed the window.
        delete window;
        submission::set_connectivity_probe({});
        TicketWindow::set_screen_size_for_tests(std::nullopt);
        set_resource_dir_for_tests(QString());
    }
    void fill(const QString& desc, const QString& name) {
        test::child<QPlainTextEdit>(window, "description")->setFocus();
        test::child<QPlainTextEdit>(window, "description")->setPlainText(desc);
        test::child<QLineEdit>(window, "firstName")->setText(name);
    }
    // True only when the action buttons and the cancel button are all enabled. They are disabled
    // during a sending, so the tests also use this to see that a failed one has given the form
    // back.
    bool controls_enabled() const {
        for (QPushButton* b : window->action_buttons())
            if (!b->isEnabled()) return false;
        return window->cancel_button()->isEnabled();
    }
    records::ActionButton button(int i) const { return window->get_buttons()[i]; }

    test::StandIn srv;
    test::TempDir tmp;
    std::shared_ptr<ConfigManager> cfg = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>(srv.base_url(), 5);
    QPointer<TicketWindow> window;
    bool online = true;
    int closed = 0;
};

}  // namespace

// The description is checked before the first name and the first problem ends the submission: one
// message at a time, no card, no locked button and nothing sent.
TEST_F(WindowFlow, FormChecksComeOneAtATime) {
    window->submit(button(0));
    EXPECT_EQ(test::child<QLabel>(window, "status")->text(),
              QStringLiteral("⚠  Veuillez décrire le problème."));
    fill(QStringLiteral("Écran noir"), QString());
    window->submit(button(0));
    EXPECT_EQ(test::child<QLabel>(window, "status")->text(),
              QStringLiteral("⚠  Veuillez indiquer votre prénom."));
    EXPECT_FALSE(test::child<QFrame>(window, "overlay")->isVisible());
    EXPECT_TRUE(controls_enabled());
    EXPECT_TRUE(srv.received("/create-ticket").empty());
}

TEST_F(WindowFlow, SuccessShowsTheTicketAndClosesByItself) {
    // The spaces around the name are deliberate: the service must receive it trimmed.
    fill(QStringLiteral("Écran noir"), QStringLiteral(" Zoé "));
    window->submit(button(0));
    // Checked right after submit() returns: the card is already up and the form locked while the
    // request runs in the background.
    EXPECT_TRUE(test::child<QFrame>(window, "overlay")->isVisible());
    EXPECT_FALSE(controls_enabled());
    EXPECT_EQ(test::child<QLabel>(window, "status")->text(), QString());
    ASSERT_TRUE(test::wait_until(
        [&] {
            return texts(window->submission()->overlays()->card())
                .contains(QStringLiteral("Demande envoyée"));
        },
        15000));
    const QStringList shown = texts(window->submission()->overlays()->card());
    EXPECT_TRUE(shown.contains(QStringLiteral("Votre ticket Panne\na été créé.")));
    EXPECT_TRUE(shown.contains(
        QStringLiteral("L'équipe de Marivane Informatique vous contactera dès que possible.")));
    // The service could not store an empty capture: the card says so.
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QString& s) {
        // Only the start is compared, because a reason in brackets may follow.
        return s.startsWith(QStringLiteral("Capture d'écran non jointe."));
    }));
    const Json got = srv.received("/create-ticket");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QString& s) {
        // The prefix is 17 characters long, so a longer text means that a ticket number really
        // follows it.
        return s.startsWith(QStringLiteral("N° ticket créé : ")) && s.size() > 17;
    }));
    EXPECT_EQ(got[0]["body"]["firstname"], "Zoé");
    // 5 s later the window closes itself.
    ASSERT_TRUE(test::wait_until([&] { return closed == 1; }, 8000));
}

TEST_F(WindowFlow, ErrorGivesTheFormBackAndASecondClickStartsAFreshCard) {
    fill(QStringLiteral("Écran noir"), QStringLiteral("Zoé"));
    window->submit(button(1));  // action_type "foo", SMTP host but no recipient
    // The buttons coming back is the sign that the submission has ended in an error.
    ASSERT_TRUE(test::wait_until([&] { return controls_enabled(); }, 15000));
    const QString status = test::child<QLabel>(window, "status")->text();
    EXPECT_TRUE(
        status.startsWith(QStringLiteral("❌  Erreur : action_type non supporté: foo\n\n"
                                         "Le mode dégradé n’est pas utilisable : renseignez "
                                         "l’e-mail de secours du bouton")))
        << status.toStdString();
    EXPECT_FALSE(test::child<QFrame>(window, "overlay")->isVisible());
    // The text typed by the user must survive the error, so that it can be sent again without
    // retyping.
    EXPECT_EQ(window->get_description(), "Écran noir");
    test::run_events_for(100);
    test::save_shot(window, QStringLiteral("error"));

    online = false;
    // The stall keeps the second sending in progress while the card is looked at.
    srv.set_failure("/create-ticket", "stall", 1500);
    window->submit(button(0));
    // A count of one shows that the card starts afresh instead of going on from the first sending,
    // and the old error text must be gone too.
    EXPECT_EQ(window->submission()->overlays()->tick_count(), 1);
    EXPECT_EQ(window->submission()->overlays()->progress_label()->text(),
              QStringLiteral("Envoi en cours."));
    EXPECT_TRUE(test::child<QLabel>(window, "status")->text().isEmpty());
    // Far less than the stall, so the test ends with the request still running and TearDown
    // deletes the window under it.
    test::run_events_for(400);
    test::save_shot(window, QStringLiteral("sending_window"));
}

TEST_F(WindowFlow, NoNetworkShowsTheHotlineAndKeepsButtonsDisabled) {
    online = false;
    // Both ticket paths have to fail, otherwise the second one could still create the ticket and
    // show the success card.
    srv.set_failure("/create-ticket", "500");
    srv.set_failure("/create_ticket.php", "500");
    fill(QStringLiteral("Écran noir"), QStringLiteral("Zoé"));
    window->submit(button(0));
    ASSERT_TRUE(test::wait_until(
        [&] {
            return texts(window->submission()->overlays()->card())
                .contains(QStringLiteral("01 23 45 67 89"));
        },
        15000));
    // Unlike after an error, the form is not given back: the card stays over it, and the window
    // does not close by itself either.
    EXPECT_FALSE(controls_enabled());
    EXPECT_EQ(closed, 0);
}

TEST_F(WindowFlow, ClosingWhileSendingDropsTheOutcome) {
    srv.set_failure("/create-ticket", "stall", 800);
    fill(QStringLiteral("Écran noir"), QStringLiteral("Zoé"));
    window->submit(button(0));
    window->close();
    // Lets the event loop finish closing; the null pointer then proves that the window deleted
    // itself while the request was still stalled.
    test::run_events_for(50);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(closed, 1);
    // The worker still completes the request; its outcome has nowhere to go.
    ASSERT_TRUE(
        test::wait_until([&] { return srv.received("/create-ticket").size() == 1u; }, 15000));
    // Leaves time for a late outcome to arrive, so that a delivery to the deleted window would
    // show up within this test.
    test::run_events_for(200);
}
