// labels: threads
// The first start on a client site, end to end: the controller's choice, the migration window and
// its flow against the stand-in service, and the legacy removal, on legacy folders laid out as a
// default workstation leaves them. Root plays the administrators; another uid plays another
// local user.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "migration/legacy_removal.h"
#include "support/controller_fixture.h"
#include "support/migration_log_tail.h"
#include "support/scripted_answers.h"
#include "ui/setup/migration_progress_window.h"

namespace {

using migration::UninstallEntry;
using platform::RunOptions;
using platform::RunResult;

class MigrationSiteTest : public ControllerTest {
  protected:
    void SetUp() override {
        ControllerTest::SetUp();
        if (HasFatalFailure()) return;
        dir = site / "_Install" / "Velorin";
        legacy.install_dir = dir;
        legacy.config_candidates = {dir / "config.ini"};
        legacy.exe_candidates = {dir / "Velorin.exe"};
        legacy.startup_lnk_programdata = site / "StartUp" / "Velorin.lnk";
        legacy.common_startup_dir = site / "StartUp";
        legacy.uninstaller_log = site / "VLR_V1_uninstall.log";
        legacy.registry_hint = [] { return false; };
        legacy.uninstall_entries = [this] {
            std::lock_guard lock(mutex);
            return entries;
        };
        migration::set_legacy_paths(legacy);
        migration::SitePaths paths;
        paths.local_install_dir = site / "_install" / "Velorin2";
        migration::set_site_paths(paths);

        // The Windows steps run here, with every child process recorded instead of started.
        migration::RemovalHooks hooks;
        hooks.windows_steps = true;
        hooks.pause = [](double) {};
        hooks.run = [this](const std::string& program, const std::vector<std::string>&,
                           const RunOptions&) {
            std::lock_guard lock(mutex);
            programs.push_back(program);
            RunResult r;
            r.status = RunResult::Status::Exited;
            r.exit_code = 0;
            return r;
        };
        migration::set_removal_hooks_for_tests(hooks);
    }
    void TearDown() override {
        migration::reset_removal_hooks();
        ControllerTest::TearDown();
    }

    // A legacy installation as its elevated installer left it at the root of C: every user may
    // modify the folder and what is in it, the administrators own it; the uninstall list names
    // its uninstaller; a start-up shortcut starts it at every logon.
    void install_legacy(const std::string& code) {
        test::write_file(dir / "config.ini", "[Settings]\nCodeClient = " + code + "\n");
        test::write_file(dir / "Velorin.exe", "MZ");
        test::write_file(dir / "Uninstall.exe", "MZ");
        test::write_file(legacy.startup_lnk_programdata, "lnk");
        for (const fs::path& p : {dir.parent_path(), dir}) ::chmod(p.c_str(), 0777);
        for (const char* f : {"config.ini", "Velorin.exe", "Uninstall.exe"})
            ::chmod((dir / f).c_str(), 0666);
        std::lock_guard lock(mutex);
        entries = {
            {"Velorin 1.6", dir.string() + "\\", "\"" + (dir / "Uninstall.exe").string() + "\""}};
    }
    bool stop_scripts_ran() {
        std::lock_guard lock(mutex);
        for (const auto& p : programs)
            if (p.find("powershell") != std::string::npos) return true;
        return false;
    }
    bool uninstaller_ran() {
        std::lock_guard lock(mutex);
        for (const auto& p : programs)
            if (p.find("Uninstall.exe") != std::string::npos) return true;
        return false;
    }

