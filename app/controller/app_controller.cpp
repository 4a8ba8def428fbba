#include "controller/app_controller.h"

#include <QApplication>
#include <QPalette>
#include <QPixmapCache>
#include <QStyleFactory>
#include <QTimer>

#include <thread>

#include "core/config_manager.h"
#include "core/json_fields.h"
#include "core/log.h"
#include "core/policy_monitor.h"
#include "core/records.h"
#include "migration/migration_log.h"
#include "migration/server_share.h"
#include "platform/high_contrast.h"
#include "platform/memory_release.h"
#include "platform/paths.h"
#include "platform/thread_name.h"
#include "service/api_client.h"
#include "service/hotkey_listener.h"
#include "service/outbox_relocation.h"
#include "service/proxy_choice.h"
#include "service/sync_manager.h"
#include "ui/gui_thread.h"
#include "ui/look_warm_up.h"
#include "ui/resources.h"
#include "ui/settings/settings_window.h"
#include "ui/theme.h"
#include "ui/tray_manager.h"

namespace fs = std::filesystem;

namespace {

// After the normal start, once the start's own work is done and before the background checks.
constexpr int WARM_UP_DELAY_MS = 1500;

// The light appearance with the blue accent, whatever the desktop's own theme; the system's
// own colours and style when the user asked the system for high contrast.
void apply_light_look() {
    if (platform::high_contrast_requested()) {
        theme::set_system_colours(true);
        return;
    }
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    const auto colour = [](const char* name) { return QColor(QLatin1String(name)); };
    QPalette p(colour(theme::BACKGROUND));
    p.setColor(QPalette::Window, colour(theme::BACKGROUND));
    p.setColor(QPalette::Base, colour(theme::CARD));
    p.setColor(QPalette::Text, colour(theme::TEXT_MAIN));
    p.setColor(QPalette::WindowText, colour(theme::TEXT_MAIN));
    p.setColor(QPalette::ButtonText, colour(theme::TEXT_MAIN));
    p.setColor(QPalette::Highlight, colour(theme::INFO));
    p.setColor(QPalette::HighlightedText, colour(theme::ON_ACCENT));
    p.setColor(QPalette::Link, colour(theme::INFO));
    // Setting a role above changes every group: disabled entries (the tray menu's title line)
    // must still read as greyed.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, colour(theme::HINT));
    QApplication::setPalette(p);
}

std::string hotkey_unavailable_message(const std::string& key_name) {
    std::string display(key_display_name(key_name));
    if (display.empty()) display = std::string(key_display_name(DEFAULT_TRIGGER_KEY));
    return "La touche de déclenchement (" + display +
           ") n'est pas disponible sur cette session : elle n'ouvrira pas de demande.";
}

void remove_quietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

// Runs on the key listener's thread. A grab can fail (locked session, display gone): that key
// press is dropped and the listener keeps running. The picture is taken here, before the window
// exists; its PNG is made on the encoder's worker while the user types.
void capture_and_post(const std::function<QImage()>& grab,
                      const std::function<std::vector<QRect>()>& grabbed_screens,
                      ScreenshotEncoder& encoder, const QPointer<AppController>& controller) {
    try {
        QImage image = grab();
        if (image.isNull()) {
            logging::warning(logging::Area::Capture, "Capture d’écran impossible : appui ignoré.");
            return;
        }
        std::shared_ptr<PendingScreenshot> screenshot =
            encoder.start(image, grabbed_screens ? grabbed_screens() : std::vector<QRect>{});
        gui_thread::post(controller,
                         [capture = TicketCapture{std::move(image), std::move(screenshot)}](
                             AppController& c) { Q_EMIT c.capture_ready(capture); });
    } catch (const std::exception& e) {
        logging::warning(logging::Area::Capture, std::string("Capture d’écran impossible (") +
                                                     e.what() + ") : appui ignoré.");
    } catch (...) {
        logging::warning(logging::Area::Capture, "Capture d’écran impossible : appui ignoré.");
    }
}

}  // namespace

