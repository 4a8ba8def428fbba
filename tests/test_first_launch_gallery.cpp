// Pictures of the first-configuration windows and the logo intro, for a visual check: drawn on
// every run, written where VELORIN2_GALLERY_DIR says (a scratch folder otherwise).
#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <cstdlib>

#include "support/settle.h"
#include "support/temp_dir.h"
#include "ui/resources.h"
#include "ui/settings/maker_logo_intro.h"
#include "ui/setup/first_launch_window.h"
#include "ui/setup/migration_progress_window.h"

namespace {

using Json = nlohmann::ordered_json;

// The static folder is created on the first call and kept until the program ends, so the pictures
// of one run land together. An unset variable gives a null pointer, which Qt turns into an empty
// string, so unset and empty both lead to the scratch folder.
QString gallery_dir() {
    static const test::TempDir scratch;
    const QString named = QString::fromLocal8Bit(std::getenv("VELORIN2_GALLERY_DIR"));
    return named.isEmpty() ? QString::fromStdString(scratch.path().string()) : named;
}

// Lets pending layout and paint events run before the widget is drawn into a picture. save() does
// not create folders, so a named folder that does not exist makes the check fail.
void shoot(QWidget* w, const QString& name) {
    test::run_events_for(150);
    EXPECT_TRUE(w->grab().save(gallery_dir() + QLatin1Char('/') + name + QStringLiteral(".png")));
}

class Gallery : public ::testing::Test {
  protected:
    void SetUp() override {
        set_resource_dir_for_tests(QStringLiteral(VELORIN2_SOURCE_DIR "/app/resources"));
    }
    void TearDown() override { set_resource_dir_for_tests(QString()); }
};

TEST_F(Gallery, Wizard) {
    // Two ordinary organisations and a beta one, the third, which a wizard with default options
    // leaves out.
    const Json list = Json::array(
        {{{"id", 1}, {"name", "Marivane Informatique"}, {"slug", "marivane"}, {"is_beta", 0}},
         {{"id", 2}, {"name", "Techno Sud"}, {"slug", "techno-sud"}, {"is_beta", 0}},
         {{"id", 3}, {"name", "Labo Essais (bêta)"}, {"slug", "labo"}, {"is_beta", 1}}});
    {
        FirstLaunchWindow w(Services{.version = "2.1.8"});
        w.show();
        shoot(&w, QStringLiteral("wizard_loading"));
        w.populate_distributors(records::parse_distributor_entries(list));
        shoot(&w, QStringLiteral("wizard_list_ready"));
        w.client_entry()->setText(QStringLiteral("AB-12"));
        // The hyphen in "AB-12" breaks the client code format, so this brings up the error text
        // for the picture.
        w.validate();
        shoot(&w, QStringLiteral("wizard_error"));
        w.picker()->showPopup();
        test::run_events_for(150);
        // The open list is a separate top-level window, which a picture of the wizard would not
        // contain, so it is grabbed through its own view.
        if (QWidget* popup = w.picker()->view()->window()) {
            popup->grab().save(gallery_dir() + QStringLiteral("/wizard_list_popup.png"));
        }
        w.picker()->hidePopup();
    }
    {
        FirstLaunchWindow w(Services{.version = "2.1.8"},
                            {.preferred_distributor_slug = std::string("marivane"),
                             .include_beta_distributors = true});
        w.show();
        w.populate_distributors(records::parse_distributor_entries(list));
        shoot(&w, QStringLiteral("wizard_developer_preselected"));
    }
    {
        FirstLaunchWindow w(Services{.version = "2.1.8"});
        w.show();
        // A list holding just the beta entry is empty after filtering and gives the "no
        // organisation" state. The empty list below stands for a server that sent nothing, a
        // different state.
        w.populate_distributors(records::parse_distributor_entries(Json::array({list[2]})));
        shoot(&w, QStringLiteral("wizard_no_organisation"));
        w.populate_distributors({});
        shoot(&w, QStringLiteral("wizard_server_unavailable"));
    }
}

TEST_F(Gallery, MigrationWindow) {
    // Returns a window that the caller must delete. The long delays are far above the waits in
    // this test, so the steps they govern do not fire between two pictures.
    auto make = [](MigrationMode mode) {
        MigrationWindowOptions options;
        options.delays = {80, 600000, 600000, 600000, 600000, 600000, 600000};
        options.v1_flow = [](const migration::ProgressCallback& p) {
            p("Transfert des paramètres…", 42);
            // The flow reports one step and then sleeps for 600 seconds, so no result arrives to
            // replace the progress display.
            QThread::sleep(600);
            return migration::V1MigrationResult{};
        };
        options.server_flow = [](const migration::ProgressCallback& p) {
            p("Vérification du partage _install…", 35);
            QThread::sleep(600);
            return migration::ServerShareResult{};
        };
        auto* w =
            new MigrationProgressWindow(mode, std::nullopt, Services{.version = "2.1.8"}, options);
        w->show();
        return w;
    };
    MigrationProgressWindow* w = make(MigrationMode::V1);
    test::run_events_for(3600);  // the intro has ended on the product mark
    shoot(w, QStringLiteral("migration_progress_v1"));
    // From here the end screens are called directly, one after another on the same window, instead
    // of waiting for the flow. Each picture therefore also shows whether the previous screen was
    // fully replaced.
    w->show_success_and_finish(false);
    shoot(w, QStringLiteral("migration_end_v1_success"));
    w->show_unused_install_then_manual(false);
    shoot(w, QStringLiteral("migration_end_unused_install"));
    w->show_unused_install_then_manual(true);
    shoot(w, QStringLiteral("migration_end_unused_incomplete"));
    w->fail_v1(migration::V1MigrationIssue::ClientCode, "Code client introuvable.");
    shoot(w, QStringLiteral("migration_end_client_code"));
    w->fail_v1(migration::V1MigrationIssue::Configure, "");
    shoot(w, QStringLiteral("migration_end_v1_failure"));
    w->show_success_server_and_finish();
    shoot(w, QStringLiteral("migration_end_server_success"));
    w->fail_server("Partage serveur trop lent ou indisponible.");
    shoot(w, QStringLiteral("migration_end_server_failure"));
    w->show_success_and_finish(true);
    test::run_events_for(100);
    w->show_success_and_finish(true);  // opens the dialog after the delay
    w->hide();
    delete w;

    MigrationProgressWindow* s = make(MigrationMode::Server);
    // Much shorter than the wait for the first window, so this picture catches the intro while it
    // is still playing.
    test::run_events_for(500);
    shoot(s, QStringLiteral("migration_progress_server_mid_intro"));
    delete s;
}

TEST_F(Gallery, IntroFrames) {
    QWidget host;
    // A child of host, which deletes it. The player is declared after host and so is destroyed
    // before the widgets it was given.
    auto* inner = new QWidget(&host);
    DovrelLogoIntroPlayer player(inner, &host);
    ASSERT_TRUE(player.start());
    for (int t : {300, 600, 900, 1200, 1500, 1950}) {
        // Frames are composed for a chosen time instead of being caught live, so the pictures do
        // not depend on the machine's speed. The time is padded to four digits, 300 giving
        // "intro_0300ms", so the files sort in playing order.
        player.compose_dovrel(t, false).save(
            gallery_dir() + QStringLiteral("/intro_%1ms.png").arg(t, 4, 10, QLatin1Char('0')));
    }
    player.compose_dovrel(0, true, 0.5)
        .save(gallery_dir() + QStringLiteral("/intro_fade_half.png"));
    player.render_vlr_mark(280, 70).save(gallery_dir() + QStringLiteral("/intro_product_mark.png"));
}

}  // namespace
