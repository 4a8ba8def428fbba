#include "controller/app_controller.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>

#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>

#include "service/api_client.h"
#include "core/config_manager.h"
#include "service/hotkey_listener.h"
#include "migration/migration_log.h"
#include "migration/server_share.h"
#include "platform/thread_name.h"
#include "service/sync_manager.h"
#include "ui/tray_manager.h"
#include "ui/resources.h"
#include "core/json_fields.h"
#include "controller/app_controller_shared.h"
#include "ui/ui_post.h"

namespace fs = std::filesystem;
using values::Json;

namespace {

// The light appearance with the blue accent, whatever the desktop's own theme.
void apply_light_look() {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QPalette p(QColor(QStringLiteral("#f8fafc")));
    p.setColor(QPalette::Window, QColor(QStringLiteral("#f8fafc")));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, QColor(QStringLiteral("#1f2937")));
    p.setColor(QPalette::WindowText, QColor(QStringLiteral("#1f2937")));
    p.setColor(QPalette::ButtonText, QColor(QStringLiteral("#1f2937")));
    p.setColor(QPalette::Highlight, QColor(QStringLiteral("#3b82f6")));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(QStringLiteral("#3b82f6")));
    // Setting a role above changes every group: disabled entries (the tray menu's title line)
    // must still read as greyed.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(QStringLiteral("#94a3b8")));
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

}  // namespace

Velorin2::Velorin2(Velorin2Options options) : options_(std::move(options)) {
    auto config = options_.config_dir.empty()
                      ? std::make_shared<ConfigManager>()
                      : std::make_shared<ConfigManager>(options_.config_dir);
    migration::setup_migration_logging(config->config_dir());
    auto api = std::make_shared<ApiClient>(
        options_.api_base_url.empty() ? default_base_url() : options_.api_base_url, 10);
    auto sync = std::make_shared<SyncManager>(config, api);
    auto updater = std::make_shared<Updater>(
        APP_VERSION, options_.update_url.empty() ? default_update_url() : options_.update_url,
        options_.updater);
    fill_default_hooks(options_.hooks);
    shared_ = std::make_shared<Shared>(config, api, sync, updater, options_);

    apply_light_look();
    root_ = std::make_unique<QWidget>();
    root_->setWindowTitle(QStringLiteral("Velorin2"));
    apply_window_icon(root_.get());
    apply_window_icon_repeatedly(root_.get(), {80, 250});
    poll_timer_ = new QTimer(root_.get());
    poll_timer_->setSingleShot(true);
    QObject::connect(poll_timer_, &QTimer::timeout, root_.get(), [this] { _poll_queue(); });
}

Velorin2::~Velorin2() {
    stop_services();
    if (poll_timer_) poll_timer_->stop();
    root_.reset();
    // Windows closed by a quit are deleted later: let that happen while the services live.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stopped_trays_.clear();
}

std::shared_ptr<ConfigManager> Velorin2::config() const {
    return shared_->config;
}
std::shared_ptr<ApiClient> Velorin2::api() const {
    return shared_->api;
}
std::shared_ptr<SyncManager> Velorin2::sync() const {
    return shared_->sync;
}
std::shared_ptr<Updater> Velorin2::updater() const {
    return shared_->updater;
}
EventQueue& Velorin2::queue() {
    return shared_->queue;
}
QWidget* Velorin2::root_window() const {
    return root_.get();
}
QWidget* Velorin2::main_window() const {
    return main_window_.data();
}
QWidget* Velorin2::settings_window() const {
    return settings_window_.data();
}
QWidget* Velorin2::first_config_window() const {
    return first_config_window_.data();
}
TrayManager* Velorin2::tray() const {
    return tray_.get();
}
std::shared_ptr<HotkeyListener> Velorin2::hotkey_listener() const {
    return hotkey_;
}

fs::path Velorin2::pending_bootstrap_file() const {
    return shared_->config->config_dir() / PENDING_INSTALL_BOOTSTRAP_FILE;
}

