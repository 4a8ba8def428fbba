// labels: threads
// The program as one of thousands of clients of its service, against the real stand-in: "come
// back later" (429, 503 with Retry-After) ends a request and sets the next one, on virtual
// time; a 503 without it still tries the ".php" path; "not modified" changes nothing on disk;
// repeats of the checks are quiet; a kept request under 429 leaves after the delay, once, with
// the connectivity probe's targets out of reach; staged releases by install id.
#include <QSignalSpy>

#include <atomic>

#include <gtest/gtest.h>

#include "controller/background_checks.h"
#include "controller/outbox_job.h"
#include "core/config_manager.h"
#include "service/api_client.h"
#include "service/connectivity_probe.h"
#include "service/outbox.h"
#include "service/outbox_delivery.h"
#include "service/sync_manager.h"
#include "service/ticket_submission.h"
#include "service/updater.h"
#include "support/settle.h"
#include "support/standin_suite.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using Kind = UpdateCheckOutcome::Kind;

namespace {

// A configured workstation whose services talk to the suite's stand-in on a clock the test
// moves; notifications and update outcomes as the GUI thread gets them.
class ServiceLoadTest : public test::StandInSuite {
  protected:
    void SetUp() override {
        StandInSuite::SetUp();
        if (HasFatalFailure()) return;
        config = std::make_shared<ConfigManager>(tmp.path() / "Velorin2");
        config->set(settings::DISTRIBUTOR, "marivane-informatique");
        config->set(settings::DISTRIBUTOR_ID, 1);
        config->set(settings::DISTRIBUTOR_NAME, "Marivane Informatique");
        config->set(settings::CLIENT_NUMBER, "C1001");
        ASSERT_TRUE(config->save());
        api = std::make_shared<ApiClient>(standin().base_url(), 5);
        // The client reads the virtual clock, so a delay asked by the service passes when the test
        // calls advance, not by waiting.
        api->set_clock(clock());
        sync = std::make_shared<SyncManager>(config, api);
        Updater::Options u;
        u.evaluate_timeout_s = 5;
        u.download_timeout_s = 5;
        u.download_dir = downloads.path();
        u.use_builtin_public_key = false;
        u.public_key = "not-a-real-key";  // updates on; nothing the stand-in serves passes
        // Reports success without starting a process, so no test can launch an installer.
        u.launcher = [](const fs::path&, const std::vector<std::string>&, const fs::path&) {
            return Status(Done{});
        };
        // The installed version is 2.1.8, so a manifest with 2.1.8 means current and one with
        // 2.2.0 means an update.
        updater = std::make_shared<Updater>("2.1.8", standin().base_url() + "/version", u);
    }
    // The job and the checks go first, while the rest of the fixture still exists. Left to the
    // destructors they would outlive notes, which is declared after them and which the
    // notification handler fills. The probe and its targets are process-wide and would otherwise
    // stay changed for the next test.
    void TearDown() override {
        job.reset();
        checks.reset();
        submission::set_connectivity_probe({});
        reset_connectivity_targets();
    }

    // The returned function adds the current offset to T0 at each call, so objects built earlier
    // see a later advance at once. It holds a pointer to the fixture and must not be called after
    // it is gone.
    RetrySchedule::Clock clock() {
        return [this] { return T0 + std::chrono::milliseconds(elapsed_ms.load()); };
    }
    // Moves the clock and wakes nobody: work that has come due starts when something next looks at
    // the clock.
    void advance(std::chrono::milliseconds by) { elapsed_ms += by.count(); }

    void make_checks() {
        BackgroundChecks::Options o;
        o.update_check_delay = 0ms;
        o.config_sync_delay = 0ms;
        o.clock = clock();
        o.random = [] { return 0.0; };  // back-off at its floor, repeats at period − 10 %
        checks = std::make_unique<BackgroundChecks>(
            Services{.config = config, .api = api, .sync = sync, .updater = updater}, o);
        // The checks object is also the context of the connection, so the handler runs on its
        // thread and the connection ends with it. Tests flush the events before they read notes.
        QObject::connect(checks.get(), &BackgroundChecks::notify, checks.get(),
                         [this](const QString& title, const QString& message) {
                             notes.emplace_back(title.toStdString(), message.toStdString());
                         });
    }