    test::TempDir site;
    fs::path dir;
    migration::LegacyPaths legacy;
    std::mutex mutex;
    std::vector<UninstallEntry> entries;
    std::vector<std::string> programs;
    test::LogTail log;
};

// The usual site: the code is read and the workstation configured, but nothing in a folder that
// every user may change is run. The legacy product is stopped and no longer starts; its folder
// stays whole, so that the uninstall entry the user is sent to still works.
TEST_F(MigrationSiteTest, WorldWritableLegacyFolderIsMigratedWithoutRunningItsUninstaller) {
    install_legacy("C1001");
    test::ScriptedAnswers answers([](const Question::Asked&) { return true; });
    AppControllerOptions o = options();
    o.hooks.open_migration = nullptr;  // the real migration window and flow
    auto app = make(std::move(o));
    app->start();
    ASSERT_EQ(record_.windows.size(), 0u) << "no wizard";
    ASSERT_TRUE(test::wait_until([&] { return app->tray() != nullptr; }, 60000)) << log.text();

    EXPECT_EQ(app->config()->value(settings::CLIENT_NUMBER), "C1001");
    EXPECT_EQ(app->config()->value(settings::DISTRIBUTOR), "marivane-informatique");
    EXPECT_EQ(answers.titles(), std::vector<std::string>{"Attention"});
    EXPECT_FALSE(uninstaller_ran());
    EXPECT_TRUE(stop_scripts_ran());
    EXPECT_FALSE(fs::exists(legacy.startup_lnk_programdata));
    for (const char* f : {"config.ini", "Velorin.exe", "Uninstall.exe"})
        EXPECT_TRUE(fs::exists(dir / f)) << f;
    EXPECT_FALSE(ConfigManager(config_dir()).value(settings::V1_REMOVAL_PENDING));
    EXPECT_TRUE(log.has("Code client V1 lu depuis")) << log.text();
    EXPECT_TRUE(log.has("[WARNING] Désinstalleur non lancé (emplacement non fiable)"));
    EXPECT_TRUE(log.has("[WARNING] Dossier V1 conservé : son désinstalleur reste disponible"));
    EXPECT_FALSE(log.has("Arborescence V1 supprimée"));
    EXPECT_TRUE(log.has("l'entrée de désinstallation 'Velorin 1.6' reste inscrite"));
}

// Files that another account planted give no code: the migration takes the road of a code it
// cannot read. Without a server share that is the wizard with Marivane preselected (also at the
// next start), and the end screen says why nothing was taken over.
TEST_F(MigrationSiteTest, PlantedLegacyFolderIsACodeThatCannotBeRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the administrator can give files away";
    install_legacy("C6666");
    for (const fs::path& p : {dir, dir / "config.ini"})
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    std::optional<FirstLaunchRequest> opened;
    AppControllerOptions o = options();
    o.hooks.open_migration = nullptr;  // the real migration window and flow
    o.hooks.open_first_launch = [&](AppController& a, const FirstLaunchRequest& request) {
        opened = request;
        return new QWidget(a.root_window());
    };
    auto app = make(std::move(o));
    app->start();
    ASSERT_TRUE(test::wait_until([&] { return opened.has_value(); }, 60000)) << log.text();
    EXPECT_EQ(opened->preferred_distributor_slug, std::optional<std::string>("marivane"));
    EXPECT_FALSE(app->config()->is_configured());
    EXPECT_TRUE(app->config()->value(settings::V1_MIGRATION_MANUAL_FALLBACK));
    EXPECT_TRUE(fs::exists(dir / "config.ini")) << "nothing removed";
    EXPECT_TRUE(log.has("propriétaire non approuvé (uid 65534)")) << log.text();
}

// The program ended in the middle of the removal: the next normal start runs it once more, and
// never again after that, whatever is left.
TEST_F(MigrationSiteTest, InterruptedRemovalIsRetriedOnceAtTheNextStart) {
    install_legacy("C1001");
    for (int start = 0; start < 2; ++start) {
        AppControllerOptions o = options();
        o.hooks.start_background_checks = true;
        auto app = make(std::move(o));
        if (start == 0) {
            configure(*app);
            app->config()->set(settings::V1_REMOVAL_PENDING, true);
            ASSERT_TRUE(app->config()->save());
        }
        app->start();
        ASSERT_TRUE(test::wait_until(
            [&] { return !app->config()->value(settings::V1_REMOVAL_PENDING); }, 30000));
        test::run_events_for(300);
    }
    const std::string text = log.text();
    std::size_t retries = 0;
    for (auto pos = text.find("Reprise de la désinstallation"); pos != std::string::npos;
         pos = text.find("Reprise de la désinstallation", pos + 1))
        ++retries;
    EXPECT_EQ(retries, 1u) << text;
    // Its uninstaller may not be run here: the folder stays for the uninstall entry.
    EXPECT_TRUE(fs::exists(dir / "Uninstall.exe"));
    EXPECT_FALSE(fs::exists(legacy.startup_lnk_programdata));
    EXPECT_FALSE(uninstaller_ran());
}

}  // namespace