int Velorin2::run() {
    start();
    if (loop_ended_) return 0;
    return QApplication::exec();
}

void Velorin2::start() {
    ConfigManager& cfg = *shared_->config;
    PendingBootstrap pending = PendingBootstrap::NoFile;
    if (!values::truthy(cfg.get("developer_manual_first_launch")))
        pending = _try_consume_pending_install_bootstrap();
    if (cfg.is_configured() || values::truthy(cfg.get("allow_unconfigured")))
        _init_app();
    else
        _show_first_launch();
    if (pending == PendingBootstrap::Unreachable && !cfg.is_configured()) arm_pending_retry();
    if (poll_timer_ && !loop_ended_) poll_timer_->start(options_.poll_interval);
}

PendingBootstrap Velorin2::_try_consume_pending_install_bootstrap() {
    std::string reason;
    const PendingBootstrap outcome =
        apply_pending_bootstrap(pending_bootstrap_file(), *shared_->config, *shared_->api,
                                *shared_->sync, APP_VERSION, &reason);
    if (outcome == PendingBootstrap::Unreachable || outcome == PendingBootstrap::Refused)
        std::cout << "[Bootstrap] fichier d'installation conservé : " << reason << std::endl;
    return outcome;
}

bool Velorin2::pending_retry_armed() const {
    return pending_timer_ && pending_timer_->isActive();
}

// The file was kept because the service could not be reached: try it again while this
// workstation has no configuration, until the service answers.
void Velorin2::arm_pending_retry() {
    if (!root_ || loop_ended_) return;
    if (!pending_timer_) {
        pending_timer_ = new QTimer(root_.get());
        QObject::connect(pending_timer_, &QTimer::timeout, root_.get(),
                         [this] { retry_pending_bootstrap(); });
    }
    pending_timer_->start(options_.pending_retry_interval);
}

void Velorin2::retry_pending_bootstrap() {
    ConfigManager& cfg = *shared_->config;
    std::error_code ec;
    if (cfg.is_configured() || values::truthy(cfg.get("developer_manual_first_launch")) ||
        !fs::exists(pending_bootstrap_file(), ec)) {
        pending_timer_->stop();
        return;
    }
    // A migration window is configuring this workstation itself; a try already runs.
    if (pending_retry_running_ || (first_config_window_ && !first_config_is_wizard_)) return;
    pending_retry_running_ = true;
    QPointer<QWidget> root(root_.get());
    const fs::path file = pending_bootstrap_file();
    platform::start_detached_thread("PendingBootstrap", [shared = shared_, root, file, this] {
        const PendingBootstrap outcome = apply_pending_bootstrap(
            file, *shared->config, *shared->api, *shared->sync, APP_VERSION, nullptr);
        // The root window lives as long as this controller: its pointer guards `this`.
        ui_post::post([root, outcome, this] {
            if (root) on_pending_retry_done(outcome);
        });
    });
}

void Velorin2::on_pending_retry_done(PendingBootstrap outcome) {
    pending_retry_running_ = false;
    if (loop_ended_) return;
    if (outcome == PendingBootstrap::Unreachable) return;  // the timer tries again
    if (pending_timer_) pending_timer_->stop();
    if (outcome != PendingBootstrap::Applied) return;
    std::cout << "[Bootstrap] poste configuré depuis le fichier d'installation" << std::endl;
    if (!first_config_window_) return;  // running unconfigured: the configuration is in force
    QWidget* window = first_config_window_.data();
    first_config_window_.clear();
    window->hide();
    window->deleteLater();
    _on_first_launch_done("configured");
}

