// labels: threads
#include "support/controller_fixture.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "platform/single_instance.h"
#include "platform/startup_registration.h"
#include "service/outbox.h"
#include "service/outbox_delivery.h"
#include "service/sync_manager.h"
#include "support/log_capture.h"
#include "ui/gui_thread.h"

// Each row lays out a site on disk and some stored settings, then start() must choose between the
// normal start, the wizard and a migration. The recorded window text tells which one was opened
// and with what arguments.
TEST_F(ControllerTest, StartUpDecisionTable) {
    struct Row {
        std::string name;
        std::function<void(ConfigManager&)> arrange;
        // legacy writes an old config.ini with a client code, host_ini a trevani.ini that names
        // servers. Rows that set both show which source wins.
        bool legacy = false, host_ini = false;
        std::string expected;  // "normal" or the window opened
    };
    // The first four rows have both files on the site, so they prove that the stored settings come
    // before anything found there. The fifth also has both and shows that the legacy installation
    // comes before the host software; the last two take the sources away one by one.
    const std::vector<Row> rows = {
        {"configured",
         [](ConfigManager& c) {
             c.set(settings::DISTRIBUTOR, "marivane-informatique");
             c.set(settings::CLIENT_NUMBER, "C1001");
             c.set(settings::DEVELOPER_MANUAL_FIRST_LAUNCH, true);
         },
         true, true, "normal"},
        {"skipped before", [](ConfigManager& c) { c.set(settings::ALLOW_UNCONFIGURED, true); },
         true, true, "normal"},
        {"developer",
         [](ConfigManager& c) { c.set(settings::DEVELOPER_MANUAL_FIRST_LAUNCH, true); }, true, true,
         "wizard beta=1 slug=- client=-"},
        {"legacy code unreadable",
         [](ConfigManager& c) { c.set(settings::V1_MIGRATION_MANUAL_FALLBACK, true); }, true, true,
         "wizard beta=0 slug=marivane client=-"},
        {"legacy installation", [](ConfigManager&) {}, true, true, "migration v1 record"},
        {"host software names a server", [](ConfigManager&) {}, false, true,
         "migration server none"},
        {"nothing found", [](ConfigManager&) {}, false, false, "wizard beta=0 slug=- client=-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir site;
        migration::LegacyPaths legacy;
        // Answers no in every row, so the outcome depends on the files written here and not on the
        // machine that runs the test.
        legacy.registry_hint = [] { return false; };
        if (row.legacy) {
            test::write_file(site / "config.ini", "[General]\nClient=C1001\n");
            legacy.install_dir = site.path();
            legacy.config_candidates = {site / "config.ini"};
        }
        migration::set_legacy_paths(legacy);
        migration::SitePaths paths;
        if (row.host_ini) {
            test::write_file(site / "trevani.ini", "[Reseau]\nOrdinateurServeur=POSTE3,SRV01\n");
            paths.trevani_ini = site / "trevani.ini";
        }
        migration::set_site_paths(paths);

        // All rows share this folder. It has to go before make(), or the row would begin with the
        // settings that the previous one saved.
        fs::remove_all(config_dir());
        record_.windows.clear();
        auto app = make();
        // The settings go in between make() and start(), because start() is what reads them to
        // take its decision.
        row.arrange(*app->config());
        app->config()->save();
        app->start();
        if (row.expected == "normal") {
            EXPECT_TRUE(record_.windows.empty());
            // The tray and the key listener belong to the normal start alone: while a
            // configuration window is open, both must stay null.
            EXPECT_NE(app->tray(), nullptr);
            EXPECT_NE(app->hotkey_listener(), nullptr);
        } else {
            ASSERT_EQ(record_.windows.size(), 1u);
            EXPECT_EQ(record_.windows[0], row.expected);
            EXPECT_EQ(app->tray(), nullptr);
            EXPECT_EQ(app->hotkey_listener(), nullptr);
        }
    }
}

// Calls the consumption directly, without start(), so no window or retry gets in the way. A file
// ends in one of three ways: applied and deleted, unusable and deleted, or refused by the service
// and kept.
TEST_F(ControllerTest, PendingBootstrapRulesAgainstTheService) {
    struct Case {
        std::string name;
        Json file;
        bool file_stays;
        bool configured_after;
        // False for the values that are rejected locally: a malformed file must not cost a single
        // request. An unknown distributor can only be found out by asking, so that row expects
        // true.
        bool asks_service;
    };
    // In the first row " Marivane-Informatique " and " c1001 " still match after trimming and a
    // change of case, and the stored number is "C1001". A space or hyphen inside the number is not
    // repaired: "C1 001" and "C-1001" are refused.
    const std::vector<Case> cases = {
        {"lower-case client accepted",
         {{"distributor_slug", " Marivane-Informatique "}, {"client_number", " c1001 "}},
         false,
         true,
         true},
        {"slug used when distributor_slug empty",
         {{"distributor_slug", ""}, {"slug", "marivane-informatique"}, {"client_number", "C1001"}},
         false,
         true,
         true},
        {"hyphen in client",
         {{"distributor_slug", "marivane-informatique"}, {"client_number", "C-1001"}},
         false,
         false,
         false},
        {"space inside client",
         {{"distributor_slug", "marivane-informatique"}, {"client_number", "C1 001"}},
         false,
         false,
         false},
        {"empty client",
         {{"distributor_slug", "marivane-informatique"}, {"client_number", ""}},
         false,
         false,
         false},
        {"21 characters",
         {{"distributor_slug", "marivane-informatique"}, {"client_number", std::string(21, 'A')}},
         false,
         false,
         false},
        {"not text", {{"distributor_slug", 5}, {"client_number", "C1001"}}, false, false, false},
        {"not an object", Json::array({1, 2}), false, false, false},
        {"unknown distributor",
         {{"distributor_slug", "inconnu"}, {"client_number", "C1001"}},
         false,
         false,
         true},
        {"refused bootstrap stays",
         {{"distributor_slug", "marivane-informatique"}, {"client_number", "C7777"}},
         true,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(config_dir());
        // Also forgets the requests received so far; otherwise a row that must ask nothing would
        // see those of the row before.
        standin().reset();
        write_pending(c.file);
        auto app = make();
        // This flag and the next are set to the opposite of what a successful bootstrap leaves, so
        // the checks at the end of the loop see a real change.
        app->config()->set(settings::RUN_AT_STARTUP, false);
        app->config()->set(settings::ALLOW_UNCONFIGURED, true);
        app->config()->save();
        app->try_consume_pending_install_bootstrap();
        EXPECT_EQ(pending_exists(), c.file_stays);
        EXPECT_EQ(app->config()->is_configured(), c.configured_after);
        EXPECT_EQ(requests("") > 0, c.asks_service);
        if (c.configured_after) {
            EXPECT_EQ(app->config()->value(settings::CLIENT_NUMBER), "C1001");
            EXPECT_FALSE(app->config()->value(settings::ALLOW_UNCONFIGURED));
            EXPECT_TRUE(app->config()->value(settings::RUN_AT_STARTUP));
        }
    }
    // A file that is not JSON is deleted.
    fs::remove_all(config_dir());
    fs::create_directories(config_dir());
    test::write_file(config_dir() / PENDING_INSTALL_BOOTSTRAP_FILE, "{ pas du json");
    make()->try_consume_pending_install_bootstrap();
    EXPECT_FALSE(pending_exists());
}

// An answer to the distributor list that holds no list (or refuses) is an answer: the
// distributor is not in it, so the file goes without a bootstrap. Only silence keeps the file,
// and its console line then says why.
TEST_F(ControllerTest, DistributorAnswerWithoutAListIsAnAnswer) {
    // Four shapes of useless answer: a list that is an object, a list that is a string, no list at
    // all, and a refusal. Each must lead to the same result as a list without this distributor.
    for (const char* body :
         {R"({"success": true, "distributors": {"slug": "marivane-informatique"}})",
          R"({"success": true, "distributors": "marivane-informatique"})", R"({"success": true})",
          R"({"success": false, "error": "maintenance"})"}) {
        SCOPED_TRACE(body);
        fs::remove_all(config_dir());
        standin().reset();
        standin().set_raw_answer("/distributors", body);
        write_pending({{"distributor_slug", "marivane-informatique"}, {"client_number", "C1001"}});
        auto app = make();
        EXPECT_EQ(app->try_consume_pending_install_bootstrap(), PendingBootstrap::Discarded);
        EXPECT_FALSE(pending_exists());
        EXPECT_FALSE(app->config()->is_configured());
        // The distributor is looked up first. Since it was not found, the client's configuration
        // must not be asked for.
        EXPECT_EQ(requests("/client-config"), 0u);
    }

    // Written again because the last round of the loop deleted it. From here on the service is
    // silent instead of answering badly.
    write_pending({{"distributor_slug", "marivane-informatique"}, {"client_number", "C1001"}});
    AppControllerOptions o = options();
    o.api_base_url = "http://127.0.0.1:9/api";  // nothing listens there
    auto app = make(std::move(o));
    test::LogCapture log;
    EXPECT_EQ(app->try_consume_pending_install_bootstrap(), PendingBootstrap::Unreachable);
    const std::string out = log.text();
    const std::string line = "[Bootstrap] fichier d'installation conservé : ";
    const auto at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    // Finding the prefix is not enough: a line break right after it would mean that the reason is
    // empty.
    EXPECT_NE(out[at + line.size()], '\n') << out;
    EXPECT_TRUE(pending_exists());
}

// start() tries the file before it chooses a window. With no answer it keeps the file, arms the
// retry and still opens the wizard, so the user can configure the workstation by hand in the
// meantime.
TEST_F(ControllerTest, PendingBootstrapKeptWhenServiceUnreachable) {
    write_pending({{"distributor_slug", "marivane-informatique"}, {"client_number", "C1001"}});
    AppControllerOptions o = options();
    o.api_base_url = "http://127.0.0.1:9/api";  // nothing listens there
    auto app = make(std::move(o));
    app->start();
    EXPECT_TRUE(pending_exists());
    EXPECT_FALSE(app->config()->is_configured());
    EXPECT_TRUE(app->pending_retry_armed());
    ASSERT_EQ(record_.windows.size(), 1u);
    EXPECT_EQ(record_.windows[0], "wizard beta=0 slug=- client=-");
}

// A workstation that boots before its network: the wizard shows, the file waits, and once the
// service answers the file configures the workstation, closes the wizard and starts normally.
TEST_F(ControllerTest, OfflineFirstBootEndsConfiguredFromThePendingFile) {
    write_pending({{"distributor_slug", "marivane-informatique"}, {"client_number", "C1001"}});
    // The list has two paths and both must fail, or the other one could still give an answer.
    for (const char* path : {"/distributors", "/distributors.php"})
        standin().set_failure(path, "500");
    AppControllerOptions o = options();
    // A short interval, so that several tries fit in the time the test waits.
    o.pending_retry_interval = 100ms;
    auto app = make(std::move(o));
    app->start();
    ASSERT_EQ(record_.windows.size(), 1u);
    // A QPointer turns null when its widget is destroyed, which is how the test sees later that
    // the wizard closed.
    QPointer<QWidget> wizard = app->first_config_window();
    ASSERT_TRUE(wizard);
    EXPECT_EQ(app->tray(), nullptr);

    // Still down: every try keeps the file.
    ASSERT_TRUE(test::wait_until([&] { return requests("/distributors") >= 3; }));
    EXPECT_TRUE(pending_exists());
    EXPECT_FALSE(app->config()->is_configured());

    for (const char* path : {"/distributors", "/distributors.php"})
        standin().set_failure(path, "ok");
    ASSERT_TRUE(test::wait_until([&] { return app->tray() != nullptr; }));
    // Lets a deletion still waiting in the event queue happen before the pointer is read.
    test::flush_events();
    EXPECT_FALSE(wizard) << "the wizard closes";
    EXPECT_EQ(app->first_config_window(), nullptr);
    EXPECT_FALSE(pending_exists());
    EXPECT_FALSE(app->pending_retry_armed());
    // Still one window: the end of the retry goes straight to the normal start and opens no second
    // wizard.
    EXPECT_EQ(record_.windows.size(), 1u);
    EXPECT_EQ(requests("/client-config"), 1u);
    EXPECT_EQ(record_.startup_calls, std::vector<bool>{true});
    // The controller goes first, so the checks below depend on what the files hold and not on its
    // memory.
    app.reset();
    // What the next start reads.
    ConfigManager stored(config_dir());
    EXPECT_TRUE(stored.is_configured());
    EXPECT_EQ(stored.value(settings::CLIENT_NUMBER), "C1001");
    EXPECT_FALSE(stored.value(settings::ALLOW_UNCONFIGURED));
}

// A workstation whose user skipped the configuration starts normally and shows no wizard, yet the
// retry keeps running behind it. When the service answers, the file configures the workstation,
// clears the skip flag and opens no window.
TEST_F(ControllerTest, SkippedWorkstationIsConfiguredFromThePendingFileOnceOnline) {
    write_pending({{"slug", "marivane-informatique"}, {"client_number", "C1001"}});
    for (const char* path : {"/distributors", "/distributors.php"})
        standin().set_failure(path, "500");
    AppControllerOptions o = options();
    o.pending_retry_interval = 100ms;
    auto app = make(std::move(o));
    app->config()->set(settings::ALLOW_UNCONFIGURED, true);
    app->config()->save();
    app->start();
    EXPECT_TRUE(record_.windows.empty());
    EXPECT_NE(app->tray(), nullptr);
    for (const char* path : {"/distributors", "/distributors.php"})
        standin().set_failure(path, "ok");
    ASSERT_TRUE(test::wait_until([&] { return !pending_exists(); }));
    // The file can disappear a moment before the retry is disarmed, so the two are waited for one
    // after the other.
    ASSERT_TRUE(test::wait_until([&] { return !app->pending_retry_armed(); }));
    EXPECT_TRUE(app->config()->is_configured());
    EXPECT_FALSE(app->config()->value(settings::ALLOW_UNCONFIGURED));
    EXPECT_TRUE(record_.windows.empty());
}

// One bootstrap at a time. The retry configures the workstation while the wizard is open: the
// wizard closes, and a wizard bootstrap that waited for its turn asks nothing and saves nothing.
TEST_F(ControllerTest, RetryThatConfiguresClosesTheWizardAndItsWaitingBootstrapGivesWay) {
    write_pending({{"distributor_slug", "marivane-informatique"}, {"client_number", "C1001"}});
    for (const char* path : {"/distributors", "/distributors.php"})
        standin().set_failure(path, "500");
    AppControllerOptions o = options();
    o.pending_retry_interval = 100ms;
    auto app = make(std::move(o));
    app->start();
    QPointer<QWidget> wizard = app->first_config_window();
    ASSERT_TRUE(wizard);

    // Holds the retry inside its request for 1.5 s, long enough for the other bootstrap to arrive
    // meanwhile. It must be in place before the distributor list works again, or the retry could
    // get through without stalling.
    standin().set_failure("/client-config", "stall", 1500);
    for (const char* path : {"/distributors", "/distributors.php"})
        standin().set_failure(path, "ok");
    // Once this request has arrived the retry has its turn, so the thread started next is sure to
    // come second.
    ASSERT_TRUE(test::wait_until([&] { return requests("/client-config") >= 1; }));
    // The optional tells a call that never returned from one that returned an error. It is read
    // only after join(), so it needs no lock.
    std::optional<Status> by_wizard;
    // The bootstrap blocks until its turn comes, while the retry needs this thread to go on
    // handling events. Run here, the call would keep the test from seeing the retry finish.
    std::thread user([&] {
        by_wizard = app->sync()->bootstrap_unconfigured(
            records::parse_distributor_entry(
                {{"id", 1}, {"slug", "marivane-informatique"}, {"name", "Marivane Informatique"}}),
            "C2002", APP_VERSION);
    });
    ASSERT_TRUE(test::wait_until([&] { return app->tray() != nullptr; }, 10000));
    user.join();
    test::flush_events();
    EXPECT_FALSE(wizard) << "the wizard closes";
    ASSERT_TRUE(by_wizard && !*by_wizard);
    // Giving way has an error kind of its own, so a caller can tell it from a failed bootstrap.
    EXPECT_EQ(by_wizard->error().kind, ErrorKind::Superseded);
    EXPECT_EQ(by_wizard->error().text, SyncManager::ALREADY_CONFIGURED);
    // The only request is the retry's: the waiting bootstrap checked the configuration again when
    // its turn came and sent nothing for C2002.
    EXPECT_EQ(requests("/client-config"), 1u);
    EXPECT_FALSE(pending_exists());
    app.reset();
    EXPECT_EQ(ConfigManager(config_dir()).value(settings::CLIENT_NUMBER), "C1001");
}

// The other way round: the wizard's bootstrap is under way when the service comes back. The retry
// waits for it, then gives way; the wizard's configuration stays.
TEST_F(ControllerTest, RetryWaitsForTheWizardsBootstrapAndLeavesItsConfiguration) {
    write_pending({{"distributor_slug", "marivane-informatique"}, {"client_number", "C1001"}});
    for (const char* path : {"/distributors", "/distributors.php"})
        standin().set_failure(path, "500");
    AppControllerOptions o = options();
    o.pending_retry_interval = 100ms;
    auto app = make(std::move(o));
    app->start();
    ASSERT_TRUE(app->first_config_window());

    // Stalls the wizard's request this time. The list still fails, so the retry cannot reach the
    // configuration step before it.
    standin().set_failure("/client-config", "stall", 1500);
    std::optional<Status> by_wizard;
    std::thread user([&] {
        by_wizard = app->sync()->bootstrap_unconfigured(
            records::parse_distributor_entry(
                {{"id", 1}, {"slug", "marivane-informatique"}, {"name", "Marivane Informatique"}}),
            "C2002", APP_VERSION);
    });
    // The list is repaired only once the wizard's request is under way, which fixes the order:
    // wizard first, retry second.
    ASSERT_TRUE(test::wait_until([&] { return requests("/client-config") >= 1; }));
    for (const char* path : {"/distributors", "/distributors.php"})
        standin().set_failure(path, "ok");
    // The retry disarms itself once it finds the workstation configured. The limit of 10 s leaves
    // ample room for the 1.5 s stall.
    ASSERT_TRUE(test::wait_until([&] { return !app->pending_retry_armed(); }, 10000));
    user.join();
    ASSERT_TRUE(by_wizard);
    EXPECT_TRUE(*by_wizard) << by_wizard->error_text();
    EXPECT_EQ(requests("/client-config"), 1u) << "the retry asked nothing";
    EXPECT_EQ(app->config()->value(settings::CLIENT_NUMBER), "C2002");
    // Read back from disk as well: the C1001 of the pending file must have overwritten neither the
    // memory nor the store.
    EXPECT_EQ(ConfigManager(config_dir()).value(settings::CLIENT_NUMBER), "C2002");
}

// A refusal is an answer, unlike silence, so trying again within the same run would only repeat
// it. The file stays for the next start.
TEST_F(ControllerTest, RefusedPendingBootstrapIsNotRetriedBeforeTheNextStart) {
    write_pending({{"slug", "marivane-informatique"}, {"client_number", "C7777"}});
    AppControllerOptions o = options();
    o.pending_retry_interval = 50ms;
    auto app = make(std::move(o));
    app->start();
    EXPECT_TRUE(pending_exists());
    EXPECT_FALSE(app->pending_retry_armed());
    // Six intervals of 50 ms: a retry armed by mistake would have raised the count below well
    // above 1.
    test::run_events_for(300);
    EXPECT_EQ(requests("/client-config"), 1u);
}

// The store cannot write its files: the pending file is not taken as applied.
TEST_F(ControllerTest, UnsavedPendingBootstrapKeepsTheFileAndOpensTheWizard) {
    write_pending({{"slug", "marivane-informatique"}, {"client_number", "C1001"}});
    test::make_config_unwritable(config_dir());
    auto app = make();
    app->start();
    // The service was asked and it answered; the save is the step that failed. The file is
    // therefore kept, and the wizard opens as on an unconfigured workstation.
    EXPECT_EQ(requests("/client-config"), 1u);
    EXPECT_TRUE(pending_exists());
    EXPECT_FALSE(app->config()->is_configured()) << "nothing claims what the disk does not hold";
    ASSERT_EQ(record_.windows.size(), 1u);
    EXPECT_EQ(record_.windows[0], "wizard beta=0 slug=- client=-");
}

// Ends the wizard both ways while the store cannot be written. Each result has its own message,
// and in both cases the pending file must survive, since nothing on disk replaces it yet.
TEST_F(ControllerTest, UnsavedCompletionKeepsThePendingFileAndTellsTheUser) {
    const std::vector<std::pair<FirstLaunchResult, std::string>> cases = {
        {FirstLaunchResult::Configured,
         "La configuration n'a pas pu être enregistrée sur ce poste."},
        {FirstLaunchResult::Skipped,
         "Le choix « Ignorer » n'a pas pu être enregistré : la configuration sera demandée au "
         "prochain démarrage."},
    };
    for (const auto& [result, message] : cases) {
        SCOPED_TRACE(message);
        fs::remove_all(config_dir());
        record_.notes.clear();
        auto app = make();
        app->start();  // unconfigured: the wizard
        // Written after start(), which would otherwise have tried the file and used it up.
        write_pending({{"slug", "marivane-informatique"}, {"client_number", "C1001"}});
        test::make_config_unwritable(config_dir());
        app->on_first_launch_done(result);
        record_notes(*app);
        ASSERT_TRUE(test::wait_until([&] { return !record_.notes_copy().empty(); }));
        EXPECT_EQ(record_.notes_copy()[0].second, message);
        EXPECT_TRUE(pending_exists());
    }
}

// The reset has to be on disk before the program restarts, because the new process reads its state
// from there. When it cannot be saved, the running program goes on with its configuration intact
// and only tells the user.
TEST_F(ControllerTest, UnsavedReconfigureDoesNotRestart) {
    auto app = make();
    configure(*app);
    app->start();
    record_notes(*app);
    // Made unwritable only now, so the configuration and the normal start above went through as
    // usual.
    test::make_config_unwritable(config_dir());
    app->reconfigure();
    EXPECT_EQ(record_.relaunches, 0);
    EXPECT_FALSE(app->loop_ended());
    EXPECT_TRUE(app->config()->is_configured());
    ASSERT_TRUE(test::wait_until([&] { return !record_.notes_copy().empty(); }));
    EXPECT_EQ(record_.notes_copy()[0].second,
              "La réinitialisation n'a pas pu être enregistrée : la configuration de ce poste "
              "ne peut pas être écrite.");
}

// No X display here: the key cannot be watched, and the user is told once.
TEST_F(ControllerTest, UnavailableKeyListenerIsNotifiedOnce) {
    const char* old_display = std::getenv("DISPLAY");
    // Copied, because a later setenv() may invalidate the pointer that getenv() returned.
    const std::string saved = old_display ? old_display : "";
    ::setenv("DISPLAY", ":97", 1);  // no server there
    AppControllerOptions o = options();
    // The real listener has to run here: its failure to reach the display is what raises the
    // notification.
    o.hooks.start_hotkey_listener = true;
    auto app = make(std::move(o));
    configure(*app);
    app->start();
    record_notes(*app);
    ASSERT_TRUE(test::wait_until([&] { return !record_.notes_copy().empty(); }));
    app->change_hotkey("pause");  // fails the same way, without a second notification
    // Waits until the second listener has failed too. Before that, a count of one would not show
    // that its notification was held back.
    ASSERT_TRUE(test::wait_until([&] {
        return app->hotkey_listener() && !app->hotkey_listener()->running() &&
               app->hotkey_listener()->unavailable();
    }));
    // Leaves time for a second notification to arrive, if one were sent.
    test::run_events_for(300);
    // Put back before the assertions below: a failed ASSERT leaves the function at once and would
    // pass the changed display on to later tests.
    if (old_display)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    const auto notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, "Touche indisponible");
    EXPECT_EQ(notes[0].second,
              "La touche de déclenchement (Arrêt défil) n'est pas disponible sur cette session : "
              "elle n'ouvrira pas de demande.");
}

// The developer flag asks for a first configuration by hand, so start() must not touch the file:
// no request goes out, its content stays the same and the wizard opens with beta=1.
TEST_F(ControllerTest, DeveloperModeLeavesThePendingFileAlone) {
    const Json pending = {{"distributor_slug", "marivane-informatique"},
                          {"client_number", "C1001"}};
    write_pending(pending);
    auto app = make();
    app->config()->set(settings::DEVELOPER_MANUAL_FIRST_LAUNCH, true);
    app->config()->save();
    app->start();
    EXPECT_TRUE(pending_exists());
    EXPECT_EQ(test::read_file(config_dir() / PENDING_INSTALL_BOOTSTRAP_FILE), pending.dump());
    EXPECT_EQ(requests(""), 0u);
    ASSERT_EQ(record_.windows.size(), 1u);
    EXPECT_EQ(record_.windows[0], "wizard beta=1 slug=- client=-");
}

TEST_F(ControllerTest, ConfiguredWorkstationIsBootstrappedAgainFromTheFile) {
    {
        // Lives in its own block, so that it is destroyed before the next controller reads the
        // stored configuration.
        auto first = make();
        configure(*first, "C2002");
    }
    write_pending({{"slug", "marivane-informatique"}, {"client_number", "C1001"}});
    auto app = make();
    // A pending file wins over an existing configuration: C2002 is replaced by C1001, and the
    // normal start follows without any window.
    app->start();
    EXPECT_FALSE(pending_exists());
    EXPECT_EQ(app->config()->value(settings::CLIENT_NUMBER), "C1001");
    EXPECT_NE(app->tray(), nullptr);
    EXPECT_TRUE(record_.windows.empty());
}

// Follows one workstation over two starts. A skip stores the permission to run unconfigured, the
// next start honours it without a window, and a completed configuration takes that permission
// back.
TEST_F(ControllerTest, CompletionAndSkippedPath) {
    write_pending({{"slug", "x"}});
    {
        auto app = make();
        app->config()->set(settings::DEVELOPER_MANUAL_FIRST_LAUNCH, true);
        app->config()->save();
        app->start();
        // A skip also clears the developer flag; if it stayed, the next start would open the
        // wizard again.
        app->on_first_launch_done(FirstLaunchResult::Skipped);
        EXPECT_TRUE(app->config()->value(settings::ALLOW_UNCONFIGURED));
        EXPECT_FALSE(app->config()->value(settings::DEVELOPER_MANUAL_FIRST_LAUNCH));
        EXPECT_TRUE(pending_exists()) << "kept by a skip";
        EXPECT_NE(app->tray(), nullptr);
    }
    record_.windows.clear();
    {
        auto app = make();  // next start: straight to the normal start
        app->start();
        EXPECT_TRUE(record_.windows.empty());
        EXPECT_NE(app->tray(), nullptr);
        // Set by hand so that the completion has something to clear: a stored fallback flag makes
        // an unconfigured start open the wizard.
        app->config()->set(settings::V1_MIGRATION_MANUAL_FALLBACK, true);
        app->on_first_launch_done(FirstLaunchResult::Configured);
        EXPECT_FALSE(app->config()->value(settings::ALLOW_UNCONFIGURED));
        EXPECT_FALSE(app->config()->value(settings::V1_MIGRATION_MANUAL_FALLBACK));
        EXPECT_FALSE(pending_exists());
    }
}

TEST_F(ControllerTest, LoginStartFollowsTheStoredFlag) {
    {
        auto app = make();
        configure(*app);
        app->start();
    }
    // Exactly one call for the whole start, so the registration is not written twice.
    EXPECT_EQ(record_.startup_calls, std::vector<bool>{true});
    record_.startup_calls.clear();
    {
        auto app = make();
        app->config()->set(settings::RUN_AT_STARTUP, false);
        app->config()->save();
        app->start();
        app->set_startup(false);  // the settings toggle
    }
    // One call in all for start() and the toggle together, and its value is false.
    EXPECT_EQ(record_.startup_calls, std::vector<bool>{false});
}

// Work handed over by other threads is queued and runs on the GUI thread in the order of posting.
// The second report fails on purpose between two good ones: its error must end in the log and
// leave the rest of the queue alone.
TEST_F(ControllerTest, ReportsAreHandledInPostingOrderAndAFailingOneDoesNotStopTheOthers) {
    auto app = make();
    configure(*app);
    app->start();
    record_notes(*app);
    ticket_window_fails_ = true;
    // What a background thread hands over, through guards made here on the GUI thread.
    QPointer<BackgroundChecks> checks(&app->checks());
    auto note = [checks](const char* title) {
        gui_thread::post(checks, [title](BackgroundChecks& c) {
            Q_EMIT c.notify(QString::fromLatin1(title), QStringLiteral("x"));
        });
    };
    // Joined at once, so A, the key press and B are all queued before the menu item below. Nothing
    // is handled until events are flushed.
    std::thread([&] {
        note("A");
        app->on_hotkey();  // its window fails to open
        note("B");
    }).join();
    trigger_menu(*app, QStringLiteral("Paramètres"));
    std::thread([&] { note("C"); }).join();
    EXPECT_EQ(record_.settings_opened, 0) << "the menu item runs once the menu has closed";
    test::LogCapture log;
    // Handles the whole queue in one go, with the log capture already in place to catch the
    // failure.
    test::flush_events();
    EXPECT_TRUE(log.has("[Events] « show_main » : fenêtre impossible")) << log.text();
    auto notes = record_.notes_copy();
    // B and C prove that the failure in between stopped nothing, and their order shows that no
    // report overtook another.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].first, "A");
    EXPECT_EQ(notes[1].first, "B");
    EXPECT_EQ(notes[2].first, "C");
    EXPECT_EQ(record_.settings_opened, 1);
}

// Two presses queue two captures, and the later one must replace the window of the earlier one. A
// press whose capture fails changes nothing.
TEST_F(ControllerTest, TwoKeyPressesLeaveOneTicketWindow) {
    auto app = make();
    configure(*app);
    app->start();
    app->on_hotkey();
    app->on_hotkey();
    capture_fails_ = true;
    test::LogCapture log;
    // The failure shows in the log as soon as the call returns, before any event is handled, so no
    // window can follow from this press.
    app->on_hotkey();  // dropped, no event
    EXPECT_TRUE(log.has("[Capture]")) << log.text();
    // The window carries the name of its capture, so this waits for the second picture and not
    // just for some window.
    ASSERT_TRUE(test::wait_until([&] {
        return app->ticket_window() &&
               app->ticket_window()->objectName() == QStringLiteral("capture2");
    }));
    test::flush_events();
    int windows = 0;
    // Counts the windows still attached to the root. A replaced window that was hidden but not
    // destroyed would make this 2.
    for (QWidget* w : app->root_window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isWindow()) ++windows;
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(app->ticket_window()->objectName(), QStringLiteral("capture2"));
}

TEST_F(ControllerTest, TicketWindowOpensWhileItsPictureIsEncoded) {
    auto app = make();
    configure(*app);
    app->start();
    // Keeps the encoder busy until it is cleared, so the window has to appear without waiting for
    // the PNG.
    encode_held_ = true;
    app->on_hotkey();
    ASSERT_TRUE(test::wait_until([&] { return app->ticket_window() != nullptr; }));
    std::shared_ptr<PendingScreenshot> first;
    {
        // The record is shared with other threads, so it is read under its lock.
        std::lock_guard lock(record_.mutex);
        ASSERT_EQ(record_.tickets.size(), 1u);
        first = record_.tickets[0].screenshot;
    }
    EXPECT_FALSE(first->finished());  // the window is there; its PNG is still being made

    // A second press while the first picture is encoding replaces it: the first encoding stops
    // and hands out nothing, the new window gets its own picture.
    app->on_hotkey();
    std::shared_ptr<PendingScreenshot> second;
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(record_.mutex);
        if (record_.tickets.size() == 2) second = record_.tickets[1].screenshot;
        return second != nullptr;
    }));
    // The hold is still on here, so the first encoding can only have finished by being stopped,
    // not by completing its picture.
    ASSERT_TRUE(test::wait_until([&] { return first->finished(); }));
    // A zero wait is enough, since the result is known to be finished. It must report failure and
    // not hand out an outdated picture.
    EXPECT_FALSE(first->wait(0ms).ok);
    // Released only after the first picture has been checked, so the second encoding can now run
    // to its end.
    encode_held_ = false;
    const PendingScreenshot::Result picture = second->wait(5s);
    ASSERT_TRUE(picture.ok) << picture.error;
    EXPECT_EQ(picture.png, QByteArray("capture2"));
    test::flush_events();
    EXPECT_EQ(app->ticket_window()->objectName(), QStringLiteral("capture2"));
    // At most one encoding for each of the two windows: replacing the first must not start extra
    // work.
    EXPECT_LE(encodings_started_, 2);
}

