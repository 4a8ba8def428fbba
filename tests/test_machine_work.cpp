// labels: threads
// Work done once per machine while other sessions run the program: the update waits while another
// session runs it or does the update, the legacy removal runs under the same lock, and the kept
// requests leave the roaming configuration folder for the local one.
#include "support/controller_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "core/config_manager.h"
#include "migration/migration_flows.h"
#include "platform/machine_lock.h"
#include "platform/session_scope.h"
#include "service/outbox.h"
#include "service/outbox_relocation.h"
#include "service/update_gate.h"
#include "support/log_capture.h"
#include "support/signing_key.h"

namespace {

using test::base64;
using Note = std::pair<std::string, std::string>;
using Kind = UpdateCheckOutcome::Kind;

class MachineWork : public ControllerTest {
  protected:
    // A signed installer of version 2.2.0 on the stand-in, announced by its version endpoint.
    AppControllerOptions with_published_installer() {
        const std::string installer(70000, 'I');
        Json answer = standin().control("download",
                                        {{"name", "v.exe"}, {"content_base64", base64(installer)}});
        standin().control("download", {{"name", "v.exe.sig"},
                                       {"content_base64",
                                        base64(signer_.installer_signature("2.2.0", installer))}});
        standin().set_version_manifest(
            {{"version", "2.2.0"}, {"download_url", answer.value("url", "")}});
        AppControllerOptions o = options();
        o.updater.public_key = signer_.public_base64();
        o.updater.gate.lock_wait = 300ms;
        o.updater.gate.other_programs_running = [this] {
            return std::optional<bool>(other_session_runs_.load());
        };
        return o;
    }

    bool installer_downloaded() const {
        return fs::exists(downloads_.path() / "Velorin2_Setup_v2.2.0.exe");
    }

    static std::string lock_file() {
        return (platform::machine_lock_dir() / "Velorin2.machine.lock").string();
    }

    test::SigningKey signer_;
    std::atomic<bool> other_session_runs_{true};
};

}  // namespace

TEST_F(MachineWork, UpdateWaitsWhileAnotherSessionRunsTheProgramThenInstalls) {
    auto app = make(with_published_installer());
    configure(*app);
    app->start();
    record_notes(*app);
    QSignalSpy outcomes(&app->checks(), &BackgroundChecks::update_check_finished);
    test::LogCapture log;

    // Asked from the tray: told why nothing happens, nothing downloaded, nothing started.
    app->checks().run_update_check(false);
    test::flush_events();
    ASSERT_EQ(outcomes.count(), 1);
    EXPECT_EQ(outcome_at(outcomes, 0),
              (UpdateCheckOutcome{Kind::Waiting, UpdateGate::WAITING_TEXT}));
    EXPECT_EQ(record_.notes_copy(),
              (std::vector<Note>{{"Mise à jour Velorin2", UpdateGate::WAITING_TEXT}}))
        << "no announcement of a download that only waits";
    EXPECT_EQ(installer_launches_.load(), 0);
    EXPECT_FALSE(installer_downloaded());
    EXPECT_TRUE(
        log.has("[Updater] Installation reportée : Velorin2 est ouvert dans une autre "
                "session."))
        << log.text();

    // The background check of a later start: silent.
    app->checks().run_update_check(true);
    test::flush_events();
    ASSERT_EQ(outcomes.count(), 2);
    EXPECT_EQ(outcome_at(outcomes, 1).kind, Kind::Waiting);
    EXPECT_EQ(record_.notes_copy().size(), 1u);
    EXPECT_EQ(installer_launches_.load(), 0);

    // The other session's program has ended: the next check installs.
    other_session_runs_ = false;
    app->checks().run_update_check(true);
    test::flush_events();
    ASSERT_TRUE(test::wait_until([&] { return outcomes.count() == 3; }));
    EXPECT_EQ(outcome_at(outcomes, 2), (UpdateCheckOutcome{Kind::Installing, "2.2.0"}));
    EXPECT_EQ(installer_launches_.load(), 1);
}

// A program of another session starts while this one downloads: the installer is not started.
TEST_F(MachineWork, ProgramStartedDuringTheDownloadStopsTheInstaller) {
    AppControllerOptions o = with_published_installer();
    other_session_runs_ = false;
    std::atomic<int> asked{0};
    o.updater.gate.other_programs_running = [&] {
        // Free when asked before the announcement and before the download, taken at the last
        // look before the start.
        return std::optional<bool>(++asked > 2);
    };
    auto app = make(std::move(o));
    configure(*app);
    app->start();
    QSignalSpy outcomes(&app->checks(), &BackgroundChecks::update_check_finished);
    app->checks().run_update_check(true);
    test::flush_events();
    ASSERT_EQ(outcomes.count(), 1);
    EXPECT_EQ(outcome_at(outcomes, 0).kind, Kind::Waiting);
    EXPECT_EQ(installer_launches_.load(), 0);
    EXPECT_EQ(asked.load(), 3);
    EXPECT_FALSE(installer_downloaded()) << "the installer that was not started does not stay";
}