void Velorin2::_show_first_launch() {
    ConfigManager& cfg = *shared_->config;
    Velorin2Hooks& hooks = options_.hooks;
    if (values::truthy(cfg.get("developer_manual_first_launch"))) {
        FirstLaunchRequest request;
        request.include_beta_distributors = true;
        first_config_window_ = hooks.open_first_launch(*this, request);
        first_config_is_wizard_ = true;
    } else if (values::truthy(cfg.get("v1_migration_manual_fallback"))) {
        _open_manual_first_launch(std::string("marivane"));
    } else if (auto install = migration::detect_v1_installation()) {
        first_config_window_ = hooks.open_migration(*this, "v1", install);
        first_config_is_wizard_ = false;
    } else if (migration::read_trevani_ini()) {
        first_config_window_ = hooks.open_migration(*this, "server", std::nullopt);
        first_config_is_wizard_ = false;
    } else {
        first_config_window_ = hooks.open_first_launch(*this, FirstLaunchRequest{});
        first_config_is_wizard_ = true;
    }
}

void Velorin2::_open_manual_first_launch(std::optional<std::string> preferred_distributor_slug,
                                         std::optional<std::string> prefill_client) {
    FirstLaunchRequest request;
    request.preferred_distributor_slug = std::move(preferred_distributor_slug);
    request.prefill_client = std::move(prefill_client);
    first_config_window_ = options_.hooks.open_first_launch(*this, request);
    first_config_is_wizard_ = true;
}

void Velorin2::_on_first_launch_done(const std::string& result) {
    ConfigManager& cfg = *shared_->config;
    cfg.set("developer_manual_first_launch", false);
    bool saved;
    if (result == "skipped") {
        cfg.set("allow_unconfigured", true);
        saved = cfg.save();
    } else {
        cfg.set("allow_unconfigured", false);
        cfg.set("v1_migration_manual_fallback", false);
        saved = cfg.save();
        // Kept while this workstation cannot hold its configuration: the next start uses it.
        if (saved) remove_quietly(pending_bootstrap_file());
    }
    _init_app();
    if (!saved)
        report_save_failure(result == "skipped"
                                ? "Le choix « Ignorer » n'a pas pu être enregistré : la "
                                  "configuration sera demandée au prochain démarrage."
                                : "La configuration n'a pas pu être enregistrée sur ce poste.");
}

void Velorin2::report_save_failure(const std::string& message) {
    std::cout << "[Config] " << message << std::endl;
    shared_->notify("Velorin2", message);
}

void Velorin2::_init_app() {
    if (values::truthy(shared_->config->get("run_at_startup", true))) _set_startup(true);
    if (tray_) retire_tray();
    tray_ = std::make_unique<TrayManager>(
        [shared = shared_] { shared->queue.post("settings"); },
        [shared = shared_] { shared->queue.post("check_update"); }, [this] { _quit(); });
    if (options_.hooks.show_tray) tray_->start();
    _start_hotkey();
    start_background_checks();
}

void Velorin2::_start_hotkey() {
    std::string key = values::trim(values::as_text(shared_->config->get("trigger_key")));
    if (key.empty()) key = std::string(DEFAULT_TRIGGER_KEY);
    auto listener =
        std::make_shared<HotkeyListener>(key, [shared = shared_] { Shared::on_hotkey(*shared); });
    hotkey_ = listener;
    if (!options_.hooks.start_hotkey_listener) return;
    platform::start_detached_thread("HotkeyThread", [listener, shared = shared_] {
        listener->start();
        if (std::string error = listener->last_error(); !error.empty())
            std::cout << "[Hotkey] " << error << std::endl;
        // Otherwise the icon shows and the key silently does nothing: say so, once a run.
        if (listener->unavailable() && !shared->hotkey_notice_given.exchange(true))
            shared->notify(HOTKEY_UNAVAILABLE_TITLE,
                           hotkey_unavailable_message(listener->key_name()));
    });
}

void Velorin2::_on_hotkey() {
    Shared::on_hotkey(*shared_);
}

void Velorin2::_poll_queue() {
    while (!loop_ended_) {
        std::optional<Event> event = shared_->queue.try_take();
        if (!event) break;
        try {
            dispatch(*event);
        } catch (const std::exception& e) {
            std::cerr << "[Events] « " << event->action << " » : " << e.what() << std::endl;
        } catch (...) {
            std::cerr << "[Events] « " << event->action << " » : erreur inconnue" << std::endl;
        }
    }
    if (!loop_ended_ && poll_timer_) poll_timer_->start(options_.poll_interval);
}