TEST_F(ControllerTest, SettingsOpenOnceAndAreRaised) {
    auto app = make();
    configure(*app);
    app->start();
    trigger_menu(*app, QStringLiteral("Paramètres"));
    // Both clicks are queued before any event runs, so the second finds no window at the moment it
    // is made. It still must not open another one once the queue is handled.
    trigger_menu(*app, QStringLiteral("Paramètres"));
    test::flush_events();
    app->open_settings();
    EXPECT_EQ(record_.settings_opened, 1);
    ASSERT_NE(app->settings_window(), nullptr);
    // Destroying the window must make the controller forget it. If the old pointer stayed, the
    // next call would try to raise a window that no longer exists.
    delete app->settings_window();  // closed by the user
    app->open_settings();
    EXPECT_EQ(record_.settings_opened, 2);
}

// An update asks for the shutdown through a signal, and the controller ends the loop only after a
// delay. Until then everything keeps running; afterwards the tray, the listener and the root
// window are gone.
TEST_F(ControllerTest, ShutdownForUpdateQuitsAfterTheDelay) {
    auto app = make();
    configure(*app);
    app->start();
    Q_EMIT app->checks().shutdown_for_update();
    test::flush_events();
    EXPECT_FALSE(app->loop_ended()) << "not at once: the installer needs the delay";
    EXPECT_NE(app->tray(), nullptr);
    ASSERT_TRUE(test::wait_until([&] { return app->loop_ended(); }));
    // The loop ends once: the delayed quit must not run its teardown a second time.
    EXPECT_EQ(record_.loop_ends, 1);
    EXPECT_EQ(app->tray(), nullptr);
    EXPECT_EQ(app->hotkey_listener(), nullptr);
    EXPECT_EQ(app->root_window(), nullptr);
}