AppController::AppController(AppControllerOptions options) : options_(std::move(options)) {
    config_ = options_.config_dir.empty() ? std::make_shared<ConfigManager>()
                                          : std::make_shared<ConfigManager>(options_.config_dir);
    migration::setup_migration_logging(config_->config_dir());
    policies_ = std::make_unique<PolicyMonitor>(config_);
    connect(policies_.get(), &PolicyMonitor::changed, this,
            [this] { guarded("policy", [&] { on_policies_changed(); }); });
    policies_->start_watching();
    apply_process_policies();
    api_ = std::make_shared<ApiClient>(
        options_.api_base_url.empty() ? default_base_url() : options_.api_base_url, 10);
    sync_ = std::make_shared<SyncManager>(config_, api_, &migration::publish_server_bootstrap_ini);
    updater_ = std::make_shared<Updater>(
        APP_VERSION, options_.update_url.empty() ? default_update_url() : options_.update_url,
        options_.updater);
    fill_default_hooks(options_.hooks);
    encoder_ = std::make_shared<ScreenshotEncoder>(options_.hooks.encode,
                                                   options_.hooks.release_capture_buffers);
    BackgroundChecks::Options check_options;
    check_options.update_check_delay = options_.update_check_delay;
    check_options.config_sync_delay = options_.config_sync_delay;
    checks_ = std::make_unique<BackgroundChecks>(services(), check_options);
    connect_checks();
    const fs::path data_dir = !options_.data_dir.empty() ? options_.data_dir
                              : !options_.config_dir.empty()
                                  ? options_.config_dir
                                  : platform::user_data_dir() / "Velorin2";
    outbox_ =
        std::make_shared<Outbox>(data_dir / "outbox", config_->config_dir(), options_.outbox_clock);
    OutboxJob::Options outbox_options;
    outbox_options.before_first_look = [from = config_->config_dir() / "outbox",
                                        to = outbox_->folder()] {
        if (from != to) outbox_relocation::move_entries(from, to);
    };
    outbox_options.interval = options_.outbox_interval;
    outbox_options.clock = options_.outbox_clock;
    if (options_.outbox_clock) api_->set_clock(options_.outbox_clock);
    outbox_job_ = std::make_unique<OutboxJob>(outbox_, config_, api_, outbox_options);
    connect_outbox();
    connect(this, &AppController::capture_ready, this, [this](const TicketCapture& capture) {
        guarded("show_main", [&] { open_ticket_window(capture); });
    });

    apply_light_look();
    root_ = std::make_unique<QWidget>();
    root_->setWindowTitle(QStringLiteral("Velorin2"));
    apply_window_icon(root_.get());
    apply_window_icon_later(root_.get(), {80, 250});
}

AppController::~AppController() {
    policies_.reset();  // no change is reported while the rest goes
    stop_services();
    root_.reset();
    // Windows closed by a quit are deleted later: let that happen while the services live.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stopped_trays_.clear();
}

// A failing handler of a background report is told on the console; the next reports still run.
void AppController::guarded(const char* name, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        logging::error(logging::Area::Events, std::string("« ") + name + " » : " + e.what());
    } catch (...) {
        logging::error(logging::Area::Events, std::string("« ") + name + " » : erreur inconnue");
    }
}

// The background checks report here, on the GUI thread.
void AppController::connect_checks() {
    connect(checks_.get(), &BackgroundChecks::notify, this,
            [this](const QString& title, const QString& message) {
                if (tray_) tray_->notify(title.toStdString(), message.toStdString());
            });
    connect(checks_.get(), &BackgroundChecks::shutdown_for_update, this, [this] {
        if (root_)
            QTimer::singleShot(options_.quit_for_update_delay, root_.get(),
                               [this] { quit_for_update(); });
    });
}