void Velorin2::dispatch(const Event& event) {
    const std::string& action = event.action;
    if (action == "show_main") {
        _open_main_window(std::any_cast<const TicketCapture&>(event.data));
    } else if (action == "settings") {
        _open_settings();
    } else if (action == "check_update") {
        _request_update_check(nullptr);
    } else if (action == "shutdown_for_update") {
        QTimer::singleShot(options_.quit_for_update_delay, root_.get(),
                           [this] { _quit_for_update(); });
    } else if (action == "notify") {
        const auto& [title, message] =
            std::any_cast<const std::pair<std::string, std::string>&>(event.data);
        if (tray_) tray_->notify(title, message);
    }
}

void Velorin2::_open_main_window(const TicketCapture& capture) {
    if (main_window_) {
        options_.hooks.close_main_window(main_window_.data());
        main_window_.clear();
    }
    ConfigManager& cfg = *shared_->config;
    if (cfg.is_configured() && cfg.get_dynamic_buttons().empty()) {
        platform::start_detached_thread(
            "SyncBeforeTicket", [shared = shared_] { shared->sync->startup_sync(APP_VERSION); });
    }
    main_window_ = options_.hooks.open_main_window(*this, capture);
    // Once the window is gone, so is the picture: the memory goes back to the system.
    if (main_window_)
        QObject::connect(main_window_.data(), &QObject::destroyed, root_.get(),
                         [encoder = shared_->encoder] { encoder->release_when_idle(); });
}

void Velorin2::_open_settings() {
    if (settings_window_) {
        settings_window_->showNormal();
        settings_window_->raise();
        settings_window_->activateWindow();
        return;
    }
    settings_window_ = options_.hooks.open_settings(*this);
}

void Velorin2::_change_hotkey(const std::string& /*new_key*/) {
    if (hotkey_) hotkey_->stop();
    hotkey_.reset();
    _start_hotkey();
}

void Velorin2::_set_startup(bool enabled) {
    std::string error;
    try {
        error = options_.hooks.register_startup(enabled);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) std::cout << "[Startup] " << error << std::endl;
}

void Velorin2::retire_tray() {
    tray_->stop();
    // The tray may be the sender of the running "Quitter" action: it is destroyed later.
    stopped_trays_.push_back(std::move(tray_));
}

void Velorin2::stop_services() {
    if (hotkey_) hotkey_->stop();
    hotkey_.reset();
    if (tray_) retire_tray();
}

void Velorin2::end_loop() {
    if (loop_ended_) return;
    loop_ended_ = true;
    if (poll_timer_) poll_timer_->stop();
    poll_timer_ = nullptr;  // goes with the root window
    options_.hooks.end_event_loop();
    if (root_) {
        for (QWidget* w : root_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->hide();
        root_.release()->deleteLater();
    }
}

void Velorin2::_quit() {
    stop_services();
    end_loop();
}

void Velorin2::_quit_for_update() {
    _quit();
}

void Velorin2::_reconfigure(bool developer_manual_first_launch) {
    ConfigManager& cfg = *shared_->config;
    // A new process would start with the configuration still on disk: stay as we are.
    if (!cfg.reset_configuration()) {
        report_save_failure(
            "La réinitialisation n'a pas pu être enregistrée : la configuration "
            "de ce poste ne peut pas être écrite.");
        return;
    }
    cfg.set("allow_unconfigured", false);
    if (developer_manual_first_launch) cfg.set("developer_manual_first_launch", true);
    remove_quietly(pending_bootstrap_file());
    if (!cfg.save())
        std::cout << "[Config] enregistrement impossible après la réinitialisation" << std::endl;
    _restart_application();
}

void Velorin2::_restart_application() {
    stop_services();
    std::string error;
    try {
        error = options_.hooks.relaunch();
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        std::cout << "[Restart] " << error << std::endl;
        _show_first_launch();
        return;
    }
    end_loop();
}
