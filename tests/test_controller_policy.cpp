// labels: threads
// The controller under an administrator's policy file: a workstation named by the policy
// configures itself without any window and cannot be reset; no key leaves the tray menu to
// open the window; updates "off" sends nothing; the capture policy decides what is grabbed; a
// change of the file applies while the program runs.
#include <cstdlib>
#include <fstream>

#include "core/policy_monitor.h"
#include "support/controller_fixture.h"

namespace {

// Points the controller at a policy file inside a temporary directory, through an environment
// variable. A test calls write_policy before make() to start under a policy, and again after
// start() to exercise a change while running.
class ControllerPolicyTest : public ControllerTest {
  protected:
    void SetUp() override {
        ControllerTest::SetUp();
        // Only the path is fixed here. No file exists until write_policy runs, so a test can also
        // start with no policy at all.
        policy_file_ = policy_dir_.path() / "policy.json";
        ::setenv("VELORIN2_TEST_POLICY_FILE", policy_file_.c_str(), 1);
    }
    // The variable belongs to the whole process, so it is removed before another test in the same
    // program can see it.
    void TearDown() override {
        ::unsetenv("VELORIN2_TEST_POLICY_FILE");
        ControllerTest::TearDown();
    }
    // Writes a sibling file and renames it over the real one, so a reader finds the old policy or
    // the new one, never half of it. The stream is a temporary: it is flushed and closed at the
    // end of its statement, before the rename. Each call replaces the whole policy, so keys left
    // out are gone.
    void write_policy(const Json& mandatory) {
        const fs::path next = policy_file_.string() + ".new";
        std::ofstream(next) << Json{{"mandatory", mandatory}}.dump();
        fs::rename(next, policy_file_);
    }
    // The text must match exactly and the first match decides. A hidden entry and a missing one
    // both give false.
    bool menu_shows(AppController& app, const QString& text) {
        for (QAction* action : app.tray()->menu()->actions())
            if (action->text() == text) return action->isVisible();
        return false;
    }

    test::TempDir policy_dir_;
    fs::path policy_file_;
};

}  // namespace

TEST_F(ControllerPolicyTest, NamedWorkstationConfiguresItselfWithoutAWindowAndCannotBeReset) {
    write_policy({{"distributor", "Marivane-Informatique"}, {"client_number", "c1001"}});
    // A rival answer: were it preferred to the policy, the client number below would be C9.
    write_pending({{"distributor_slug", "autre"}, {"client_number", "C9"}});
    auto app = make();
    app->start();
    // The message is evaluated only on failure, when there is a front() to read.
    EXPECT_TRUE(record_.windows.empty()) << record_.windows.front();
    EXPECT_TRUE(app->config()->is_configured());
    EXPECT_EQ(app->config()->get("client_number"), "C1001");
    EXPECT_EQ(app->config()->get("distributor"), "marivane-informatique");
    EXPECT_EQ(requests("/client-config"), 1u);
    ASSERT_NE(app->tray(), nullptr) << "the normal start ran";

    app->reconfigure();
    EXPECT_EQ(record_.relaunches, 0);
    EXPECT_TRUE(app->config()->is_configured());

    // Next start: already the policy's workstation, nothing asked again.
    app.reset();
    auto again = make();
    again->start();
    // Still the single request of the first start.
    EXPECT_EQ(requests("/client-config"), 1u);
    EXPECT_TRUE(record_.windows.empty());
}

TEST_F(ControllerPolicyTest, NamedWorkstationWaitsForTheServiceWithoutAWizard) {
    write_policy({{"distributor", "marivane-informatique"}, {"client_number", "C1001"}});
    for (const char* path : {"/distributors", "/distributors.php"})
        standin().set_failure(path, "500");
    // Without this-> the name would mean the variable being declared, not the fixture's method.
    auto options = this->options();
    options.pending_retry_interval = 200ms;
    auto app = make(std::move(options));
    app->start();
    EXPECT_TRUE(record_.windows.empty());
    EXPECT_FALSE(app->config()->is_configured());
    EXPECT_TRUE(app->pending_retry_armed());
    // Service restored only after the retry was seen armed. start() is not called again, so the
    // retry alone must finish the configuration.
    for (const char* path : {"/distributors", "/distributors.php"})
        standin().set_failure(path, "ok");
    EXPECT_TRUE(test::wait_until([&] { return app->config()->is_configured(); }, 10000));
    EXPECT_TRUE(record_.windows.empty());
}