    // Counts the requests that arrived, refused ones included.
    std::size_t count(const std::string& path) { return standin().received(path).size(); }

    const std::chrono::system_clock::time_point T0 = std::chrono::system_clock::now();
    // Atomic because services may read the clock on their worker threads while the test moves it.
    std::atomic<long long> elapsed_ms{0};
    test::TempDir tmp;
    test::TempDir downloads;
    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<ApiClient> api;
    std::shared_ptr<SyncManager> sync;
    std::shared_ptr<Updater> updater;
    std::unique_ptr<BackgroundChecks> checks;
    std::unique_ptr<OutboxJob> job;
    std::vector<std::pair<std::string, std::string>> notes;
};

}  // namespace

// --- Come back later ---

TEST_F(ServiceLoadTest, WhichAnswersEndTheRequestAndWhichTryThePhpPath) {
    struct Case {
        int status;
        std::string retry_after;
        bool php_tried;
        std::chrono::seconds asked;
    };
    // A 429 ends the request with or without a delay. A 503 ends it as soon as a Retry-After is
    // present, even an unreadable or negative one, which counts as 0 s; only a 503 without the
    // header goes on to the .php path. Long delays are capped at one day: 172800 s becomes 86400
    // s.
    const std::vector<Case> cases = {
        {503, "120", false, 120s},      {503, "", true, 0s},           {429, "", false, 0s},
        {429, "30", false, 30s},        {503, "plus tard", false, 0s}, {503, "-1", false, 0s},
        {503, "172800", false, 86400s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " Retry-After: " + c.retry_after);
        // The counts below are for one case, so the requests and the busy setting of the previous
        // case have to go.
        standin().reset();
        standin().set_busy("/client-config", c.status, c.retry_after);
        // A new client for each case carries over no delay or other state from the one before.
        ApiClient client(standin().base_url(), 5);
        const ApiClient::Answer answer = client.startup_sync(1, "C1001", 0, "2.1.8");
        EXPECT_EQ(count("/client-config"), 1u);
        EXPECT_EQ(count("/client-config.php"), c.php_tried ? 1u : 0u);
        if (c.php_tried) {
            EXPECT_TRUE(answer.ok()) << "the .php script still answers";
            // The .php path was not made busy, so this case succeeded and has no error to look at.
            continue;
        }
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().kind, ErrorKind::Busy);
        EXPECT_EQ(answer.error().text, "HTTP " + std::to_string(c.status) + " sur /client-config");
        EXPECT_EQ(answer.error().retry_after, c.asked);
    }
}

TEST_F(ServiceLoadTest, ABusySyncGetsOneRequestAndTheNextOnlyAfterRetryAfter) {
    standin().set_busy("/client-config", 503, "120");
    make_checks();
    RepeatingCheck& repeats = checks->sync_repeats();
    // A delay of zero makes the check due at the present virtual time, so the next line runs it at
    // once.
    repeats.arm(0ms);
    ASSERT_TRUE(repeats.run_if_due());
    EXPECT_EQ(count("/client-config"), 1u);
    EXPECT_EQ(count("/client-config.php"), 0u);
    test::flush_events();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, "Mode offline") << "the start-up sync says so";

    // One second short of the 120 s asked, the check must not run, although the service would now
    // be asked again by a plain short back-off.
    advance(119s);
    EXPECT_FALSE(repeats.run_if_due());
    EXPECT_EQ(count("/client-config"), 1u);
    standin().set_failure("/client-config", "ok");
    // 119 s + 1 s reaches the delay exactly, and the limit itself already counts as due.
    advance(1s);
    ASSERT_TRUE(repeats.run_if_due());
    EXPECT_EQ(count("/client-config"), 2u);
    EXPECT_EQ(count("/client-config.php"), 0u);
    // Then every six hours (the random draw at its lowest: 5 h 24 min), quietly.
    const auto next = *repeats.due() - (T0 + std::chrono::milliseconds(elapsed_ms.load()));
    // Six hours are 360 min; 10 % less, 36 min, leaves 324. The clock stands still between the run
    // and this line, so the value is exact.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::minutes>(next), 324min);
}