// "settings" and "check_update" run once the menu has closed.
void AppController::connect_tray() {
    connect(tray_.get(), &TrayManager::settings_requested, this, [this] {
        gui_thread::post(
            this, [](AppController& c) { c.guarded("settings", [&] { c.open_settings(); }); });
    });
    connect(tray_.get(), &TrayManager::update_check_requested, this, [this] {
        gui_thread::post(this, [](AppController& c) {
            c.guarded("check_update", [&] { c.checks_->request_update_check(); });
        });
    });
    connect(tray_.get(), &TrayManager::quit_requested, this, [this] { quit(); });
    // Without a trigger key the menu opens the window; the grab waits for the menu to go.
    connect(tray_.get(), &TrayManager::ticket_requested, this, [this] {
        platform::start_detached_thread("TrayCapture", [action = capture_action()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            action();
        });
    });
}

// The outbox job reports here, on the GUI thread.
void AppController::connect_outbox() {
    connect(outbox_job_.get(), &OutboxJob::notify, this,
            [this](const QString& title, const QString& message) {
                if (tray_) tray_->notify(title.toStdString(), message.toStdString());
            });
}

std::shared_ptr<Outbox> AppController::outbox() const {
    return outbox_;
}
OutboxJob& AppController::outbox_job() const {
    return *outbox_job_;
}

Services AppController::services() const {
    return Services{config_, api_, sync_, updater_, APP_VERSION};
}
std::shared_ptr<ConfigManager> AppController::config() const {
    return config_;
}
std::shared_ptr<ApiClient> AppController::api() const {
    return api_;
}
std::shared_ptr<SyncManager> AppController::sync() const {
    return sync_;
}
std::shared_ptr<Updater> AppController::updater() const {
    return updater_;
}
BackgroundChecks& AppController::checks() const {
    return *checks_;
}
QWidget* AppController::root_window() const {
    return root_.get();
}
QWidget* AppController::ticket_window() const {
    return ticket_window_.data();
}
QWidget* AppController::settings_window() const {
    return settings_window_.data();
}
QWidget* AppController::first_config_window() const {
    return first_config_window_.data();
}
TrayManager* AppController::tray() const {
    return tray_.get();
}
std::shared_ptr<HotkeyListener> AppController::hotkey_listener() const {
    return hotkey_;
}
PolicyMonitor& AppController::policy_monitor() const {
    return *policies_;
}

fs::path AppController::pending_bootstrap_file() const {
    return config_->config_dir() / PENDING_INSTALL_BOOTSTRAP_FILE;
}

int AppController::run() {
    start();
    if (loop_ended_) return 0;
    return QApplication::exec();
}

void AppController::start() {
    // The administrator names the workstation: no wizard, no migration, no installer's file.
    if (config_->identity_by_policy()) {
        configure_from_policy();
        init_app();
        return;
    }
    PendingBootstrap pending = PendingBootstrap::NoFile;
    if (!config_->value(settings::DEVELOPER_MANUAL_FIRST_LAUNCH))
        pending = try_consume_pending_install_bootstrap();
    if (config_->is_configured() || config_->value(settings::ALLOW_UNCONFIGURED))
        init_app();
    else
        show_first_launch();
    if (pending == PendingBootstrap::Unreachable && !config_->is_configured()) arm_pending_retry();
}

PendingBootstrap AppController::try_consume_pending_install_bootstrap() {
    std::string reason;
    const PendingBootstrap outcome = apply_pending_bootstrap(pending_bootstrap_file(), *config_,
                                                             *api_, *sync_, APP_VERSION, &reason);
    if (outcome == PendingBootstrap::Unreachable || outcome == PendingBootstrap::Refused)
        logging::warning(logging::Area::Bootstrap, "fichier d'installation conservé : " + reason);
    return outcome;
}

bool AppController::pending_retry_armed() const {
    return pending_timer_ && pending_retry_on_;
}