// Another session holds the machine lock (it downloads or installs): this one leaves it to it.
TEST_F(MachineWork, UpdateOfAnotherSessionIsLeftToIt) {
    auto app = make(with_published_installer());
    other_session_runs_ = false;
    configure(*app);
    app->start();
    QSignalSpy outcomes(&app->checks(), &BackgroundChecks::update_check_finished);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const std::string file = lock_file();
    const pid_t other = ::fork();
    if (other == 0) {  // plain system calls only in the child of a threaded process
        ::close(ready[0]);
        ::close(go[1]);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT, 0644);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char end = 0;
        (void)!::read(go[0], &end, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char ok = 'n';
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    app->checks().run_update_check(true);
    ::close(go[1]);
    ::waitpid(other, nullptr, 0);
    test::flush_events();
    ASSERT_EQ(outcomes.count(), 1);
    EXPECT_EQ(outcome_at(outcomes, 0).kind, Kind::Waiting);
    EXPECT_EQ(installer_launches_.load(), 0);
    EXPECT_FALSE(installer_downloaded());
}

TEST_F(MachineWork, LegacyRemovalRunsUnderTheMachineLock) {
    ConfigManager config(config_dir());
    config.set(settings::V1_REMOVAL_PENDING, true);
    config.save();
    migration::FlowOptions options;
    bool held_during_removal = false;
    options.remove_v1 = [&](const std::optional<fs::path>&) {
        // Another session (here a child process) cannot take the lock meanwhile.
        const std::string file = lock_file();
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(file.c_str(), O_RDONLY);
            ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 ? 0 : 1);
        }
        int status = 1;
        ::waitpid(child, &status, 0);
        held_during_removal = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return true;
    };
    EXPECT_TRUE(migration::resume_pending_v1_removal(config, options));
    EXPECT_TRUE(held_during_removal);
    EXPECT_NE(platform::MachineLock::acquire(0ms), nullptr) << "let go afterwards";
}

// Requests kept by an earlier version in the roaming folder move once to the local one, and are
// sent from there; a link or a folder among them is left alone.
TEST_F(MachineWork, KeptRequestsMoveOnceToTheLocalFolder) {
    test::TempDir local;
    const fs::path old_folder = config_dir() / "outbox";
    const fs::path new_folder = local.path() / "Velorin2" / "outbox";
    {
        Outbox old_outbox(old_folder, config_dir());
        for (int i = 0; i < 2; ++i) {
            KeptRequest r = old_outbox.new_request();
            r.button.record = {{"id", 101}, {"label", "Panne caisse"}, {"is_active", true}};
            r.description = "imprimante";
            r.first_name = "Léa";
            r.identity = {"C1001", 1, standin().base_url()};  // this workstation, as configured
            ASSERT_TRUE(old_outbox.keep(r).kept);
        }
    }
    test::TempDir outside;
    test::write_file(outside.path() / "secret.vlrq", "not ours");
    fs::create_symlink(outside.path() / "secret.vlrq", old_folder / "link.vlrq");
    fs::create_directories(old_folder / "folder.vlrq");

    EXPECT_EQ(outbox_relocation::move_entries(old_folder, new_folder), 2u);
    Outbox moved(new_folder, config_dir());
    const auto entries = moved.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        const auto request = moved.load(e);
        ASSERT_TRUE(request) << "still readable with the same key";
        EXPECT_EQ(request->description, "imprimante");
    }
    EXPECT_EQ(fs::status(new_folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(fs::symlink_status(old_folder / "link.vlrq")));
    EXPECT_FALSE(fs::exists(new_folder / "link.vlrq"));
    EXPECT_EQ(test::read_file(outside.path() / "secret.vlrq"), "not ours");
    EXPECT_EQ(outbox_relocation::move_entries(old_folder, new_folder), 0u) << "once";

    // Through the controller: the job moves them before its first look, then sends them from
    // the new folder.
    fs::remove_all(old_folder);
    fs::rename(new_folder, old_folder);
    AppControllerOptions o = options();
    o.data_dir = local.path() / "Velorin2";
    auto app = make(std::move(o));
    configure(*app);
    app->start();
    ASSERT_TRUE(test::wait_until([&] { return standin().received("/create-ticket").size() == 2; }));
    ASSERT_TRUE(test::wait_until([&] { return app->outbox()->count() == 0; }));
    EXPECT_EQ(app->outbox()->folder(), new_folder);
    EXPECT_FALSE(fs::exists(old_folder)) << "the emptied old folder goes";
}