TEST_F(ControllerTest, QuitFromTheTrayMenu) {
    auto app = make();
    configure(*app);
    app->start();
    // Quitting takes effect at once, unlike the settings item, which waits until the menu has
    // closed.
    trigger_menu(*app, QStringLiteral("Quitter"));
    EXPECT_TRUE(app->loop_ended());
    EXPECT_EQ(app->tray(), nullptr);
    // Handles what was still queued after the teardown, where an event aimed at a destroyed object
    // would show.
    test::flush_events();
}

TEST_F(ControllerTest, TrayMenuOpensTheSettingsOnceTheMenuHasClosed) {
    auto app = make();
    configure(*app);
    app->start();
    trigger_menu(*app, QStringLiteral("Paramètres"));
    EXPECT_EQ(record_.settings_opened, 0);
    // The item only posts its action; this is where it runs. Before it the count is 0, after it 1.
    test::flush_events();
    EXPECT_EQ(record_.settings_opened, 1);
}

TEST_F(ControllerTest, HotkeyChangeMakesANewListenerForTheStoredKey) {
    auto app = make();
    configure(*app);
    app->start();
    auto first = app->hotkey_listener();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->key_name(), "scroll_lock");
    app->config()->set(settings::TRIGGER_KEY, "f9");
    // The argument plays no part in the choice: the key is taken from the settings, so "ignored"
    // still gives a listener for "f9". The new key must therefore be stored before this call.
    app->change_hotkey("ignored");
    ASSERT_NE(app->hotkey_listener(), nullptr);
    EXPECT_NE(app->hotkey_listener(), first);
    EXPECT_EQ(app->hotkey_listener()->key_name(), "f9");
}

