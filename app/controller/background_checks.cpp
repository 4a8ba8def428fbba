#include "controller/background_checks.h"

#include <QPointer>

#include <thread>

#include "controller/app_controller.h"
#include "core/config_manager.h"
#include "core/json_fields.h"
#include "core/log.h"
#include "core/qt_text.h"
#include "core/staged_rollout.h"
#include "migration/migration_flows.h"
#include "platform/thread_name.h"
#include "service/updater.h"
#include "ui/gui_thread.h"

// What one worker keeps alive: the services it calls and guards for what it reports to. The
// guards are made on the GUI thread before the worker starts.
struct BackgroundChecks::Job {
    std::shared_ptr<ConfigManager> config;
    std::shared_ptr<SyncManager> sync;
    std::shared_ptr<Updater> updater;
    BackgroundChecks::Options options;
    QPointer<BackgroundChecks> owner;

    void notify(const std::string& title, const std::string& message) const {
        gui_thread::post(owner, [title = to_qstring(title), message = to_qstring(message)](
                                    BackgroundChecks& c) { Q_EMIT c.notify(title, message); });
    }

    void finish(UpdateCheckOutcome::Kind kind, std::string detail = {}) const {
        gui_thread::post(
            owner, [outcome = UpdateCheckOutcome{kind, std::move(detail)}](BackgroundChecks& c) {
                Q_EMIT c.update_check_finished(outcome);
            });
    }

    std::string version_check_url() const {
        std::string url = updater->update_url();
        url = json_fields::trim(url.substr(0, url.find('?')));
        if (config->value(settings::BETA_UPDATES)) url += "?channel=beta";
        return url;
    }

    // True (and the check ends as Waiting) when another session does the update or runs the
    // program: only the user who asked is told.
    bool wait_for_other_session(const Status& status, bool silent_errors) const {
        if (status || status.error().kind != ErrorKind::Superseded) return false;
        if (!silent_errors) notify("Mise à jour Velorin2", status.error().text);
        finish(UpdateCheckOutcome::Kind::Waiting, status.error().text);
        return true;
    }

    RepeatingCheck::Outcome run_update_check(bool silent_errors) const;
    RepeatingCheck::Outcome config_sync(bool first) const;
};

RepeatingCheck::Outcome BackgroundChecks::Job::run_update_check(bool silent_errors) const {
    // The administrator updates this workstation: no request leaves for a new version.
    if (!config->updates_allowed()) {
        logging::info(logging::Area::Updater, UPDATES_MANAGED_TEXT);
        if (!silent_errors) notify("Velorin2", UPDATES_MANAGED_TEXT);
        finish(UpdateCheckOutcome::Kind::Failed, UPDATES_MANAGED_TEXT);
        return {};
    }
    UpdateEvaluateResult result = updater->evaluate(version_check_url());
    if (result.status == UpdateStatus::Error) {
        logging::warning(logging::Area::Updater, result.message);
        if (!silent_errors) notify("Mise à jour Velorin2", result.message);
        finish(UpdateCheckOutcome::Kind::Failed, result.message);
        return {false, result.retry_after};
    }
    if (result.status == UpdateStatus::Current) {
        if (!silent_errors)
            notify("Velorin2",
                   std::string("Vous utilisez la dernière version (") + APP_VERSION + ").");
        finish(UpdateCheckOutcome::Kind::UpToDate);
        return {};
    }
    std::string ver = result.version;
    if (ver.empty()) ver.push_back('?');  // not `= "?"`: a false -Wrestrict in GCC 12
    // A staged release reaches this workstation when its turn comes; the user who asks is told.
    if (!staged_rollout::takes_release(staged_rollout::install_id(*config), *result.manifest)) {
        logging::info(
            logging::Area::Updater,
            "Version " + ver + " publiée pour une partie des postes : pas encore ce poste.");
        if (!silent_errors)
            notify("Velorin2", "Version " + ver + " disponible prochainement sur ce poste.");
        finish(UpdateCheckOutcome::Kind::Staged, ver);
        return {};
    }
    // A build that takes no installer does not announce one; the user who asks is told why.
    const bool installs = updater->installs_updates();
    if (installs) {
        if (const Status gate = updater->may_install_now();
            wait_for_other_session(gate, silent_errors))
            return {false};  // tried again soon, with the back-off
    }
    if (installs)
        notify(config->value(settings::BETA_UPDATES) ? "Mise à jour bêta disponible"
                                                     : "Mise à jour disponible",
               "Velorin2 v" + ver + " — téléchargement et installation en cours…");
    const Status installed = updater->download_and_install(*result.manifest);
    if (installed) {
        finish(UpdateCheckOutcome::Kind::Installing, ver);
        gui_thread::post(owner, [](BackgroundChecks& c) { Q_EMIT c.shutdown_for_update(); });
        return {};
    }
    if (wait_for_other_session(installed, silent_errors)) return {false};
    std::string error = installed.error().text;
    if (error.empty()) error = "Échec du téléchargement.";
    if (installs || !silent_errors) notify("Mise à jour Velorin2", error);
    finish(UpdateCheckOutcome::Kind::Failed, error);
    return {!installs};  // a build that takes no installer has nothing to try again
}