TEST_F(ControllerPolicyTest, WithoutKeyTheTrayMenuOpensTheWindow) {
    write_policy({{"trigger_key", "none"}});
    auto app = make();
    configure(*app);
    app->start();
    EXPECT_EQ(app->hotkey_listener(), nullptr);
    EXPECT_TRUE(menu_shows(*app, QStringLiteral("Nouvelle demande")));
    trigger_menu(*app, QStringLiteral("Nouvelle demande"));
    ASSERT_TRUE(test::wait_until([&] { return record_.windows.size() == 1; }, 5000));
    EXPECT_EQ(record_.windows[0], "ticket capture1");
}

TEST_F(ControllerPolicyTest, UpdatesOffSendsNoVersionRequest) {
    write_policy({{"updates", "off"}});
    auto app = make();
    configure(*app);
    app->start();
    // Created before the checks, since a spy counts only signals emitted after it is connected.
    QSignalSpy finished(&app->checks(), &BackgroundChecks::update_check_finished);
    app->checks().run_update_check(false);
    trigger_menu(*app, QStringLiteral("Vérifier les mises à jour"));
    // One signal per check, the direct one and the menu's. Waiting for both keeps the zero below
    // from merely meaning "not sent yet".
    ASSERT_TRUE(test::wait_until([&] { return finished.count() == 2; }, 10000));
    EXPECT_EQ(requests("/version"), 0u);
    EXPECT_EQ(outcome_at(finished, 0).detail, UPDATES_MANAGED_TEXT);
}

TEST_F(ControllerPolicyTest, CapturePolicyDecidesWhatIsGrabbed) {
    auto options = this->options();
    // Declared before the controller, so it outlives the hook that holds a reference to it.
    std::atomic<int> primary_grabs{0};
    options.hooks.grab_primary = [&primary_grabs] {
        ++primary_grabs;
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(qRgb(200, 0, 0));
        return image;
    };
    write_policy({{"capture", "primary"}});
    auto app = make(std::move(options));
    configure(*app);
    app->start();
    app->on_hotkey();
    ASSERT_TRUE(test::wait_until([&] { return record_.windows.size() == 1; }, 5000));
    // The 200 is the red value the hook paints, which shows that its picture reached the window.
    EXPECT_EQ(record_.windows[0], "ticket capture200");
    EXPECT_EQ(primary_grabs.load(), 1);
    EXPECT_EQ(captures_.load(), 0) << "the whole desktop was grabbed";

    // "none": nothing is grabbed; the window opens without a picture, whose PNG is empty.
    write_policy({{"capture", "none"}});
    // Read now, unless the file watch was quicker.
    app->policy_monitor().reload();
    // Pressing the key earlier could still grab under "primary".
    ASSERT_TRUE(test::wait_until(
        [&] { return app->config()->policy_value("capture").value == "none"; }, 5000));
    app->on_hotkey();
    ASSERT_TRUE(test::wait_until([&] { return record_.tickets.size() == 2; }, 5000));
    EXPECT_TRUE(record_.tickets[1].image.isNull());
    // No picture is a success with empty bytes, not a failed capture.
    const PendingScreenshot::Result png = record_.tickets[1].screenshot->wait(1s);
    EXPECT_TRUE(png.ok);
    EXPECT_TRUE(png.png.isEmpty());
    EXPECT_EQ(captures_.load(), 0);
    EXPECT_EQ(primary_grabs.load(), 1);
}

TEST_F(ControllerPolicyTest, AChangedFileAppliesWhileRunning) {
    auto app = make();
    configure(*app);
    app->start();
    ASSERT_NE(app->hotkey_listener(), nullptr);
    EXPECT_EQ(app->hotkey_listener()->key_name(), "scroll_lock");
    write_policy({{"trigger_key", "f9"}, {"run_at_startup", false}});
    // The watch sees the new file and the controller follows: new key, start-up entry removed.
    ASSERT_TRUE(test::wait_until(
        [&] { return app->hotkey_listener() && app->hotkey_listener()->key_name() == "f9"; },
        5000));
    {
        // The last recorded call counts; earlier ones may have switched the entry on.
        std::lock_guard lock(record_.mutex);
        ASSERT_FALSE(record_.startup_calls.empty());
        EXPECT_FALSE(record_.startup_calls.back());
    }
    write_policy({{"trigger_key", "none"}});
    ASSERT_TRUE(test::wait_until([&] { return app->hotkey_listener() == nullptr; }, 5000));
    EXPECT_TRUE(menu_shows(*app, QStringLiteral("Nouvelle demande")));
}