// The requests waiting to leave were made for the configuration that the reset erases.
TEST_F(ControllerTest, ReconfigureEmptiesTheOutbox) {
    auto app = make();
    configure(*app);
    for (int i = 0; i < 2; ++i) {
        KeptRequest request = app->outbox()->new_request();
        // Ties the request to the configuration and service in use now, which is why it loses its
        // meaning once that configuration is reset.
        request.identity = outbox_delivery::current_identity(*app->config(), *app->api());
        request.button = records::parse_action_button({{"id", 101}, {"label", "Panne caisse"}});
        request.description = "Gardée pendant la coupure";
        // Must hold, or the empty outbox at the end would prove nothing.
        ASSERT_TRUE(app->outbox()->keep(request).kept);
    }
    // start() has not been called, so it is the reset that empties the outbox and not a delivery.
    app->reconfigure();
    EXPECT_EQ(record_.relaunches, 1);
    EXPECT_TRUE(app->outbox()->entries().empty());
}

// A reset has to erase the configuration, restore the defaults, delete the pending file and save
// all this before it starts the new process and ends this one.
TEST_F(ControllerTest, ReconfigureResetsAndRestarts) {
    auto app = make();
    configure(*app);
    // Differs from the default, so the value true further down shows that the setting was reset
    // and not just left alone.
    app->config()->set(settings::RUN_AT_STARTUP, false);
    app->config()->save();
    app->start();
    write_pending({{"slug", "x"}});
    // The argument asks for the developer's manual first launch. It is the one flag that has to
    // survive the reset, because the new process must find it.
    app->reconfigure(true);
    EXPECT_FALSE(pending_exists());
    EXPECT_FALSE(app->config()->is_configured());
    EXPECT_TRUE(app->config()->value(settings::RUN_AT_STARTUP));
    EXPECT_TRUE(app->config()->value(settings::DEVELOPER_MANUAL_FIRST_LAUNCH));
    EXPECT_EQ(record_.relaunches, 1);
    EXPECT_TRUE(app->loop_ended());
    // A fresh store on the same folder sees what the restarted program would read.
    ConfigManager reread(config_dir());
    EXPECT_TRUE(reread.value(settings::DEVELOPER_MANUAL_FIRST_LAUNCH));
    EXPECT_FALSE(reread.value(settings::ALLOW_UNCONFIGURED));
}