RepeatingCheck::Outcome BackgroundChecks::Job::config_sync(bool first) const {
    StartupSyncResult result = sync->startup_sync(APP_VERSION);
    gui_thread::post(
        owner, [status = result.status, updated = result.config_updated,
                first](BackgroundChecks& c) { Q_EMIT c.sync_finished(status, updated, first); });
    return {result.status != SyncStatus::Offline, result.retry_after};
}

BackgroundChecks::BackgroundChecks(const Services& services, Options options, QObject* parent)
    : QObject(parent),
      config_(services.config),
      sync_(services.sync),
      updater_(services.updater),
      options_(std::move(options)) {
    connect(this, &BackgroundChecks::sync_finished, this, &BackgroundChecks::announce_sync);
    auto timing = [this](std::chrono::milliseconds period) {
        RepeatingCheck::Timing t;
        t.rule.base = options_.retry_base;
        t.rule.cap = period;
        t.rule.period = period;
        t.clock = options_.clock;
        t.random = options_.random;
        return t;
    };
    // The first check of each is the start-up one: failures of the update check stay quiet
    // there too; the sync's start-up failure is announced.
    update_repeats_ = std::make_unique<RepeatingCheck>(
        timing(options_.update_check_period),
        [job = make_job()](bool) { return job->run_update_check(true); });
    sync_repeats_ = std::make_unique<RepeatingCheck>(
        timing(options_.config_sync_period),
        [job = make_job()](bool first) { return job->config_sync(first); });
}

BackgroundChecks::~BackgroundChecks() = default;

std::shared_ptr<BackgroundChecks::Job> BackgroundChecks::make_job() {
    auto job = std::make_shared<Job>();
    job->config = config_;
    job->sync = sync_;
    job->updater = updater_;
    job->options = options_;
    job->owner = this;
    return job;
}

void BackgroundChecks::start() {
    // A legacy removal cut short by the end of the program (kill, log-off, crash) is finished now.
    if (config_->value(settings::V1_REMOVAL_PENDING)) {
        platform::start_detached_thread("V1RemovalRetry", [config = config_] {
            migration::resume_pending_v1_removal(*config);
        });
    }
    update_repeats_->start("UpdateThread", options_.update_check_delay);
    sync_repeats_->start("ConfigSyncThread", options_.config_sync_delay);
}

void BackgroundChecks::request_update_check() {
    platform::start_detached_thread("UpdateCheck",
                                    [job = make_job()] { job->run_update_check(false); });
}

void BackgroundChecks::run_update_check(bool silent_errors) {
    make_job()->run_update_check(silent_errors);
}

void BackgroundChecks::bg_update_check() {
    std::this_thread::sleep_for(options_.update_check_delay);
    make_job()->run_update_check(true);
}

void BackgroundChecks::bg_config_sync() {
    std::this_thread::sleep_for(options_.config_sync_delay);
    make_job()->config_sync(true);
}

std::string BackgroundChecks::version_check_url() const {
    Job job;
    job.config = config_;
    job.updater = updater_;
    return job.version_check_url();
}

// At most one of the two notes: a changed configuration needs the service online. A repeat
// announces only a change.
void BackgroundChecks::announce_sync(SyncStatus status, bool config_updated, bool first) {
    if (config_updated) {
        std::string name = config_->value(settings::DISTRIBUTOR_NAME);
        if (name.empty()) name = "distributeur";
        Q_EMIT notify(QStringLiteral("Configuration mise à jour"),
                      to_qstring("La configuration « " + name + " » a été mise à jour."));
    }
    if (!first) return;
    if (status == SyncStatus::Offline)
        Q_EMIT notify(QStringLiteral("Mode offline"),
                      QStringLiteral("Serveur indisponible : utilisation de la dernière "
                                     "configuration locale."));
    // The service was fine, the disk was not: say which.
    if (status == SyncStatus::NotSaved)
        Q_EMIT notify(QStringLiteral("Velorin2"), QString::fromUtf8(SyncManager::NOT_SAVED));
}
