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
#include "ui/ticket/ticket_window.h"

namespace {

// A new top-level window comes to the front where the user can see it.
QWidget* present(QWidget* window) {
    // A null window is passed through, so the caller sees that nothing was opened.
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
    auto* window = new FirstLaunchWindow(app.services(), options, app.root_window());
    // Connected before the window is shown, so a completion signalled early is not missed.
    QObject::connect(window, &FirstLaunchWindow::completed, &app,
                     &AppController::on_first_launch_done);
    return present(window);
}

// The migration window can end in two ways: finished, which joins the same path as a completed
// first launch, or a request for manual setup, which opens the first-launch window instead.
QWidget* open_migration(AppController& app, MigrationMode mode,
                        const std::optional<migration::V1InstallInfo>& install_info) {
    AppController* controller = &app;
    auto* window =
        new MigrationProgressWindow(mode, install_info, app.services(), {}, app.root_window());
    QObject::connect(window, &MigrationProgressWindow::finished, controller,
                     &AppController::on_first_launch_done);
    // The controller is also the context object, so the connection goes away with it and the
    // captured pointer is never used after its destruction.
    QObject::connect(window, &MigrationProgressWindow::manual_setup_requested, controller,
                     [controller](std::optional<std::string> slug) {
                         controller->open_manual_first_launch(std::move(slug));
                     });
    return present(window);
}

// Unlike the other openers this one does not call present(): the window is returned without being
// shown or raised here.
QWidget* open_ticket_window(AppController& app, const TicketCapture& capture) {
    auto* window =
        new TicketWindow(capture.image, capture.screenshot, app.services(), app.root_window());
    window->set_outbox(app.outbox());
    return window;
}

void close_ticket_window(QWidget* window) {
    // The cast gives null for a null pointer and for any other widget type. A ticket window closes
    // through its own method, other widgets are hidden and deleted below, and null does nothing.
    if (auto* main = qobject_cast<TicketWindow*>(window)) {
        main->close_window();
        return;
    }
    if (window) {
        window->hide();
        // Deletion waits for the event loop, so a handler of this window that is still on the call
        // stack can finish first.
        window->deleteLater();
    }
}

// Wires the window both ways: its requests go to the controller, the checks and the outbox job,
// while outcomes and counts come back. Connections with the window or its card as receiver end
// when that object is destroyed.
QWidget* open_settings(AppController& app) {
    AppController* controller = &app;
    auto* window = new SettingsWindow(app.services(), app.root_window());
    QObject::connect(window, &SettingsWindow::hotkey_changed, controller,
                     &AppController::change_hotkey);
    QObject::connect(window, &SettingsWindow::startup_changed, controller,
                     &AppController::set_startup);
    QObject::connect(window, &SettingsWindow::update_check_requested, &app.checks(),
                     &BackgroundChecks::request_update_check);
    // The outcome of every check arrives here, including a background one that finishes while the
    // window is open.
    QObject::connect(&app.checks(), &BackgroundChecks::update_check_finished, window,
                     &SettingsWindow::show_update_outcome);
    // Queued, so reconfigure() starts only after the window's own handler has returned. A direct
    // call would run it in the middle of that handler.
    QObject::connect(window, &SettingsWindow::reconfigure_requested, controller,
                     &AppController::reconfigure, Qt::QueuedConnection);
    OutboxCard* card = window->parameters_tab()->outbox_card();
    // The signal connected next reports only later changes, so the card needs the present count
    // first.
    card->set_waiting(static_cast<int>(app.outbox_job().waiting()));
    QObject::connect(&app.outbox_job(), &OutboxJob::waiting_changed, card,
                     &OutboxCard::set_waiting);
    // The job is looked up through the controller at each click; the window is the context, so the
    // connection ends with it.
    QObject::connect(card, &OutboxCard::send_now_requested, window,
                     [controller] { controller->outbox_job().send_now(); });
    QObject::connect(card, &OutboxCard::discard_requested, window,
                     [controller] { controller->outbox_job().discard_all(); });
    return present(window);
}

// One capture object for the program's life: it keeps its grab buffers between key presses.
ScreenshotManager& screenshots() {
    // Built on the first call, and C++ guarantees a single construction even if two threads arrive
    // together. Every capture hook below goes through this object, so they share its buffers and
    // last error.
    static ScreenshotManager manager;
    return manager;
}

QImage grab_screens(bool primary_only) {
    QImage image = screenshots().grab(primary_only);
    // A failed grab is logged but still returned as a null image, which the caller has to test.
    if (image.isNull()) logging::warning(logging::Area::Capture, screenshots().last_error());
    return image;
}

// `stop` is handed on to the encoder, which can use it to give up before the end.
QByteArray encode_screenshot(const QImage& image, const std::function<bool()>& stop) {
    return screenshots().encode(image, stop);
}

void release_capture_buffers() {
    screenshots().release_buffers();
}

// An empty result means the new process was launched; any other text is the reason it was not.
std::string relaunch() {
    const std::filesystem::path exe = platform::current_executable();
    if (exe.empty()) return "chemin du programme introuvable";
    platform::LaunchResult r =
        platform::launch_detached(platform::path_to_utf8(exe), {}, platform::executable_dir());
    // Success gives "", a failure with error "x" gives "x", and a failure without text gives
    // "lancement refusé", so a failure is never mistaken for success.
    return r.ok ? std::string() : (r.error.empty() ? "lancement refusé" : r.error);
}

std::string register_startup(bool enabled) {
    // The executable path is passed for disabling as well as enabling; the returned text goes back
    // to the caller unchanged.
    return platform::set_run_at_login(enabled, platform::current_executable());
}

// Queued, so that a quit decided before the loop runs still ends it. exit(), not quit(): quit()
// lets any window that refuses to close cancel the end.
void end_event_loop() {
    gui_thread::post(QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
}

}  // namespace

// Fills only the hooks that are empty, so a caller that wants its own must set them before this
// call. Calling it again changes nothing.
void fill_default_hooks(ControllerHooks& hooks) {
    if (!hooks.open_first_launch) hooks.open_first_launch = open_first_launch;
    if (!hooks.open_migration) hooks.open_migration = open_migration;
    if (!hooks.open_ticket_window) hooks.open_ticket_window = open_ticket_window;
    if (!hooks.close_ticket_window) hooks.close_ticket_window = close_ticket_window;
    if (!hooks.open_settings) hooks.open_settings = open_settings;
    // Both grab hooks share one function and differ only in the flag: false here, true for the
    // primary screen alone.
    if (!hooks.grab) hooks.grab = [] { return grab_screens(false); };
    if (!hooks.grab_primary) hooks.grab_primary = [] { return grab_screens(true); };
    // Asks the same manager that made the grab, so the answer belongs to its latest capture and
    // not to a fresh query.
    if (!hooks.grabbed_screens) hooks.grabbed_screens = [] { return screenshots().last_screens(); };
    if (!hooks.encode) hooks.encode = encode_screenshot;
    if (!hooks.release_capture_buffers) hooks.release_capture_buffers = release_capture_buffers;
    if (!hooks.relaunch) hooks.relaunch = relaunch;
    if (!hooks.register_startup) hooks.register_startup = register_startup;
    if (!hooks.end_event_loop) hooks.end_event_loop = end_event_loop;
}