TEST_F(ControllerTest, FailedRestartOpensTheFirstConfigurationHere) {
    auto app = make();
    configure(*app);
    app->start();
    // Makes the relaunch report this error. The reset is already saved by then, so the program
    // cannot simply go back to its former configuration.
    record_.relaunch_error = "exécutable introuvable";
    test::LogCapture log;
    app->reconfigure();
    EXPECT_TRUE(log.has("[Restart] exécutable introuvable")) << log.text();
    // The loop goes on because no other process takes over: ending it here would leave the user
    // without any program at all.
    EXPECT_FALSE(app->loop_ended());
    EXPECT_EQ(app->tray(), nullptr);
    EXPECT_EQ(app->hotkey_listener(), nullptr);
    ASSERT_EQ(record_.windows.size(), 1u);
    EXPECT_EQ(record_.windows[0], "wizard beta=0 slug=- client=-");
    app->on_first_launch_done(
        FirstLaunchResult::Skipped);  // the flow's completion starts them again
    EXPECT_NE(app->tray(), nullptr);
    EXPECT_NE(app->hotkey_listener(), nullptr);
}

// Quits while worker threads are blocked in requests. The quit must not wait for them, and they
// must cope with a controller that has gone by the time their answers arrive.
TEST_F(ControllerTest, QuitWhileRequestsAreInFlightNeitherCrashesNorHangs) {
    constexpr int kStallMs = 3000;
    standin().set_failure("/version", "stall", kStallMs);
    standin().set_failure("/client-config", "stall", kStallMs);
    AppControllerOptions o = options();
    o.update_check_delay = 0ms;  // "UpdateThread" and "ConfigSyncThread" ask at once
    o.config_sync_delay = 0ms;
    auto app = make(std::move(o));
    configure(*app);
    app->start();
    // Made while the object is alive; it keeps its count after the controller is destroyed and can
    // still be read at the end.
    QSignalSpy outcomes(&app->checks(), &BackgroundChecks::update_check_finished);
    app->checks().request_update_check();  // "UpdateCheck", asked for by the user
    // Quits only once both version checks, the automatic one and the user's, and the configuration
    // request have reached the service, so that they really are in flight.
    ASSERT_TRUE(
        test::wait_until([&] { return requests("/version") >= 2 && requests("/client-config"); }));
    QElapsedTimer quitting;
    quitting.start();
    app->quit();
    app.reset();
    test::flush_events();
    // Under 3000 ms means that neither quit() nor the destructor waited for the stalled answers.
    EXPECT_LT(quitting.elapsed(), kStallMs) << "the quit waited for the requests";
    // The answers come after the controller is gone: the workers find nothing to report to.
    test::run_events_for(kStallMs + 1000);
    EXPECT_TRUE(record_.notes_copy().empty());
    EXPECT_EQ(outcomes.count(), 0);
}