// The file was kept because the service could not be reached: try it again while this
// workstation has no configuration, until the service answers, by the common back-off.
void AppController::arm_pending_retry() {
    if (!root_ || loop_ended_) return;
    if (!pending_timer_) {
        pending_timer_ = new QTimer(root_.get());
        pending_timer_->setSingleShot(true);
        QObject::connect(pending_timer_, &QTimer::timeout, root_.get(),
                         [this] { retry_pending_bootstrap(); });
        RetrySchedule::Rule rule;
        rule.base = options_.pending_retry_interval;
        rule.cap = std::max(options_.pending_retry_interval, PENDING_RETRY_CAP);
        pending_schedule_.emplace(rule);
    }
    pending_retry_on_ = true;
    const auto when = pending_schedule_->after_failure(api_->not_before());
    const auto delay =
        std::chrono::duration_cast<std::chrono::milliseconds>(when - pending_schedule_->now());
    pending_timer_->start(std::max(delay, std::chrono::milliseconds(0)));
}

void AppController::stop_pending_retry() {
    pending_retry_on_ = false;
    if (pending_timer_) pending_timer_->stop();
}

bool AppController::identity_differs_from_policy() const {
    const auto identity = config_->identity_by_policy();
    return identity && (!config_->is_configured() ||
                        config_->get(settings::DISTRIBUTOR.name) != identity->first ||
                        config_->get(settings::CLIENT_NUMBER.name) != identity->second);
}

bool AppController::configure_from_policy() {
    const auto identity = config_->identity_by_policy();
    if (!identity) return false;
    if (!identity_differs_from_policy()) return true;
    std::string reason;
    const PendingBootstrap outcome =
        bootstrap_from_request(PendingRequest{identity->first, identity->second}, *config_, *api_,
                               *sync_, APP_VERSION, &reason);
    if (outcome == PendingBootstrap::Applied) {
        logging::info(logging::Area::Bootstrap, "poste configuré par la stratégie");
    } else if (outcome == PendingBootstrap::Discarded) {
        logging::warning(
            logging::Area::Bootstrap,
            "distributeur de la stratégie inconnu du service : « " + identity->first + " »");
    } else {
        logging::warning(logging::Area::Bootstrap, "configuration par la stratégie : " + reason);
        arm_pending_retry();
    }
    return true;
}

void AppController::retry_pending_bootstrap() {
    std::error_code ec;
    const auto identity = config_->identity_by_policy();
    const bool done = identity ? !identity_differs_from_policy()
                               : (config_->is_configured() ||
                                  config_->value(settings::DEVELOPER_MANUAL_FIRST_LAUNCH) ||
                                  !fs::exists(pending_bootstrap_file(), ec));
    if (done) {
        stop_pending_retry();
        return;
    }
    // A migration window is configuring this workstation itself; a try already runs. A
    // wizard's bootstrap and this one take turns (bootstrap_unconfigured): whichever configures
    // the workstation first wins, the other gives way.
    if (pending_retry_running_ || (first_config_window_ && !first_config_is_wizard_)) {
        if (!pending_retry_running_) arm_pending_retry();
        return;
    }
    pending_retry_running_ = true;
    const fs::path file = pending_bootstrap_file();
    platform::start_detached_thread("PendingBootstrap", [config = config_, api = api_, sync = sync_,
                                                         file, identity, self = QPointer(this)] {
        const PendingBootstrap outcome =
            identity ? bootstrap_from_request(PendingRequest{identity->first, identity->second},
                                              *config, *api, *sync, APP_VERSION, nullptr)
                     : apply_pending_bootstrap(file, *config, *api, *sync, APP_VERSION, nullptr,
                                               PendingScope::WhileUnconfigured);
        gui_thread::post(self, [outcome](AppController& c) { c.on_pending_retry_done(outcome); });
    });
}

