// labels: threads
#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <future>
#include <memory>

#include "core/config_manager.h"
#include "platform/installed_programs.h"
#include "support/find_child.h"
#include "support/scripted_answers.h"
#include "support/settle.h"
#include "support/temp_dir.h"
#include "ui/resources.h"
#include "ui/settings/maker_logo_intro.h"
#include "ui/setup/migration_progress_window.h"

namespace {

using migration::ProgressCallback;
using migration::ServerShareResult;
using migration::V1MigrationIssue;
using migration::V1MigrationResult;

// The values are positional, one per field of MigrationWindowDelays, so moving a field there
// silently changes which delay gets the 0. Short waits still leave the end screen up long enough
// for a test to read it before the outcome arrives.
MigrationWindowDelays short_delays() {
    return {0, 40, 40, 40, 40, 40, 40};
}

// Collects what the window signals. Lists rather than flags, so that a signal sent twice, or both
// signals for one window, fails the comparison. In `manual`, an entry holding nullopt is a request
// for manual setup without a distributor, while an empty list means no request came.
struct Outcome {
    std::vector<FirstLaunchResult> successes;
    std::vector<std::optional<std::string>> manual;
    bool done() const { return !successes.empty() || !manual.empty(); }
};

// Each test opens one or more windows through open(), which records their signals in outcome_. The
// usual order is to wait for the end screen, read its labels, then wait for the outcome, because
// the window deletes itself after that.
class MigrationWindowTest : public ::testing::Test {
  protected:
    // The resource directory is the still empty temporary folder, so the header falls back to
    // text. A test that wants the logo has to write it there before it opens the window.
    void SetUp() override {
        set_resource_dir_for_tests(QString::fromStdString(tmp_.path().string()));  // no logo
        store_ = std::make_shared<ConfigManager>(tmp_.path() / "Velorin2");
    }
    // The window goes first, while the members its signal handlers write to still exist. If it has
    // already deleted itself, the QPointer is null and the delete does nothing.
    void TearDown() override {
        delete window_.data();
        set_resource_dir_for_tests(QString());
    }
    // Replaces whatever delays the caller put in the options. window_ only tracks the latest
    // window, so an earlier one must be gone before the next call, or TearDown will not delete it.
    MigrationProgressWindow* open(MigrationMode mode, MigrationWindowOptions options) {
        options.delays = short_delays();
        window_ = new MigrationProgressWindow(
            mode, std::nullopt, Services{.config = store_, .version = "2.1.8"}, std::move(options));
        // Both signals are connected before show(), so that an outcome cannot be missed however
        // quickly the flow ends.
        QObject::connect(window_, &MigrationProgressWindow::finished,
                         [this](FirstLaunchResult r) { outcome_.successes.push_back(r); });
        QObject::connect(
            window_, &MigrationProgressWindow::manual_setup_requested,
            [this](std::optional<std::string> slug) { outcome_.manual.push_back(slug); });
        window_->show();
        return window_;
    }
    // The flow holds its own copy of the result, since it may run after this function has
    // returned.
    MigrationProgressWindow* open_v1(V1MigrationResult result) {
        MigrationWindowOptions options;
        options.v1_flow = [result](const ProgressCallback&) { return result; };
        return open(MigrationMode::V1, std::move(options));
    }
    // The end colour stays empty until the end screen is shown. Each poll dereferences window_, so
    // this has to be called while the window still exists.
    bool wait_end_screen() {
        return test::wait_until([&] { return !window_->end_colour().empty(); });
    }