// The configured address is trimmed and loses its whole query, so "?channel=x&y=1" disappears. The
// channel is then added from the setting, read again at each call: no restart is needed when the
// flag changes.
TEST_F(ControllerTest, VersionCheckUrlFollowsTheBetaFlag) {
    AppControllerOptions o = options();
    o.update_url = " https://h.invalid/api/version?channel=x&y=1 ";
    auto app = make(std::move(o));
    EXPECT_EQ(app->checks().version_check_url(), "https://h.invalid/api/version");
    app->config()->set(settings::BETA_UPDATES, true);
    EXPECT_EQ(app->checks().version_check_url(), "https://h.invalid/api/version?channel=beta");
}

TEST(SingleInstance, SecondOwnerWaitsThenGivesUpOrTakesOver) {
    test::TempDir dir;
    std::string error;
    bool elsewhere = false;
    // The last argument tells the two kinds of failure apart: true when another owner holds the
    // lock, false when the lock could not be made at all.
    auto first = platform::SingleInstanceLock::acquire(0ms, dir.path(), &error, &elsewhere);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_FALSE(elsewhere);

    // Waits its 200 ms in vain, since the first owner still holds the lock.
    auto second = platform::SingleInstanceLock::acquire(200ms, dir.path(), &error, &elsewhere);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(elsewhere);

    // A restart: the old owner lets go while the new one waits.
    std::thread release([&] {
        std::this_thread::sleep_for(150ms);
        first.reset();
    });
    auto third = platform::SingleInstanceLock::acquire(5000ms, dir.path(), &error, &elsewhere);
    // Joined before the check, so the thread has finished with the lock it releases.
    release.join();
    EXPECT_NE(third, nullptr) << error;
}

