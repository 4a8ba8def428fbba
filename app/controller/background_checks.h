#pragma once
// The controller's background work after a normal start: the software update check (after a
// delay, then about once a day, or on demand from the tray or the settings window) and the
// configuration sync (after a delay, then about every six hours). Each runs on a thread of its
// own that owns what it uses; what it finds comes back on the GUI thread as the signals below,
// so a quit while a request is in flight leaves nothing dangling. The repeats are quiet: only
// what they find (a new configuration, a new version) is announced.
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <string>

#include "controller/repeating_check.h"
#include "service/services.h"
#include "service/sync_manager.h"
#include "service/update_check_outcome.h"

class ConfigManager;
class Updater;

// Told instead of checking when the administrator's "updates" policy is "off".
inline constexpr const char* UPDATES_MANAGED_TEXT = "Mises à jour gérées par votre administrateur.";

class BackgroundChecks : public QObject {
    Q_OBJECT

  public:
    struct Options {
        std::chrono::milliseconds update_check_delay{6000};
        std::chrono::milliseconds config_sync_delay{4000};
        std::chrono::milliseconds update_check_period{std::chrono::hours(24)};
        std::chrono::milliseconds config_sync_period{std::chrono::hours(6)};
        // A failed check is tried again after a random wait under min(cap, base · 2^n).
        std::chrono::milliseconds retry_base{5 * 60000};
        RetrySchedule::Clock clock;    // empty: the system clock
        RetrySchedule::Random random;  // empty: a random generator
    };

    // Uses the configuration, the sync and the updater of `services`.
    BackgroundChecks(const Services& services, Options options, QObject* parent = nullptr);
    ~BackgroundChecks() override;

    // GUI thread. Starts "UpdateThread" and "ConfigSyncThread", each waiting its delay first.
    void start();
    // GUI thread. One update check on "UpdateCheck", asked for by the user.
    void request_update_check();
    // The update check itself, on the calling thread (a worker, or the GUI thread in tests).
    // `silent_errors`: a failure is only logged (the background check).
    void run_update_check(bool silent_errors = false);
    // The delayed background check and sync, on the calling thread.
    void bg_update_check();
    void bg_config_sync();
    // The version endpoint of this workstation (beta channel when `beta_updates`).
    std::string version_check_url() const;

    // The two schedules (tests arm them and run them on virtual time without threads).
    RepeatingCheck& update_repeats() { return *update_repeats_; }
    RepeatingCheck& sync_repeats() { return *sync_repeats_; }

  Q_SIGNALS:
    void notify(const QString& title, const QString& message);
    // Every update check ends with one outcome, whoever asked for it.
    void update_check_finished(const UpdateCheckOutcome& outcome);
    // An installer was launched: the program must end so that it can replace it.
    void shutdown_for_update();
    // `first`: the start-up sync, whose failures are announced; a repeat's are not.
    void sync_finished(SyncStatus status, bool config_updated, bool first = true);

  private:
    struct Job;
    // GUI thread: the guards must be made here, before a worker uses them.
    std::shared_ptr<Job> make_job();
    void announce_sync(SyncStatus status, bool config_updated, bool first);

    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<SyncManager> sync_;
    std::shared_ptr<Updater> updater_;
    Options options_;
    std::unique_ptr<RepeatingCheck> update_repeats_;
    std::unique_ptr<RepeatingCheck> sync_repeats_;
};