void AppController::on_pending_retry_done(PendingBootstrap outcome) {
    pending_retry_running_ = false;
    if (loop_ended_) return;
    if (outcome == PendingBootstrap::Unreachable) {
        if (pending_retry_on_) arm_pending_retry();
        return;
    }
    stop_pending_retry();
    // Superseded: the wizard configured the workstation first and completes by itself.
    if (outcome != PendingBootstrap::Applied) return;
    logging::info(logging::Area::Bootstrap, "poste configuré depuis le fichier d'installation");
    if (!first_config_window_) return;  // running unconfigured: the configuration is in force
    // Configured from the file while the wizard was open: it closes without a bootstrap of its
    // own (one that waited for its turn gives way).
    QWidget* window = first_config_window_.data();
    first_config_window_.clear();
    window->hide();
    window->deleteLater();
    on_first_launch_done(FirstLaunchResult::Configured);
}

void AppController::show_first_launch() {
    ControllerHooks& hooks = options_.hooks;
    if (config_->value(settings::DEVELOPER_MANUAL_FIRST_LAUNCH)) {
        FirstLaunchRequest request;
        request.include_beta_distributors = true;
        first_config_window_ = hooks.open_first_launch(*this, request);
        first_config_is_wizard_ = true;
    } else if (config_->value(settings::V1_MIGRATION_MANUAL_FALLBACK)) {
        open_manual_first_launch(std::string("marivane"));
    } else if (auto install = migration::detect_v1_installation()) {
        // Files that could belong to anybody give no code: the migration takes the road of a code
        // it cannot read (the server share first, then the wizard with Marivane).
        first_config_window_ = hooks.open_migration(*this, MigrationMode::V1, install);
        first_config_is_wizard_ = false;
    } else if (migration::read_trevani_ini()) {
        first_config_window_ = hooks.open_migration(*this, MigrationMode::Server, std::nullopt);
        first_config_is_wizard_ = false;
    } else {
        first_config_window_ = hooks.open_first_launch(*this, FirstLaunchRequest{});
        first_config_is_wizard_ = true;
    }
}

void AppController::open_manual_first_launch(std::optional<std::string> preferred_distributor_slug,
                                             std::optional<std::string> prefill_client) {
    FirstLaunchRequest request;
    request.preferred_distributor_slug = std::move(preferred_distributor_slug);
    request.prefill_client = std::move(prefill_client);
    first_config_window_ = options_.hooks.open_first_launch(*this, request);
    first_config_is_wizard_ = true;
}

void AppController::on_first_launch_done(FirstLaunchResult result) {
    first_config_window_.clear();  // it is closing: nothing else completes it again
    config_->set(settings::DEVELOPER_MANUAL_FIRST_LAUNCH, false);
    bool saved;
    if (result == FirstLaunchResult::Skipped) {
        config_->set(settings::ALLOW_UNCONFIGURED, true);
        saved = config_->save();
    } else {
        config_->set(settings::ALLOW_UNCONFIGURED, false);
        config_->set(settings::V1_MIGRATION_MANUAL_FALLBACK, false);
        saved = config_->save();
        // Kept while this workstation cannot hold its configuration: the next start uses it.
        if (saved) remove_quietly(pending_bootstrap_file());
    }
    init_app();
    if (!saved)
        report_save_failure(result == FirstLaunchResult::Skipped
                                ? "Le choix « Ignorer » n'a pas pu être enregistré : la "
                                  "configuration sera demandée au prochain démarrage."
                                : "La configuration n'a pas pu être enregistrée sur ce poste.");
}

void AppController::report_save_failure(const std::string& message) {
    logging::warning(logging::Area::Config, message);
    notify_later("Velorin2", message);
}

// Shown by the tray icon once the calls queued before it have run (the icon may be on its way).
void AppController::notify_later(const std::string& title, const std::string& message) {
    gui_thread::post(this, [title, message](AppController& c) {
        if (c.tray_) c.tray_->notify(title, message);
    });
}