// Without a session runtime folder the lock goes to a folder of this user's alone, never to the
// shared temporary folder where another user could take it first.
TEST(SingleInstance, WithoutARuntimeFolderTheLockIsInAPrivateFolder) {
    test::ScopedAppData home;
    // The optional keeps an unset variable apart from an empty one, so that each can be put back
    // exactly as it was.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
        const char* v = std::getenv(name);
        saved[name] = v ? std::optional<std::string>(v) : std::nullopt;
        ::unsetenv(name);
    }
    std::string error;
    bool elsewhere = false;

    const fs::path in_home = home.root() / ".cache" / "Velorin2";
    fs::create_directories(in_home);
    // Readable by everyone, as an existing folder may be. Taking the lock must bring it down to
    // the owner's rights alone, not just create new folders that way.
    fs::permissions(in_home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read |
                                 fs::perms::others_exec);  // left open before: tightened
    // No folder is given, so the lock chooses its own: without the two variables it falls back to
    // .cache in the home folder.
    auto lock = platform::SingleInstanceLock::acquire(0ms, {}, &error, &elsewhere);
    ASSERT_NE(lock, nullptr) << error;
    EXPECT_TRUE(fs::exists(in_home / "Velorin2.lock"));
    EXPECT_EQ(fs::status(in_home).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(platform::SingleInstanceLock::acquire(0ms, {}, &error, &elsewhere), nullptr);
    EXPECT_TRUE(elsewhere) << "the same lock for the next start";
    lock.reset();

    const fs::path cache = home.root() / "cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    // XDG_CACHE_HOME now comes before the home folder, and the missing folders are created with
    // the owner's rights alone.
    lock = platform::SingleInstanceLock::acquire(0ms, {}, &error, &elsewhere);
    ASSERT_NE(lock, nullptr) << error;
    EXPECT_TRUE(fs::exists(cache / "Velorin2" / "Velorin2.lock"));
    EXPECT_EQ(fs::status(cache / "Velorin2").permissions() & fs::perms::all, fs::perms::owner_all);
    lock.reset();

    // A link planted in the folder's place is not followed.
    fs::remove_all(cache / "Velorin2");
    fs::create_directories(home.root() / "elsewhere");
    fs::create_directory_symlink(home.root() / "elsewhere", cache / "Velorin2");
    // Emptied first, so that the text checked below can only come from this attempt.
    error.clear();
    EXPECT_EQ(platform::SingleInstanceLock::acquire(0ms, {}, &error, &elsewhere), nullptr);
    // Nobody holds the lock here. Reporting another owner would make the program look as if it
    // were already running, so this case must come with an error text instead.
    EXPECT_FALSE(elsewhere);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(home.root() / "elsewhere" / "Velorin2.lock"));

    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

