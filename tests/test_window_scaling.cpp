// Every window at 100, 125, 150 and 200 % on a 1280 x 720 and a 1920 x 1080 screen: it stays
// inside the screen's available area, no two controls overlap, no text is cut, and every button
// and text can be brought into view (directly or by scrolling). The scale factor is read once,
// when the application starts, so each row of the table runs this executable again with
// QT_SCALE_FACTOR and an offscreen screen of that size. With VELORIN2_SHOT_DIR set, every window
// is also saved as a PNG (one folder per row) to look at.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <cmath>
#include <cstdlib>

#include "core/config_manager.h"
#include "core/records.h"
#include "core/settings.h"
#include "service/api_client.h"
#include "support/find_child.h"
#include "support/layout_checks.h"
#include "support/settle.h"
#include "support/shots.h"
#include "support/temp_dir.h"
#include "ui/resources.h"
#include "ui/settings/about_tab.h"
#include "ui/settings/settings_window.h"
#include "ui/setup/first_launch_window.h"
#include "ui/setup/migration_progress_window.h"
#include "ui/ticket/message_dialog.h"
#include "ui/ticket/overlays.h"
#include "ui/ticket/submission_flow.h"
#include "ui/ticket/ticket_window.h"

using json_fields::Json;

namespace {

// The row a child process checks, "1280x720@1.5"; unset in the parent.
constexpr const char* ROW_VARIABLE = "VELORIN2_SCALING_ROW";

// One line of the test table. The screen size is in physical pixels and the factor divides it:
// 1280 x 720 at 2.0 leaves a window 640 x 360 points to fit in.
struct Row {
    QSize screen;
    double factor;
    // The name is also the key that run_row passes to the child and row_named looks up, so two
    // rows must not share one. A whole factor prints without decimals: 2.0 on the small screen
    // gives "1280x720@2".
    QString name() const {
        return QStringLiteral("%1x%2@%3").arg(screen.width()).arg(screen.height()).arg(factor);
    }
};

const std::vector<Row> ROWS = {
    {{1280, 720}, 1.0},  {{1280, 720}, 1.25},  {{1280, 720}, 1.5},  {{1280, 720}, 2.0},
    {{1920, 1080}, 1.0}, {{1920, 1080}, 1.25}, {{1920, 1080}, 1.5}, {{1920, 1080}, 2.0},
};

// Wrapped without arguments so that expect_usable can also hand it to expect_reachable as a
// callback.
void settle() {
    test::settle_widgets(30);
}

// The row's name goes in front of the picture's name, so the same window taken in different rows
// does not end up under one name.
void shot(QWidget* w, const QString& name) {
    const char* row = std::getenv(ROW_VARIABLE);
    test::save_shot(w, QStringLiteral("%1_%2").arg(QString::fromLocal8Bit(row), name));
}

// What the user reads or presses in `root`, `root` included when it is one of them.
std::vector<QWidget*> readable_and_pressable(QWidget* root) {
    std::vector<QWidget*> out = test::leaves(root);
    // QAbstractButton is the base of push buttons, tool buttons and check boxes, so one cast
    // covers them all.
    if (qobject_cast<QAbstractButton*>(root) || qobject_cast<QLabel*>(root)) out.push_back(root);
    return out;
}

// The checks every window gets, `part` being what must be reachable (the window by default).
void expect_usable(QWidget* window, const std::string& at, QWidget* part = nullptr) {
    // Pending layout work has to finish first, otherwise the geometry read below could be an
    // intermediate one.
    settle();
    const QRect room = window->screen()->availableGeometry();
    // geometry() leaves out the window frame, which is why the height is checked again below with
    // 32 points set aside. On a 640 x 360 point screen that is fully available, the window may be
    // at most 328 high.
    EXPECT_TRUE(room.contains(window->geometry()))
        << at << ": window " << test::geometry_of(window->geometry()) << " outside the screen "
        << test::geometry_of(room);
    // Room is left above it for the title bar.
    EXPECT_LE(window->height(), room.height() - 32) << at;
    EXPECT_GE(window->y(), room.y()) << at;
    // Overlap and cut text are looked for in the part alone, but reachability is still judged from
    // the whole window, as the scrolling may happen outside the part.
    QWidget* checked = part ? part : window;
    test::expect_no_overlap(checked, at);
    test::expect_texts_whole(checked, at);
    test::expect_reachable(window, readable_and_pressable(checked), at, settle);
}

// --- the ticket window and its cards ------------------------------------------------------------

Json ticket_buttons(int n, bool long_texts) {
    const char* colours[] = {"#ea580c", "#1e3a5f", "#16a34a", "#7f1d1d"};
    // Created as an explicit array so that n = 0 stores an empty list and not a JSON null.
    Json list = Json::array();
    for (int i = 0; i < n; ++i) {
        // Ids start at 100 and colours repeat after four: button 5 (i = 4) has id 104 and the
        // first colour again.
        Json b = {{"id", 100 + i},
                  {"is_active", true},
                  {"color", colours[i % 4]},
                  {"icon_type", "fontawesome"},
                  {"icon_value", "fa-phone"}};
        b["label"] = long_texts ? "Signalement d'un incident sur le serveur de fichiers du cabinet"
                                : "Action " + std::to_string(i + 1);
        list.push_back(b);
    }
    return list;
}

// Shared by the ticket window, the cards and the message dialogs. The dialogs work on a copy, in
// which they replace the title and add a display mode.
const Json LONG_BANNER = {
    {"severity", "critical"},
    {"title", "Incident en cours sur la messagerie hébergée de votre distributeur"},
    {"content",
     "Depuis ce matin 8 h 40, l'envoi et la réception des e-mails sont perturbés pour une partie "
     "des clients. Nos équipes travaillent avec l'hébergeur pour rétablir le service au plus "
     "vite. Pour toute autre urgence, appelez la hotline au 04 00 00 00 00."},
    {"link_url", "https://status.example.invalid/incident"},
    {"link_label", "Suivre l'incident en direct"}};

const char* const LONG_HINT =
    "Erreur réseau ou serveur.\n\nLe mode dégradé n’est pas utilisable : renseignez l’e-mail de "
    "secours du bouton (admin → onglet Boutons, champ prévu pour le mode dégradé) et le SMTP mode "
    "dégradé de l’organisation (admin → Configuration, bloc e-mail dégradé).";

// The name ends up in both the failure messages and the picture's file name, so it should stay
// usable as a file name.
struct TicketCase {
    const char* name;
    int buttons;
    bool long_texts;  // long captions, a long banner and the error line
};

void check_ticket_window(const std::filesystem::path& dir) {
    auto cfg = std::make_shared<ConfigManager>(dir / "Velorin2");
    // The address is on the local machine, so the windows under test do not depend on a remote
    // server.
    auto api = std::make_shared<ApiClient>("http://127.0.0.1:9/api", 2);
    for (const TicketCase c : {TicketCase{"0_short", 0, false}, TicketCase{"5_short", 5, false},
                               TicketCase{"11_long", 11, true}}) {
        // The buttons are stored before the window is built, so it starts with the list of its own
        // case. The same config object serves every case and each pass overwrites the list.
        cfg->set(settings::BUTTONS, ticket_buttons(c.buttons, c.long_texts));
        QPointer<TicketWindow> window =
            new TicketWindow(QImage(), "", Services{.config = cfg, .api = api});
        settle();
        if (c.long_texts) {
            window->show_banner(records::parse_distributor_message(LONG_BANNER));
            window->submission()->error(LONG_HINT);
        }
        // The banner and the error line change the layout after the first settling, so it has to
        // settle again before the picture and the checks.
        settle();
        const std::string at = std::string("ticket ") + c.name;
        shot(window, QStringLiteral("ticket_%1").arg(QLatin1String(c.name)));
        expect_usable(window, at);
        delete window;
    }

    // The cards, over the window with the most content.
    cfg->set(settings::BUTTONS, ticket_buttons(11, true));
    // Pairs a name with the call that brings up the card, so the loop below can treat every card
    // alike.
    struct Card {
        const char* name;
        std::function<void(TicketOverlays*)> show;
    };
    const std::vector<Card> cards = {
        {"success",
         [](TicketOverlays* o) {
             o->show_success({"4521", "Signalement d'un incident sur le serveur de fichiers",
                              "Marivane Informatique", false, "image trop grande"});
         }},
        {"degraded", [](TicketOverlays* o) { o->show_degraded_success("Imprimante du cabinet"); }},
        {"no_internet",
         [](TicketOverlays* o) {
             o->show_no_internet(
                 "04 00 00 00 00",
                 "Votre demande est gardée : elle partira dès le retour du réseau.");
         }},
    };
    for (const Card& card : cards) {
        // Each card gets a new window, so nothing left by the previous card can influence the
        // measurements.
        QPointer<TicketWindow> window =
            new TicketWindow(QImage(), "", Services{.config = cfg, .api = api});
        window->show_banner(records::parse_distributor_message(LONG_BANNER));
        settle();
        TicketOverlays* overlays = window->submission()->overlays();
        card.show(overlays);
        // Stopped before settling, so that positions and picture do not depend on how far an
        // animation had got.
        overlays->stop_animations();
        settle();
        const std::string at = std::string("card ") + card.name;
        shot(window, QStringLiteral("card_%1").arg(QLatin1String(card.name)));
        // A null card must not reach expect_usable, which would take it as "check the whole
        // window". The assertion leaves only this function; the caller still goes on to the other
        // windows.
        ASSERT_NE(overlays->card(), nullptr) << at;
        // Only the card is checked for overlap, because it lies on top of the window's own
        // controls.
        expect_usable(window, at, overlays->card());
        // Has to come before the delete, while the overlays obtained from the window can still be
        // used.
        overlays->stop_countdown();
        delete window;
    }
}

// --- dialogs and the other windows ---------------------------------------------------------------

void check_message_dialogs() {
    for (const char* mode : {"confirm", "block", "info"}) {
        Json message = LONG_BANNER;
        message["display_mode"] = mode;
        message["title"] = "Intervention programmée sur le serveur de fichiers du cabinet ce soir";
        auto* dialog = new MessageDialog(records::parse_distributor_message(message));
        // The dialog may be gone by the end of the checks. The guard then reads null and
        // on_dismiss() is skipped instead of being called on a deleted object.
        QPointer<MessageDialog> guard(dialog);
        settle();
        shot(dialog, QStringLiteral("message_%1").arg(QLatin1String(mode)));
        expect_usable(dialog, std::string("message dialog ") + mode);
        if (guard) guard->on_dismiss();
        settle();
    }
}

void check_wizard() {
    // The second entry has the long name that strains the layout. It is marked as beta, which is
    // why the window below is created with include_beta_distributors on.
    const nlohmann::ordered_json list = nlohmann::ordered_json::array(
        {{{"id", 1}, {"name", "Marivane"}, {"slug", "marivane"}},
         {{"id", 2},
          {"name", "Groupement des Services Informatiques et Bureautiques de la Vallée du Rhône"},
          {"slug", "gsib"},
          {"is_beta", 1}}});
    FirstLaunchWindow w(Services{.version = "2.1.8"},
                        {.notice = "Velorin 1 ignoré : ses réglages appartiennent à un autre "
                                   "compte.",
                         .include_beta_distributors = true});
    w.show();
    // The list and the client code are filled in before validate(), so it works on a completed
    // form and the checks see the result.
    w.populate_distributors(records::parse_distributor_entries(list));
    w.client_entry()->setText(QStringLiteral("AB-12"));
    w.validate();
    settle();
    shot(&w, QStringLiteral("wizard"));
    expect_usable(&w, "wizard");
}

void check_migration_window() {
    MigrationWindowOptions options;
    options.delays = {60000, 600000, 600000, 600000, 600000, 600000, 600000};
    // Stands in for the real migration: it waits 100 ms, reports no progress and returns a default
    // result, so no user data is touched.
    options.v1_flow = [](const migration::ProgressCallback&) {
        QThread::msleep(100);
        return migration::V1MigrationResult{};
    };
    auto* w = new MigrationProgressWindow(MigrationMode::V1, std::nullopt,
                                          Services{.version = "2.1.8"}, options);
    QPointer<MigrationProgressWindow> guard(w);
    w->show();
    settle();
    shot(w, QStringLiteral("migration"));
    expect_usable(w, "migration window");
    if (guard) guard->destroy();
    // Events keep running for a while after destroy(), so that work it left queued is handled
    // before the next window opens.
    test::run_events_for(200);
}

void check_settings_window(const std::filesystem::path& dir) {
    // Set before the window is built, so that the value is in place when its tabs are created.
    AboutTab::set_logo_timeout_for_tests(3);
    auto config = std::make_shared<ConfigManager>(dir / "Velorin2");
    QPointer<SettingsWindow> w = new SettingsWindow(Services{.config = config, .version = "2.1.8"});
    w->show();
    // This window can resize itself after being shown. Measuring while a resize is pending would
    // check a size the user does not keep, so the wait is repeated after each tab change.
    test::wait_until([&] { return !w->resize_pending(); });
    for (const QString& tab : {QStringLiteral("Paramètres"), QStringLiteral("À propos")}) {
        w->select_tab(tab);
        test::wait_until([&] { return !w->resize_pending(); });
        settle();
        const std::string at = "settings " + tab.toStdString();
        // The tab captions contain accents and a space, so the pictures get plain names of their
        // own.
        shot(w, tab == QStringLiteral("Paramètres") ? QStringLiteral("settings_parameters")
                                                    : QStringLiteral("settings_about"));
        expect_usable(w, at);
    }
    delete w;
}

// The child's part: every window on the screen this process was started with.
void check_every_window_here(const Row& row) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The factor took effect: the screen is that many times smaller in points.
    EXPECT_NEAR(screen->geometry().width(), row.screen.width() / row.factor, 1);
    // The tolerance of 1 allows for rounding: 1280 / 1.5 is 853.33, which no whole number of
    // points can match, while 720 / 1.5 is exactly 480.
    EXPECT_NEAR(screen->geometry().height(), row.screen.height() / row.factor, 1);
    set_resource_dir_for_tests(QStringLiteral(VELORIN2_SOURCE_DIR "/app/resources"));
    // Lives until the end of the function, because the ticket and settings checks both keep their
    // config under it.
    test::TempDir tmp;
    check_ticket_window(tmp.path());
    check_message_dialogs();
    check_wizard();
    check_migration_window();
    check_settings_window(tmp.path());
    set_resource_dir_for_tests(QString());
}