TEST_F(ServiceLoadTest, RepeatsAreQuietUnlessTheyFindSomething) {
    make_checks();
    RepeatingCheck& repeats = checks->sync_repeats();
    repeats.arm(0ms);
    ASSERT_TRUE(repeats.run_if_due());  // start-up: the first configuration arrives
    test::flush_events();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, "Configuration mise à jour");
    notes.clear();

    // Both paths are made busy because a 503 without Retry-After goes on to the .php path, which
    // would otherwise answer and hide the failure.
    standin().set_busy("/client-config", 503, "");
    standin().set_busy("/client-config.php", 503, "");
    // Seven hours lie beyond the 5 h 24 min of a repeat at the lowest draw, so the check is due.
    advance(7h);
    // True says that the check ran, not that it succeeded: the service refuses this one on both
    // paths.
    ASSERT_TRUE(repeats.run_if_due());  // unreachable: no "Mode offline"
    test::flush_events();
    EXPECT_TRUE(notes.empty());

    standin().set_failure("/client-config", "ok");
    standin().set_failure("/client-config.php", "ok");
    advance(7h);
    ASSERT_TRUE(repeats.run_if_due());  // nothing changed: still quiet
    test::flush_events();
    EXPECT_TRUE(notes.empty());
}

TEST_F(ServiceLoadTest, ARegistrationTheServiceDidNotTakeIsSentAgainAfterItsDelayOnly) {
    standin().set_busy("/device", 503, "5");
    // With base and cap both at 100 ms, the schedule's own back-off is far shorter than the 5 s
    // asked, so only the service's delay can hold the second request back.
    RetrySchedule::Rule quick;
    quick.base = 100ms;
    quick.cap = 100ms;
    sync->set_registration_retry(quick);
    sync->register_device_async("2.1.8");
    ASSERT_TRUE(test::wait_until([&] { return count("/device") == 1u; }, 10000));
    // Real time passes here while the virtual clock stands still. Fifteen times the 100 ms
    // back-off is enough for a request sent too early to show up.
    test::run_events_for(1500);
    EXPECT_EQ(count("/device"), 1u) << "not before the 5 s the service asked for";
    EXPECT_EQ(count("/device.php"), 0u);
    standin().set_failure("/device", "ok");
    advance(5s);
    ASSERT_TRUE(test::wait_until([&] { return count("/device") == 2u; }, 10000));
    // The same wait again, this time to show that a registration the service has taken stops the
    // retries.
    test::run_events_for(1500);
    EXPECT_EQ(count("/device"), 2u) << "taken: nothing more";
}

// --- Cheap repeats ---

TEST_F(ServiceLoadTest, NotModifiedChangesNothingOnDisk) {
    // The first sync writes the files and obtains the ETag that the second one can send back.
    ASSERT_EQ(sync->startup_sync("2.1.8").status, SyncStatus::Online);
    const fs::path dir = config->config_dir();
    const std::string app_before = test::read_file(dir / "app_config.json");
    const std::string dynamic_before = test::read_file(dir / "dynamic_config.json");
    // Contents alone would not tell a file left untouched from one rewritten with the same bytes,
    // so the modification times are compared as well.
    const auto app_time = fs::last_write_time(dir / "app_config.json");
    const auto dynamic_time = fs::last_write_time(dir / "dynamic_config.json");

    const StartupSyncResult again = sync->startup_sync("2.1.8");
    EXPECT_EQ(again.status, SyncStatus::Online);
    EXPECT_TRUE(again.not_modified);
    EXPECT_FALSE(again.config_updated);
    EXPECT_EQ(test::read_file(dir / "app_config.json"), app_before);
    EXPECT_EQ(test::read_file(dir / "dynamic_config.json"), dynamic_before);
    EXPECT_EQ(fs::last_write_time(dir / "app_config.json"), app_time);
    EXPECT_EQ(fs::last_write_time(dir / "dynamic_config.json"), dynamic_time);

    // Another request (a new program version) names no ETag: the full answer again.
    EXPECT_FALSE(sync->startup_sync("2.2.0").not_modified);
}

