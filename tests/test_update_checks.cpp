// labels: threads
#include "support/controller_fixture.h"

#include <algorithm>

#include "support/log_capture.h"
#include "support/signing_key.h"

namespace {

using test::base64;

using Note = std::pair<std::string, std::string>;
using Kind = UpdateCheckOutcome::Kind;

}  // namespace

// The check runs on the calling thread and logs before it returns, so the log is read at once,
// while notes and outcomes are read only after a flush. The address is a loopback port where no
// server is expected to answer.
TEST_F(ControllerTest, BackgroundCheckWithServiceUnreachableOnlyWritesAConsoleLine) {
    AppControllerOptions o = options();
    o.update_url = "http://127.0.0.1:9/api/version";
    auto app = make(std::move(o));
    configure(*app);
    app->start();
    record_notes(*app);
    QSignalSpy outcomes(&app->checks(), &BackgroundChecks::update_check_finished);
    test::LogCapture log;
    app->checks().run_update_check(true);
    EXPECT_TRUE(log.has("[Updater] Réseau : impossible de joindre le serveur de mise à jour ("))
        << log.text();
    test::flush_events();
    // Checked after the flush, so a notification still queued by the check would have shown up
    // here.
    EXPECT_TRUE(record_.notes_copy().empty());
    ASSERT_EQ(outcomes.count(), 1);
    EXPECT_EQ(outcome_at(outcomes, 0).kind, Kind::Failed);
    EXPECT_TRUE(log.has("[Updater] " + outcome_at(outcomes, 0).detail)) << "the same reason";
}

// The same "up to date" answer is obtained twice: first with the silent argument true, which gives
// an outcome but no note, then from the tray menu, which gives both.
TEST_F(ControllerTest, UpToDateIsSilentInTheBackgroundAndNotifiedOnDemand) {
    auto app = make();
    configure(*app);
    app->start();
    record_notes(*app);
    QSignalSpy outcomes(&app->checks(), &BackgroundChecks::update_check_finished);
    app->checks().run_update_check(true);
    test::flush_events();
    EXPECT_TRUE(record_.notes_copy().empty());

    trigger_menu(*app, QStringLiteral("Vérifier les mises à jour"));  // on "UpdateCheck"
    ASSERT_TRUE(test::wait_until([&] { return !record_.notes_copy().empty(); }));
    EXPECT_EQ(record_.notes_copy()[0],
              (Note{"Velorin2", "Vous utilisez la dernière version (2.1.8)."}));
    // The menu's check runs on another thread and its note may be seen before its outcome, so both
    // are waited for. The expected count is 2 because the silent check above already reported one.
    ASSERT_TRUE(test::wait_until([&] { return outcomes.count() == 2; }));
    EXPECT_EQ(outcome_at(outcomes, 0), (UpdateCheckOutcome{Kind::UpToDate, ""}));
    EXPECT_EQ(outcome_at(outcomes, 1), (UpdateCheckOutcome{Kind::UpToDate, ""}));
}

TEST_F(ControllerTest, OnDemandCheckShowsNotificationAndReportsItsOutcome) {
    auto app = make();
    configure(*app);
    app->start();
    record_notes(*app);
    QSignalSpy outcomes(&app->checks(), &BackgroundChecks::update_check_finished);
    app->checks().run_update_check(false);
    test::flush_events();
    ASSERT_EQ(outcomes.count(), 1);
    EXPECT_EQ(outcome_at(outcomes, 0), (UpdateCheckOutcome{Kind::UpToDate, ""}));
    EXPECT_EQ(record_.notes_copy().size(), 1u);
}