void AppController::init_app() {
    // A locked choice is carried out both ways; the user's own "off" leaves the Run key alone.
    if (config_->locked(settings::RUN_AT_STARTUP.name))
        set_startup(config_->value(settings::RUN_AT_STARTUP));
    else if (config_->value(settings::RUN_AT_STARTUP))
        set_startup(true);
    if (tray_) retire_tray();
    tray_ = std::make_unique<TrayManager>();
    tray_->set_ticket_entry(config_->value(settings::TRIGGER_KEY) == NO_TRIGGER_KEY);
    connect_tray();
    if (options_.hooks.show_tray) tray_->start();
    start_hotkey();
    // What the first key press would load (fonts, style sheets, pictograms) is loaded now, while
    // nothing waits for it; the first press is then as quick as the next ones.
    QTimer::singleShot(WARM_UP_DELAY_MS, this, [this] {
        look_warm_up::run(records::stored_buttons(*config_));
        platform::release_free_memory();
    });
    if (options_.hooks.start_background_checks) {
        checks_->start();
        outbox_job_->start();
    }
}

std::function<void()> AppController::capture_action() {
    // Made here, on the GUI thread, for the thread that runs it. The administrator's "capture"
    // policy, read at each press: every screen, the primary one alone, or no grab at all (the
    // window opens without a picture).
    return [grab = options_.hooks.grab, grab_primary = options_.hooks.grab_primary,
            screens = options_.hooks.grabbed_screens, encoder = encoder_, config = config_,
            self = QPointer(this)] {
        const policy::Json mode = config->policy_value("capture").value;
        if (mode == "none") {
            gui_thread::post(self, [](AppController& c) {
                Q_EMIT c.capture_ready(TicketCapture{QImage(), PendingScreenshot::ready({})});
            });
            return;
        }
        capture_and_post(mode == "primary" ? grab_primary : grab, screens, *encoder, self);
    };
}

void AppController::start_hotkey() {
    const std::string key = config_->value(settings::TRIGGER_KEY);
    if (key == NO_TRIGGER_KEY) {
        logging::info(logging::Area::Hotkey,
                      "aucune touche de déclenchement : la demande s'ouvre depuis le menu");
        return;
    }
    // The listener's thread owns the capture and a guard made here, on the GUI thread. The
    // listener runs one press at a time and drops those that come meanwhile.
    auto listener = std::make_shared<HotkeyListener>(key, capture_action());
    hotkey_ = listener;
    if (!options_.hooks.start_hotkey_listener) return;
    platform::start_detached_thread(
        "HotkeyThread", [listener, self = QPointer(this), notice_given = hotkey_notice_given_] {
            listener->start();
            if (std::string error = listener->last_error(); !error.empty())
                logging::warning(logging::Area::Hotkey, error);
            // Otherwise the icon shows and the key silently does nothing: say so, once a run.
            if (listener->unavailable() && !notice_given->exchange(true)) {
                const std::string message = hotkey_unavailable_message(listener->key_name());
                gui_thread::post(self, [message](AppController& c) {
                    if (c.tray_) c.tray_->notify(HOTKEY_UNAVAILABLE_TITLE, message);
                });
            }
        });
}

void AppController::on_hotkey() {
    capture_action()();
}

void AppController::apply_process_policies() {
    const policy::Json proxy = config_->policy_value("proxy").value;
    http::set_proxy_choice(proxy.is_string() ? proxy.get<std::string>() : std::string());
}

void AppController::on_policies_changed() {
    apply_process_policies();
    if (loop_ended_) return;
    if (tray_) {  // running: key, start-up and menu follow
        const std::string key = config_->value(settings::TRIGGER_KEY);
        tray_->set_ticket_entry(key == NO_TRIGGER_KEY);
        if (hotkey_ ? hotkey_->key_name() != key : key != NO_TRIGGER_KEY) change_hotkey(key);
        if (config_->locked(settings::RUN_AT_STARTUP.name))
            set_startup(config_->value(settings::RUN_AT_STARTUP));
    }
    if (auto* settings = qobject_cast<SettingsWindow*>(settings_window_.data()))
        settings->apply_policies();
    if (identity_differs_from_policy()) {
        arm_pending_retry();
        retry_pending_bootstrap();
    }
}