TEST_F(ServiceLoadTest, WithoutETagsEveryRequestGetsTheFullAnswer) {
    standin().set_etags(false);
    ASSERT_EQ(sync->startup_sync("2.1.8").status, SyncStatus::Online);
    const StartupSyncResult again = sync->startup_sync("2.1.8");
    EXPECT_EQ(again.status, SyncStatus::Online);
    EXPECT_FALSE(again.not_modified);
    // The first evaluation has nothing to compare with and could not be "not modified" in any
    // case; it is the second that shows the effect of the missing ETag.
    EXPECT_FALSE(updater->evaluate().not_modified);
    EXPECT_FALSE(updater->evaluate().not_modified);
}

TEST_F(ServiceLoadTest, TheVersionAnswerIsAskedAgainCheaply) {
    standin().set_version_manifest({{"version", "2.1.8"}});
    const UpdateEvaluateResult first = updater->evaluate();
    EXPECT_EQ(first.status, UpdateStatus::Current);
    EXPECT_FALSE(first.not_modified);
    const UpdateEvaluateResult second = updater->evaluate();
    // A "not modified" answer brings no manifest, yet the status must be the same as before, so
    // the earlier answer has to be remembered.
    EXPECT_EQ(second.status, UpdateStatus::Current);
    EXPECT_TRUE(second.not_modified);
    // A changed manifest no longer matches the remembered ETag, so the full answer comes back and
    // the new version is seen.
    standin().set_version_manifest({{"version", "2.2.0"}, {"download_url", "https://x/i.exe"}});
    const UpdateEvaluateResult third = updater->evaluate();
    EXPECT_EQ(third.status, UpdateStatus::Update);
    EXPECT_FALSE(third.not_modified);
}

// --- The outbox ---

TEST_F(ServiceLoadTest, AKeptTicketUnder429LeavesAfterTheDelayOnceWithoutTheProbe) {
    // Every public target of the probe is out of reach, as on a network that goes out only
    // through a proxy.
    ConnectivityTargets closed;
    closed.resolver1_address = closed.resolver2_address = "127.0.0.1";
    closed.resolver1_port = closed.resolver2_port = 9;
    closed.check_url1 = closed.check_url2 = "http://127.0.0.1:9/generate_204";
    set_connectivity_targets(closed);
    // Checks the premise: if the probe still found a connection, the delivery below would not show
    // that it can do without one.
    ASSERT_FALSE(has_internet_connectivity(1));

    config->set(settings::BUTTONS, Json::array({{{"id", 101}, {"label", "Panne caisse"}}}));
    // The outbox shares the virtual clock with the job and the client, so all three agree on when
    // the kept request may leave.
    auto box = std::make_shared<Outbox>(tmp.path() / "outbox", config->config_dir(), clock());
    KeptRequest request = box->new_request();
    request.button = records::parse_action_button({{"id", 101}, {"label", "Panne caisse"}});
    request.description = "Imprimante bloquée";
    request.first_name = "Zoé";
    request.identity = outbox_delivery::current_identity(*config, *api);  // made here
    ASSERT_TRUE(box->keep(request).kept);

    standin().set_busy("/create-ticket", 429, "120");
    OutboxJob::Options o;
    o.interval = 60s;
    o.clock = clock();
    o.random = [] { return 0.0; };
    job = std::make_unique<OutboxJob>(box, config, api, o);
    std::vector<std::string> titles;
    QObject::connect(
        job.get(), &OutboxJob::notify, job.get(),
        [&](const QString& title, const QString&) { titles.push_back(title.toStdString()); });
    job->start();
    ASSERT_TRUE(test::wait_until([&] { return count("/create-ticket") == 1u; }, 15000));
    test::run_events_for(300);
    EXPECT_EQ(box->count(), 1u) << "the service did not take it: it stays";

    // 119 s is well past the job's own interval of 60 s, so what still holds the request back is
    // the 120 s of the service.
    advance(119s);
    // An explicit recheck must respect the delay too; it does not force a delivery.
    job->recheck();
    test::run_events_for(500);
    EXPECT_EQ(count("/create-ticket"), 1u) << "never before the time the service gave";

    standin().set_failure("/create-ticket", "ok");
    advance(1s);
    job->recheck();
    ASSERT_TRUE(test::wait_until([&] { return box->count() == 0u; }, 15000));
    test::run_events_for(300);
    // One more pass over an empty box: a request delivered but not removed would leave a second
    // time here.
    job->recheck();
    test::run_events_for(300);
    const Json tickets = standin().received("/create-ticket");
    // Two requests in all: the first refused with 429, the second taken.
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(tickets[0]["failure"], "429");
    EXPECT_EQ(tickets[1]["failure"], "");
    EXPECT_EQ(tickets[1]["body"]["description"], "Imprimante bloquée");
    // A 429 ends the attempt, so the script path is not tried as a fallback.
    EXPECT_EQ(count("/create_ticket.php"), 0u);
    // One title in the list means that the refusal and the quiet rechecks told the user nothing,
    // and the delivery was announced once.
    EXPECT_EQ(titles, std::vector<std::string>{outbox_delivery::SENT_TITLE});
}