    // Declared first and therefore destroyed last: the folder outlives the fixture's hold on the
    // store kept in it.
    test::TempDir tmp_;
    std::shared_ptr<ConfigManager> store_;
    QPointer<MigrationProgressWindow> window_;
    Outcome outcome_;
};

TEST_F(MigrationWindowTest, LegacyEndScreens) {
    // One row per ending: the result handed to the window, then what it must show and signal. In
    // each row exactly one of `successes` and `manual` has an entry.
    struct Case {
        V1MigrationResult result;
        const char* label;
        const char* colour;
        const char* detail_start;
        int bar;
        std::vector<FirstLaunchResult> successes;
        std::vector<std::optional<std::string>> manual;
    };
    const std::string marivane = "marivane";
    // Success does not always mean configured: an unused installation gives a green screen and a
    // full bar, yet leads to manual setup with marivane. A failed configuration passes no
    // distributor, and its empty message is replaced by the window's own advice.
    const Case cases[] = {
        {{true, V1MigrationIssue::None, "", false},
         "Migration terminée, bienvenue sur Velorin 2",
         "#15803d",
         "Vous pouvez utiliser",
         1000,
         {FirstLaunchResult::Configured},
         {}},
        {{true, V1MigrationIssue::UnusedInstall, "", false},
         "Velorin 1 a été retiré",
         "#15803d",
         "L'ancienne installation n'était pas paramétrée",
         1000,
         {},
         {marivane}},
        {{false, V1MigrationIssue::ClientCode, "Code client introuvable.", false},
         "Impossible de lire le code client dans l'ancienne installation.",
         "#b45309",
         "Code client introuvable.",
         0,
         {},
         {marivane}},
        {{false, V1MigrationIssue::Configure, "", false},
         "La migration automatique n'a pas pu se terminer.",
         "#b45309",
         "Vérifiez votre connexion ou saisissez vos paramètres manuellement.",
         0,
         {},
         {std::nullopt}},
    };
    for (const Case& c : cases) {
        // Without this reset, done() would already be true from the previous row and the wait
        // below would end at once.
        outcome_ = {};
        MigrationProgressWindow* w = open_v1(c.result);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Migration de Velorin 1"));
        ASSERT_TRUE(wait_end_screen()) << c.label;
        EXPECT_EQ(test::child<QLabel>(w, "step")->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(w->end_colour(), c.colour);
        EXPECT_TRUE(
            test::child<QLabel>(w, "detail")->text().startsWith(QString::fromUtf8(c.detail_start)))
            << test::child<QLabel>(w, "detail")->text().toStdString();
        EXPECT_EQ(test::child<QProgressBar>(w, "progress")->value(), c.bar);
        ASSERT_TRUE(test::wait_until([&] { return outcome_.done(); })) << c.label;
        EXPECT_EQ(outcome_.successes, c.successes) << c.label;
        EXPECT_EQ(outcome_.manual, c.manual) << c.label;
        // A deleteLater() request may not be carried out by merely processing events, so it is
        // delivered explicitly. window_ then turning null shows that the window scheduled its own
        // deletion.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window_.isNull());
    }
    // The four windows share one store, so the flag from the third row can still be read after its
    // window is gone.
    EXPECT_TRUE(
        store_->value(settings::V1_MIGRATION_MANUAL_FALLBACK));  // set by the client_code case
}

// The end screen says what the workstation was configured with; nothing when it was not.
TEST_F(MigrationWindowTest, EndScreenShowsTheClientNumberAndDistributorTaken) {
    const std::vector<std::pair<V1MigrationResult, QString>> cases = {
        {{true, V1MigrationIssue::None, "", false, "C1001", "Marivane Informatique"},
         QStringLiteral("Numéro client : C1001 — Distributeur : Marivane Informatique")},
        {{true, V1MigrationIssue::None, "", true, "C1001", "Marivane Informatique"},
         QStringLiteral("Numéro client : C1001 — Distributeur : Marivane Informatique")},
        {{false, V1MigrationIssue::ClientCode, "Code client introuvable.", false, "", ""},
         QString()},
        {{true, V1MigrationIssue::UnusedInstall, "", false, "", ""}, QString()},
    };
    // The second case reports an incomplete uninstall and so opens the "Attention" dialog. Its
    // outcome waits for an answer, which this object gives for as long as it is in scope.
    test::ScriptedAnswers answers([](const Question::Asked&) { return true; });
    for (const auto& [result, taken] : cases) {
        outcome_ = {};
        MigrationProgressWindow* w = open_v1(result);
        ASSERT_TRUE(wait_end_screen());
        QLabel* label = test::child<QLabel>(w, "taken");
        EXPECT_EQ(label->text(), taken);
        // The label exists in every case; with nothing to tell it is hidden rather than left as an
        // empty line.
        EXPECT_EQ(label->isVisible(), !taken.isEmpty());
        ASSERT_TRUE(test::wait_until([&] { return outcome_.done(); }));
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The "Attention" dialog ends the window whether it is answered ("OK") or closed.
TEST_F(MigrationWindowTest, UninstallIncompleteShowsAttentionDialog) {
    for (bool unused : {false, true}) {
        for (bool answered : {false, true}) {
            outcome_ = {};
            // Scripted answers exist only in the answered passes and end with the pass, so that
            // the other passes get the real dialog.
            std::optional<test::ScriptedAnswers> answers;
            if (answered) answers.emplace([](const Question::Asked&) { return true; });
            MigrationProgressWindow* w = open_v1(
                {true, unused ? V1MigrationIssue::UnusedInstall : V1MigrationIssue::None, "",
                 /*uninstall_incomplete=*/true});
            ASSERT_TRUE(wait_end_screen());
            EXPECT_EQ(test::child<QLabel>(w, "step")->text(),
                      unused ? QStringLiteral("Configuration manuelle requise")
                             : QStringLiteral("La nouvelle version est prête"));
            if (answered) {
                ASSERT_TRUE(test::wait_until([&] { return outcome_.done(); }));
                ASSERT_EQ(answers->titles(), std::vector<std::string>{"Attention"});
                EXPECT_TRUE(answers->asked().front().text.startsWith(QStringLiteral(
                    "Attention : l'ancienne version de Velorin (1.x, par ex. 1.6) n'a pas pu")));
            } else {
                ASSERT_TRUE(test::wait_until(
                    [&] { return test::find_child<QDialog>(w, "attentionDialog") != nullptr; }));
                QDialog* dialog = test::child<QDialog>(w, "attentionDialog");
                EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Attention"));
                // The list of installed programs is one click away where the system has one;
                // this system has none to offer.
                auto* programs = test::child<QPushButton>(dialog, "installedProgramsButton");
                EXPECT_EQ(programs->text(), QStringLiteral("Ouvrir la liste des programmes"));
                // isVisibleTo() tells whether the button would show along with its dialog, so a
                // button hidden on purpose is told apart from one whose parent is not on screen.
                EXPECT_EQ(programs->isVisibleTo(dialog), platform::can_open_installed_programs());
                // The end screen is up, but the outcome is held back until the dialog is
                // dismissed.
                EXPECT_TRUE(outcome_.successes.empty());
                dialog->close();  // the close button does what "OK" does
                ASSERT_TRUE(test::wait_until([&] { return outcome_.done(); }));
            }
            // The incomplete uninstall changes the texts and adds the dialog, not the destination:
            // an unused installation still goes to manual setup with marivane, the other is still
            // configured.
            if (unused) {
                EXPECT_EQ(outcome_.manual, (std::vector<std::optional<std::string>>{"marivane"}));
            } else {
                EXPECT_EQ(outcome_.successes, std::vector{FirstLaunchResult::Configured});
            }
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

TEST_F(MigrationWindowTest, ServerProgressThenFailureAndCloseIgnored) {
    std::promise<void> release;
    // A shared_future can be copied, and so can the lambda that captures it; a plain future would
    // make the lambda move-only.
    std::shared_future<void> released = release.get_future().share();
    MigrationWindowOptions options;
    options.server_flow = [released](const ProgressCallback& progress) {
        progress("Lecture du fichier Trevani…", 12);
        progress("Vérification du partage _install…", 35);
        // Holds the flow in mid-course while the test looks at the window. The limit lets the
        // worker end even if the release never comes.
        released.wait_for(std::chrono::seconds(5));
        return ServerShareResult{false, "Partage serveur trop lent ou indisponible."};
    };
    MigrationProgressWindow* w = open(MigrationMode::Server, std::move(options));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Configuration Velorin 2"));
    EXPECT_EQ(test::child<QLabel>(w, "headerText")->text(),
              QStringLiteral("Dovrel"));  // no logo file
    // The bar counts in thousandths, so the reported 35 becomes 350. Waiting for the second
    // report's value makes the step text below certain to be the second one.
    ASSERT_TRUE(
        test::wait_until([&] { return test::child<QProgressBar>(w, "progress")->value() == 350; }));
    EXPECT_EQ(test::child<QLabel>(w, "step")->text(),
              QStringLiteral("Vérification du partage _install…"));
    // The flow is still held here, so this is a close during the work: it must be refused and
    // leave the window visible.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    release.set_value();
    ASSERT_TRUE(wait_end_screen());
    EXPECT_EQ(test::child<QLabel>(w, "step")->text(),
              QStringLiteral("Configuration serveur non disponible"));
    EXPECT_EQ(test::child<QLabel>(w, "detail")->text(),
              QStringLiteral("Partage serveur trop lent ou indisponible."));
    EXPECT_EQ(test::child<QProgressBar>(w, "progress")->value(), 0);
    ASSERT_TRUE(test::wait_until([&] { return outcome_.done(); }));
    // Unlike an unreadable legacy code, a failed server configuration suggests no distributor.
    EXPECT_EQ(outcome_.manual, std::vector<std::optional<std::string>>{std::nullopt});
}

TEST_F(MigrationWindowTest, ServerSuccessCompletes) {
    MigrationWindowOptions options;
    options.server_flow = [](const ProgressCallback&) {
        return ServerShareResult{true, "", "C2002", "Marivane Informatique"};
    };
    MigrationProgressWindow* w = open(MigrationMode::Server, std::move(options));
    ASSERT_TRUE(wait_end_screen());
    EXPECT_EQ(test::child<QLabel>(w, "detail")->text(),
              QStringLiteral("La configuration du serveur a été appliquée."));
    EXPECT_EQ(test::child<QLabel>(w, "taken")->text(),
              QStringLiteral("Numéro client : C2002 — Distributeur : Marivane Informatique"));
    ASSERT_TRUE(test::wait_until([&] { return outcome_.done(); }));
    EXPECT_EQ(outcome_.successes, std::vector{FirstLaunchResult::Configured});
}

TEST_F(MigrationWindowTest, UnexpectedWorkerFailureLeadsToWizard) {
    MigrationWindowOptions options;
    // The return type is spelled out because a body that only throws would be deduced as void.
    options.v1_flow = [](const ProgressCallback&) -> V1MigrationResult {
        throw std::runtime_error("boom");
    };
    MigrationProgressWindow* w = open(MigrationMode::V1, std::move(options));
    ASSERT_TRUE(wait_end_screen());
    EXPECT_EQ(test::child<QLabel>(w, "step")->text(),
              QStringLiteral("La migration automatique n'a pas pu se terminer."));
    ASSERT_TRUE(test::wait_until([&] { return outcome_.done(); }));
    // An exception from the flow ends like a failed configuration: same step text, and manual
    // setup without a distributor.
    EXPECT_EQ(outcome_.manual, std::vector<std::optional<std::string>>{std::nullopt});
}

TEST_F(MigrationWindowTest, LogoFileStartsIntro) {
    QImage logo(560, 140, QImage::Format_ARGB32);
    logo.fill(qRgba(12, 42, 87, 255));
    // Has to be saved before open(), in the folder that SetUp made the resource directory.
    ASSERT_TRUE(logo.save(QString::fromStdString((tmp_ / "Dovrel.png").string())));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    MigrationWindowOptions options;
    options.v1_flow = [released](const ProgressCallback&) {
        // Keeps the flow busy so that the intro can be seen running before the end screen takes
        // over.
        released.wait_for(std::chrono::seconds(5));
        return V1MigrationResult{true, V1MigrationIssue::None, "", false};
    };
    MigrationProgressWindow* w = open(MigrationMode::V1, std::move(options));
    EXPECT_EQ(test::find_child<QLabel>(w, "headerText"), nullptr);
    ASSERT_NE(w->intro(), nullptr);
    ASSERT_TRUE(test::wait_until([&] { return w->intro()->running(); }));
    // The scene keeps the logo's 4:1 shape: 380 wide gives 380 × 140 / 560 = 95 high.
    EXPECT_EQ(w->intro()->scene_size(), QSize(380, 95));  // 520 px window
    release.set_value();
    // Lets the window reach its outcome, so that TearDown does not delete it with the flow still
    // at work.
    ASSERT_TRUE(test::wait_until([&] { return outcome_.done(); }));
}

}  // namespace