Row row_named(const QString& name) {
    for (const Row& row : ROWS)
        if (row.name() == name) return row;
    // A row must still be returned, so the first one is used, but the recorded failure makes the
    // child exit with an error that the parent reports.
    ADD_FAILURE() << "unknown row " << name.toStdString();
    return ROWS.front();
}

// Runs this executable for `row` on an offscreen screen of its size; its exit code and output.
std::pair<int, QString> run_row(const Row& row, const std::filesystem::path& dir) {
    const QString config = QString::fromStdString((dir / "screen.json").string());
    QFile file(config);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The screen itself has a pixel ratio of 1 and 96 dpi, so QT_SCALE_FACTOR is the only source
    // of scaling.
    file.write(QStringLiteral(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": %1,
        "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                   .arg(row.screen.width())
                   .arg(row.screen.height())
                   .toUtf8());
    // Closed before the child starts, so that the whole text is on disk when it reads the file.
    file.close();
    // Starting from the parent's environment lets VELORIN2_SHOT_DIR through to the child.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This makes the child check windows. Without it the child would take the parent's branch and
    // start children of its own.
    env.insert(QLatin1String(ROW_VARIABLE), row.name());
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(row.factor));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter repeats the suite name of the test below. Both must change together, since a
    // child whose filter matches nothing would check nothing.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=WindowScaling.*")});
    // The limit is five minutes per row. A child that could not be started also ends up here;
    // after a kill, the second wait lets the process end before its QProcess is destroyed.
    if (!child.waitForFinished(300000)) {
        child.kill();
        child.waitForFinished();
        return {-1, QStringLiteral("did not finish in time\n") + child.readAll()};
    }
    // After a crash the exit code means nothing, so -1 is returned and cannot be mistaken for
    // success.
    return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
            QString::fromUtf8(child.readAll())};
}

}  // namespace

// The same test plays both roles: with the row variable set it checks the windows in this process,
// without it it starts one child per row.
TEST(WindowScaling, EveryWindowKeepsItsLayoutAtEveryFactorOnEveryScreen) {
    if (const char* row = std::getenv(ROW_VARIABLE)) {
        check_every_window_here(row_named(QString::fromLocal8Bit(row)));
        return;
    }
    // Rows run one after another, each with its own directory, which outlives the child that reads
    // from it. EXPECT lets the remaining rows run after a failure, and the child's output is
    // printed with it.
    for (const Row& row : ROWS) {
        test::TempDir dir;
        const auto [code, output] = run_row(row, dir.path());
        EXPECT_EQ(code, 0) << row.name().toStdString() << "\n" << output.toStdString();
    }
}