TEST_F(ControllerTest, BetaChannelAnnouncesTheUpdateAndReportsARefusedInstaller) {
    auto app = make();
    configure(*app);
    app->config()->set(settings::BETA_UPDATES, true);
    app->start();
    record_notes(*app);
    QSignalSpy outcomes(&app->checks(), &BackgroundChecks::update_check_finished);
    app->checks().run_update_check(true);  // failures of the install show even when silent
    test::flush_events();
    const Json asked = standin().received("/version");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back()["query"].value("channel", ""), "beta");
    auto notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0],
              (Note{"Mise à jour bêta disponible",
                    "Velorin2 v2.2.0-beta.1 — téléchargement et installation en cours…"}));
    EXPECT_EQ(notes[1].first, "Mise à jour Velorin2");
    EXPECT_FALSE(notes[1].second.empty());
    ASSERT_EQ(outcomes.count(), 1);
    // The wording of the refusal is left open, but the user's note and the reported outcome must
    // carry the same text.
    EXPECT_EQ(outcome_at(outcomes, 0), (UpdateCheckOutcome{Kind::Failed, notes[1].second}));
    EXPECT_EQ(installer_launches_.load(), 0);
    EXPECT_FALSE(app->loop_ended());
}

TEST_F(ControllerTest, LaunchedInstallerEndsTheProgramAfterTheDelay) {
    test::SigningKey signer;
    const std::string installer(70000, 'I');
    Json answer =
        standin().control("download", {{"name", "v.exe"}, {"content_base64", base64(installer)}});
    // The signature is made from the version and the exact installer bytes, and is published under
    // the installer's name plus ".sig". The version given here is the one the manifest below
    // announces.
    standin().control("download",
                      {{"name", "v.exe.sig"},
                       {"content_base64", base64(signer.installer_signature("2.2.0", installer))}});
    standin().set_version_manifest(
        {{"version", "2.2.0"}, {"download_url", answer.value("url", "")}});
    AppControllerOptions o = options();
    // The updater gets the public half of the key that signed the file above, so this installer is
    // accepted.
    o.updater.public_key = signer.public_base64();
    auto app = make(std::move(o));
    configure(*app);
    app->start();
    record_notes(*app);
    QSignalSpy outcomes(&app->checks(), &BackgroundChecks::update_check_finished);
    app->checks().run_update_check(true);
    // The launch is counted before any event is processed: download, signature check and launch
    // all happen inside run_update_check().
    EXPECT_EQ(installer_launches_.load(), 1);
    test::flush_events();  // the announcement, then the shutdown
    EXPECT_FALSE(app->loop_ended()) << "the installer gets its delay";
    ASSERT_TRUE(test::wait_until([&] { return outcomes.count() == 1; }));
    EXPECT_EQ(record_.notes_copy().at(0).first, "Mise à jour disponible");
    EXPECT_EQ(outcome_at(outcomes, 0), (UpdateCheckOutcome{Kind::Installing, "2.2.0"}));
    ASSERT_TRUE(test::wait_until([&] { return app->loop_ended(); }));
}

// Three cases in turn: no configuration means no request and no note, a reachable service gives
// the "updated" note, and an unreachable one gives the offline note.
TEST_F(ControllerTest, ConfigurationSyncNotifications) {
    AppControllerOptions o = options();
    o.config_sync_delay = 0ms;
    // With the automatic checks off, the only syncs are those the test calls itself, which makes
    // the count of 0 requests below meaningful.
    o.hooks.start_background_checks = false;
    auto app = make(o);
    app->config()->set(settings::ALLOW_UNCONFIGURED, true);
    app->start();
    record_notes(*app);
    app->checks().bg_config_sync();  // not configured: nothing
    test::flush_events();
    EXPECT_TRUE(record_.notes_copy().empty());
    EXPECT_EQ(requests("/client-config"), 0u);

    configure(*app);
    app->checks().bg_config_sync();
    test::flush_events();
    auto notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], (Note{"Configuration mise à jour",
                              "La configuration « Marivane Informatique » a été mise à jour."}));

    // The first controller is destroyed before the notes are cleared, so nothing it still delivers
    // can be taken for a note of the second. The options were copied into make(), not moved,
    // because they are changed and used again here.
    app.reset();
    record_.notes.clear();
    o.api_base_url = "http://127.0.0.1:9/api";
    o.hooks.start_background_checks = true;  // this time through "ConfigSyncThread" itself
    // configure() is not called on this one: it works from the configuration the first controller
    // left behind.
    auto offline = make(o);
    offline->start();
    record_notes(*offline);
    ASSERT_TRUE(test::wait_until([&] { return !record_.notes_copy().empty(); }));
    notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0],
              (Note{"Mode offline",
                    "Serveur indisponible : utilisation de la dernière configuration locale."}));
}