TEST(StartupRegistration, AutostartEntryIsWrittenAndRemoved) {
    test::TempDir dir;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // The path has a space and a percent sign on purpose. In a desktop entry a command with a
    // space needs quotes, and a percent sign starts a field code, so "50%" has to be written
    // "50%%".
    EXPECT_EQ(platform::set_run_at_login(true, "/opt/Mon Appli/50%/Velorin2"), "");
    const fs::path entry = dir / "autostart" / "Velorin2.desktop";
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_NE(test::read_file(entry).find("Type=Application\n"), std::string::npos);
    EXPECT_EQ(platform::run_at_login_command(), "\"/opt/Mon Appli/50%%/Velorin2\"");
    EXPECT_EQ(platform::set_run_at_login(false, {}), "");
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(platform::set_run_at_login(false, {}), "") << "a missing entry is not an error";
    // Without an entry there is no command at all, which is not the same as an empty one.
    EXPECT_FALSE(platform::run_at_login_command());
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// A request kept in the outbox before start() plays the part of one left by an earlier run. The
// normal start must send it, tell the user and remove it.
TEST_F(ControllerTest, ARequestKeptByAnEarlierRunLeavesAfterTheNormalStart) {
    AppControllerOptions o = options();
    // Answers that the network is there, so the delivery does not depend on the real connection of
    // the machine.
    o.outbox_probe = [] { return true; };
    auto app = make(o);
    configure(*app);
    KeptRequest request = app->outbox()->new_request();
    request.identity = outbox_delivery::current_identity(*app->config(), *app->api());
    request.button = records::parse_action_button({{"id", 101}, {"label", "Panne caisse"}});
    request.description = "Gardée pendant la coupure";
    request.first_name = "Zoé";
    // Kept before start(), so the delivery finds it already waiting, as it would after a restart.
    ASSERT_TRUE(app->outbox()->keep(request).kept);
    app->start();
    record_notes(*app);
    ASSERT_TRUE(test::wait_until([&] { return !record_.notes_copy().empty(); }, 15000));
    const auto notes = record_.notes_copy();
    EXPECT_EQ(notes[0].first, "Demande envoyée");
    EXPECT_EQ(notes[0].second, "Votre demande de Panne caisse a été envoyée.");
    const Json tickets = standin().received("/create-ticket");
    // Exactly one ticket: a request that was sent but not removed from the outbox could leave
    // twice.
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0]["body"]["description"], "Gardée pendant la coupure");
    EXPECT_EQ(app->outbox()->count(), 0u);
}