void AppController::open_ticket_window(const TicketCapture& capture) {
    if (ticket_window_) {
        options_.hooks.close_ticket_window(ticket_window_.data());
        ticket_window_.clear();
    }
    if (config_->is_configured() && config_->get_dynamic_buttons().empty()) {
        platform::start_detached_thread("SyncBeforeTicket",
                                        [sync = sync_] { sync->startup_sync(APP_VERSION); });
    }
    ticket_window_ = options_.hooks.open_ticket_window(*this, capture);
    // Once the window is gone, so is the picture: the memory goes back to the system.
    if (ticket_window_)
        QObject::connect(ticket_window_.data(), &QObject::destroyed, root_.get(),
                         [encoder = encoder_] {
                             QPixmapCache::clear();
                             encoder->release_when_idle();
                         });
}

void AppController::open_settings() {
    if (settings_window_) {
        settings_window_->showNormal();
        settings_window_->raise();
        settings_window_->activateWindow();
        return;
    }
    settings_window_ = options_.hooks.open_settings(*this);
}

void AppController::change_hotkey(const std::string& /*new_key*/) {
    if (hotkey_) hotkey_->stop();
    hotkey_.reset();
    start_hotkey();
}

void AppController::set_startup(bool enabled) {
    std::string error;
    try {
        error = options_.hooks.register_startup(enabled);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) logging::warning(logging::Area::Startup, error);
}

void AppController::retire_tray() {
    tray_->stop();
    // The tray may be the sender of the running "Quitter" action: it is destroyed later.
    stopped_trays_.push_back(std::move(tray_));
}

void AppController::stop_services() {
    if (hotkey_) hotkey_->stop();
    hotkey_.reset();
    if (tray_) retire_tray();
}

void AppController::end_loop() {
    if (loop_ended_) return;
    loop_ended_ = true;
    options_.hooks.end_event_loop();
    if (root_) {
        for (QWidget* w : root_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->hide();
        root_.release()->deleteLater();
    }
}

void AppController::quit() {
    stop_services();
    end_loop();
}

void AppController::quit_for_update() {
    quit();
}

void AppController::reconfigure(bool developer_manual_first_launch) {
    if (!config_->reset_allowed()) {
        logging::warning(logging::Area::Config,
                         "réinitialisation refusée : interdite par l'administrateur");
        return;
    }
    // A new process would start with the configuration still on disk: stay as we are.
    if (!config_->reset_configuration()) {
        report_save_failure(
            "La réinitialisation n'a pas pu être enregistrée : la configuration "
            "de ce poste ne peut pas être écrite.");
        return;
    }
    config_->set(settings::ALLOW_UNCONFIGURED, false);
    if (developer_manual_first_launch) config_->set(settings::DEVELOPER_MANUAL_FIRST_LAUNCH, true);
    remove_quietly(pending_bootstrap_file());
    if (!config_->save())
        logging::warning(logging::Area::Config,
                         "enregistrement impossible après la réinitialisation");
    // What waits was made for this configuration: it never leaves under the next one.
    if (const std::size_t discarded = outbox_->discard_all())
        logging::info(logging::Area::Outbox,
                      std::to_string(discarded) +
                          " demande(s) en attente supprimée(s) par la réinitialisation.");
    restart_application();
}

void AppController::restart_application() {
    stop_services();
    std::string error;
    try {
        error = options_.hooks.relaunch();
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        logging::warning(logging::Area::Restart, error);
        show_first_launch();
        return;
    }
    end_loop();
}