// The service answered but this computer could not keep the configuration: the user is told
// that, not that the service is down.
TEST_F(ControllerTest, ConfigurationSyncThatCannotBeSavedSaysSo) {
    AppControllerOptions o = options();
    o.config_sync_delay = 0ms;
    o.hooks.start_background_checks = false;
    auto app = make(o);
    configure(*app);
    app->start();
    record_notes(*app);
    // Done only after configure() and start(), so that the setup can still write its files and
    // just the sync fails to save.
    test::make_config_unwritable(config_dir());
    app->checks().bg_config_sync();
    test::flush_events();
    // The one request shows that the service was reached, so the note below can only come from the
    // failed save.
    EXPECT_EQ(requests("/client-config"), 1u);
    const auto notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], (Note{"Velorin2",
                              "Configuration non enregistrée sur ce poste (dossier protégé ou "
                              "disque plein)."}));
}

// With an empty public key the updater still asks for the version but stops before the download.
// Two silent checks therefore give two requests and two failed outcomes, yet the "updates off"
// line is logged once, and v.exe is never requested although the manifest points to it.
TEST_F(ControllerTest, WithoutAPublisherTheCheckStillAsksButNothingIsDownloaded) {
    Json download =
        standin().control("download", {{"name", "v.exe"}, {"content_base64", base64("x")}});
    standin().set_version_manifest(
        {{"version", "2.2.0"}, {"download_url", download.value("url", "")}});
    AppControllerOptions o = options();
    o.updater.public_key = "";
    auto app = make(std::move(o));
    configure(*app);
    app->start();
    record_notes(*app);
    QSignalSpy outcomes(&app->checks(), &BackgroundChecks::update_check_finished);
    test::LogCapture log;
    app->checks().run_update_check(true);
    app->checks().run_update_check(true);
    const std::string off_line = std::string("[Updater] ") + Updater::UPDATES_OFF_MESSAGE;
    const auto lines = log.lines();
    // Whole lines are compared, so a longer line that merely contains the message would not be
    // counted.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), off_line), 1) << log.text();
    test::flush_events();
    EXPECT_TRUE(record_.notes_copy().empty()) << "no notice in the background";
    const std::string off = std::string("Version 2.2.0 publiée. ") + Updater::UPDATES_OFF_MESSAGE;
    ASSERT_EQ(outcomes.count(), 2);
    EXPECT_EQ(outcome_at(outcomes, 0), (UpdateCheckOutcome{Kind::Failed, off}));
    EXPECT_EQ(outcome_at(outcomes, 1), (UpdateCheckOutcome{Kind::Failed, off}));
    EXPECT_EQ(standin().received("/version").size(), 2u);
    EXPECT_TRUE(standin().received("/downloads/v.exe").empty());
    EXPECT_EQ(installer_launches_.load(), 0);

    // Asked for, the answer says why; up to date, the usual answer.
    app->checks().run_update_check(false);
    test::flush_events();
    auto notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], (Note{"Mise à jour Velorin2", off}));
    // 2.1.8 is the running version, so there is nothing to install and the missing key no longer
    // matters to the answer.
    standin().set_version_manifest({{"version", "2.1.8"}, {"download_url", ""}});
    app->checks().run_update_check(false);
    test::flush_events();
    notes = record_.notes_copy();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], (Note{"Velorin2", "Vous utilisez la dernière version (2.1.8)."}));
}

TEST_F(ControllerTest, NormalStartFinishesALegacyRemovalCutShort) {
    auto app = make();
    configure(*app);
    app->config()->set(settings::V1_REMOVAL_PENDING, true);
    // The pending flag is saved before start() so that the state on disk is that of a removal
    // interrupted in an earlier run.
    ASSERT_TRUE(app->config()->save());
    app->start();  // a normal start: the removal runs again on its own thread
    ASSERT_TRUE(
        test::wait_until([&] { return !app->config()->value(settings::V1_REMOVAL_PENDING); }));
    // A fresh ConfigManager reads the folder again, which shows the flag was cleared on disk too
    // and not just in the running program's memory; otherwise the removal would be repeated at the
    // next start.
    EXPECT_FALSE(ConfigManager(config_dir()).value(settings::V1_REMOVAL_PENDING));
}
