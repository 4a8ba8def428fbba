// The controller's default hooks: the real windows with the arguments each one takes, the
// screen capture, the detached relaunch and the start-up registration.
#include "controller/controller_hooks.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>

#include "capture/screenshot_manager.h"
#include "controller/app_controller.h"
#include "core/config_manager.h"
#include "core/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/startup_registration.h"
#include "service/api_client.h"
#include "service/sync_manager.h"
#include "ui/gui_thread.h"
#include "ui/settings/outbox_card.h"
#include "ui/settings/parameters_tab.h"
#include "ui/settings/settings_window.h"
#include "ui/setup/first_launch_window.h"
#include "ui/setup/migration_progress_window.h"
#include "ui/ticket/main_window.h"

namespace {

// A new top-level window comes to the front where the user can see it.
QWidget* present(QWidget* window) {
    if (!window) return nullptr;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

QWidget* open_first_launch(AppController& app, const FirstLaunchRequest& request) {
    FirstLaunchOptions options;
    options.include_beta_distributors = request.include_beta_distributors;
    options.preferred_distributor_slug = request.preferred_distributor_slug;
    options.prefill_client = request.prefill_client;
    options.notice = request.notice;
    AppController* controller = &app;
    return present(new FirstLaunchWindow(
        app.root_window(),
        [controller](FirstLaunchResult result) { controller->on_first_launch_done(result); },
        app.api(), app.sync(), APP_VERSION, options));
}

QWidget* open_migration(AppController& app, MigrationMode mode,
                        const std::optional<migration::V1InstallInfo>& install_info) {
    AppController* controller = &app;
    return present(new MigrationProgressWindow(
        app.root_window(), mode, app.config(), app.api(), app.sync(), APP_VERSION, install_info,
        [controller](FirstLaunchResult result) { controller->on_first_launch_done(result); },
        [controller](std::optional<std::string> slug) {
            controller->open_manual_first_launch(std::move(slug));
        }));
}

QWidget* open_main_window(AppController& app, const TicketCapture& capture) {
    auto* window = new MainWindow(app.root_window(), capture.image, capture.screenshot,
                                  app.config(), app.api(), [] {});
    window->set_outbox(app.outbox());
    return window;
}

void close_main_window(QWidget* window) {
    if (auto* main = qobject_cast<MainWindow*>(window)) {
        main->close_window();
        return;
    }
    if (window) {
        window->hide();
        window->deleteLater();
    }
}

QWidget* open_settings(AppController& app) {
    AppController* controller = &app;
    auto* window = new SettingsWindow(
        app.root_window(), app.config(), APP_VERSION,
        [controller](const std::string& key) { controller->change_hotkey(key); },
        [controller](bool enabled) { controller->set_startup(enabled); },
        [controller](SettingsWindow* window) { controller->checks().request_update_check(window); },
        [controller](bool developer) { controller->reconfigure(developer); });
    OutboxCard* card = window->parameters_tab()->outbox_card();
    card->set_waiting(static_cast<int>(app.outbox_job().waiting()));
    QObject::connect(card, &OutboxCard::send_now_requested, window,
                     [controller] { controller->outbox_job().send_now(); });
    QObject::connect(card, &OutboxCard::discard_requested, window,
                     [controller] { controller->outbox_job().discard_all(); });
    return present(window);
}

void set_outbox_waiting(QWidget* settings, int count) {
    if (auto* window = qobject_cast<SettingsWindow*>(settings))
        window->parameters_tab()->outbox_card()->set_waiting(count);
}

void set_update_status(QWidget* settings, const std::string& text, const std::string& colour) {
    if (auto* window = qobject_cast<SettingsWindow*>(settings))
        window->set_update_status(QString::fromStdString(text), QString::fromStdString(colour));
}

// One capture object for the program's life: it keeps its grab buffers between key presses.
ScreenshotManager& screenshots() {
    static ScreenshotManager manager;
    return manager;
}

QImage grab_screens() {
    QImage image = screenshots().grab();
    if (image.isNull()) logging::warning(logging::Area::Capture, screenshots().last_error());
    return image;
}

QByteArray encode_screenshot(const QImage& image, const std::function<bool()>& stop) {
    return screenshots().encode(image, stop);
}

void release_capture_buffers() {
    screenshots().release_buffers();
}

std::string relaunch() {
    const std::filesystem::path exe = platform::current_executable();
    if (exe.empty()) return "chemin du programme introuvable";
    platform::LaunchResult r =
        platform::launch_detached(platform::path_to_utf8(exe), {}, platform::executable_dir());
    return r.ok ? std::string() : (r.error.empty() ? "lancement refusé" : r.error);
}

std::string register_startup(bool enabled) {
    return platform::set_run_at_login(enabled, platform::current_executable());
}

// Queued, so that a quit decided before the loop runs still ends it. exit(), not quit(): quit()
// lets any window that refuses to close cancel the end.
void end_event_loop() {
    gui_thread::post(QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
}

}  // namespace

void fill_default_hooks(ControllerHooks& hooks) {
    if (!hooks.open_first_launch) hooks.open_first_launch = open_first_launch;
    if (!hooks.open_migration) hooks.open_migration = open_migration;
    if (!hooks.open_main_window) hooks.open_main_window = open_main_window;
    if (!hooks.close_main_window) hooks.close_main_window = close_main_window;
    if (!hooks.open_settings) hooks.open_settings = open_settings;
    if (!hooks.set_update_status) hooks.set_update_status = set_update_status;
    if (!hooks.set_outbox_waiting) hooks.set_outbox_waiting = set_outbox_waiting;
    if (!hooks.grab) hooks.grab = grab_screens;
    if (!hooks.grabbed_screens) hooks.grabbed_screens = [] { return screenshots().last_screens(); };
    if (!hooks.encode) hooks.encode = encode_screenshot;
    if (!hooks.release_capture_buffers) hooks.release_capture_buffers = release_capture_buffers;
    if (!hooks.relaunch) hooks.relaunch = relaunch;
    if (!hooks.register_startup) hooks.register_startup = register_startup;
    if (!hooks.end_event_loop) hooks.end_event_loop = end_event_loop;
}