// --- Staged releases ---

TEST_F(ServiceLoadTest, AStagedReleaseWaitsForThisWorkstationsTurnUnlessCritical) {
    const Json download = standin().control("download", {{"name", "v.exe"}, {"size", 70000}});
    Json release = {
        {"version", "2.2.0"}, {"download_url", download.value("url", "")}, {"rollout_percent", 50}};
    standin().set_version_manifest(release);
    make_checks();
    QSignalSpy outcomes(checks.get(), &BackgroundChecks::update_check_finished);
    // Reads the first argument of the i-th recorded signal, which carries the outcome.
    auto outcome = [&](int i) { return outcomes.at(i).at(0).value<UpdateCheckOutcome>(); };

    // Bucket 86 of 100: not yet. The user who asks is told; nothing is downloaded.
    config->set(settings::INSTALL_ID, "poste-b-0002");
    // False stands for a check the user asked for, true for one in the background. The release is
    // open to 50 % of the workstations: bucket 86 is not below 50 and waits, while bucket 11
    // further down is.
    checks->run_update_check(false);
    test::flush_events();
    ASSERT_EQ(outcomes.count(), 1);
    EXPECT_EQ(outcome(0), (UpdateCheckOutcome{Kind::Staged, "2.2.0"}));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], (std::pair<std::string, std::string>{
                            "Velorin2", "Version 2.2.0 disponible prochainement sur ce poste."}));
    EXPECT_EQ(count("/downloads/v.exe"), 0u);
    // In the background: not a word.
    checks->run_update_check(true);
    test::flush_events();
    EXPECT_EQ(notes.size(), 1u);

    // Bucket 11: its turn has come.
    config->set(settings::INSTALL_ID, "poste-a-0001");
    checks->run_update_check(false);
    test::flush_events();
    // The second note follows the "disponible prochainement" one, as the background check in
    // between added none; at() throws if it is missing.
    EXPECT_EQ(notes.at(1).first, "Mise à jour disponible");
    EXPECT_EQ(count("/downloads/v.exe"), 1u);

    // Critical: everybody.
    release["critical"] = true;
    standin().set_version_manifest(release);
    config->set(settings::INSTALL_ID, "poste-b-0002");
    notes.clear();
    checks->run_update_check(false);
    test::flush_events();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0].first, "Mise à jour disponible");
    // The critical flag lets bucket 86 through although the percentage is still 50, and the file
    // is fetched again, hence two downloads.
    EXPECT_EQ(count("/downloads/v.exe"), 2u);
}

TEST_F(ServiceLoadTest, TheInstallIdIsMadeOnceAndKeptWithTheConfiguration) {
    make_checks();
    standin().set_version_manifest(
        {{"version", "2.2.0"}, {"download_url", "https://x/i.exe"}, {"rollout_percent", 0}});
    // A rollout of 0 % keeps any workstation from downloading, but deciding it still needs an
    // install id, so this first check makes one.
    checks->run_update_check(true);
    const std::string id = config->value(settings::INSTALL_ID);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Reads the file itself and not the object in memory, to show that the id was saved and would
    // survive a restart.
    const Json stored = Json::parse(test::read_file(config->config_dir() / "app_config.json"));
    EXPECT_EQ(stored.value("install_id", ""), id);
    checks->run_update_check(true);
    // The id decides the bucket, so a new one at each check would move the workstation in and out
    // of a staged release.
    EXPECT_EQ(config->value(settings::INSTALL_ID), id);
}
