// The controller's background work: the key press capture, the software update check and the
// configuration sync. All of it runs on worker threads and reaches the windows only through the
// event queue and one queued status-line change.
#include <QCoreApplication>
#include <QMetaObject>

#include <iostream>
#include <thread>

#include "core/config_manager.h"
#include "platform/thread_name.h"
#include "service/sync_manager.h"
#include "core/json_fields.h"
#include "controller/app_controller.h"
#include "controller/app_controller_shared.h"

namespace {

// Status-line colours passed to set_status: red for a failed check or install, green when up to
// date or when an install is under way.
constexpr const char* RED = "#dc2626";
constexpr const char* GREEN = "#10b981";

}  // namespace

// Can be called from a worker because it touches no window: it only leaves a title and text pair
// in the queue.
void Velorin2::Shared::notify(const std::string& title, const std::string& message) {
    queue.post("notify", std::make_pair(title, message));
}

void Velorin2::Shared::set_status(const QPointer<QWidget>& settings, const std::string& text,
                                  const std::string& colour) {
    // Background checks pass a null window, so for them every status change ends here and only the
    // queued notifications remain.
    if (settings.isNull()) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // The hook is copied into the queued call, which therefore needs neither this object nor its
    // options when it finally runs.
    auto setter = options.hooks.set_update_status;
    // The application object is the receiver, so the call runs on that object's thread, and the
    // worker goes on without waiting for it.
    QMetaObject::invokeMethod(
        app,
        [settings, text, colour, setter] {
            // Checked again because the window may be destroyed between queuing and running; the
            // test above only saves a pointless post. An empty hook also ends here.
            if (!settings || !setter) return;
            try {
                setter(settings.data(), text, colour);
            } catch (...) {
                // A window closing meanwhile simply misses its status line.
            }
        },
        Qt::QueuedConnection);
}

std::string Velorin2::Shared::version_check_url() const {
    std::string url = updater->update_url();
    // Any query already in the address is dropped before the channel is added, so there is never a
    // second "?". For example "/version?x=1" becomes "/version", then "/version?channel=beta" for
    // a beta workstation. Without a "?", find gives npos and substr keeps the whole text.
    url = values::trim(url.substr(0, url.find('?')));
    if (values::truthy(config->get("beta_updates"))) url += "?channel=beta";
    return url;
}

void Velorin2::Shared::on_hotkey(Shared& shared) {
    // A grab can fail (locked session, display gone): that key press is dropped and the
    // listener keeps running. The picture is taken here, before the window exists; its PNG is
    // made on the encoder's worker while the user types.
    try {
        QImage image = shared.options.hooks.grab();
        if (image.isNull()) {
            std::cout << "[Capture] Capture d’écran impossible : appui ignoré." << std::endl;
            return;
        }
        // Encoding must start before the next line moves the image away. The capture then carries
        // both the picture and the handle to its pending PNG.
        std::shared_ptr<PendingScreenshot> screenshot = shared.encoder->start(image);
        shared.queue.post("show_main", TicketCapture{std::move(image), std::move(screenshot)});
    } catch (const std::exception& e) {
        std::cout << "[Capture] Capture d’écran impossible (" << e.what() << ") : appui ignoré."
                  << std::endl;
    } catch (...) {
        // Catches what does not derive from std::exception, so that nothing thrown by the grab,
        // the encoder or the queue reaches the listener.
        std::cout << "[Capture] Capture d’écran impossible : appui ignoré." << std::endl;
    }
}

// Runs the whole check on the calling thread, download included, and ends in one of four ways:
// error, already current, installing, or install failed. `silent_errors` mutes the notifications
// of the first two only; a version that was found is announced either way, as is a failure to
// install it.
void Velorin2::Shared::run_update_check(const std::shared_ptr<Shared>& shared,
                                        const QPointer<QWidget>& settings, bool silent_errors) {
    Shared& s = *shared;
    UpdateEvaluateResult result = s.updater->evaluate(s.version_check_url());
    if (result.status == "error") {
        std::cout << "[Updater] " << result.message << std::endl;
        if (!silent_errors) s.notify("Mise à jour Velorin2", result.message);
        s.set_status(settings, result.message, RED);
        return;
    }
    if (result.status == "current") {
        if (!silent_errors)
            s.notify("Velorin2",
                     std::string("Vous utilisez la dernière version (") + APP_VERSION + ").");
        s.set_status(settings, "À jour — aucune mise à jour disponible.", GREEN);
        return;
    }
    // Every status other than "error" and "current" arrives here, so evaluate() must have filled
    // the manifest for it.
    const Json& manifest = *result.manifest;
    std::string ver = values::as_text(values::field(manifest, "version"));
    // Only the texts shown to the user use this placeholder; the installer step receives the
    // manifest unchanged.
    if (ver.empty()) ver = "?";
    const bool beta = values::truthy(s.config->get("beta_updates"));
    // Posted before the download, which holds this thread until it returns; afterwards the message
    // would come too late to explain the wait.
    s.notify(beta ? "Mise à jour bêta disponible" : "Mise à jour disponible",
             "Velorin2 v" + ver + " — téléchargement et installation en cours…");
    if (s.updater->download_and_install(manifest)) {
        s.set_status(settings,
                     "Version " + ver +
                         " — installation silencieuse en cours. Fermeture automatique du logiciel, "
                         "puis relance une fois terminé.",
                     GREEN);
        // Reached only when download_and_install reports success. A failed install leaves the
        // program running and falls through to the error texts below.
        s.queue.post("shutdown_for_update");
        return;
    }
    std::string error = s.updater->last_install_error();
    if (error.empty()) error = "Échec du téléchargement.";
    s.notify("Mise à jour Velorin2", error);
    s.set_status(settings, error, RED);
}

void Velorin2::Shared::bg_config_sync(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    StartupSyncResult result = s.sync->startup_sync(APP_VERSION);
    // Tested separately from the offline status below, so the two results do not exclude each
    // other here.
    if (result.config_updated) {
        std::string name = values::trim(values::as_text(s.config->get("distributor_name")));
        // Keeps the quoted name in the message from being blank when the setting is missing or
        // holds only spaces.
        if (name.empty()) name = "distributeur";
        s.notify("Configuration mise à jour",
                 "La configuration « " + name + " » a été mise à jour.");
    }
    if (result.status == "offline")
        s.notify("Mode offline",
                 "Serveur indisponible : utilisation de la dernière configuration locale.");
}

void Velorin2::start_background_checks() {
    if (!options_.hooks.start_background_checks) return;
    // The thread holds its own copy of the shared pointer, not `this`, so the state outlives the
    // controller if it goes away during the delay or the request.
    platform::start_detached_thread("UpdateThread", [shared = shared_] {
        std::this_thread::sleep_for(shared->options.update_check_delay);
        Shared::run_update_check(shared, nullptr, true);
    });
    platform::start_detached_thread("ConfigSyncThread", [shared = shared_] {
        // The wait is inside the worker, so the caller returns at once and the two delays run side
        // by side.
        std::this_thread::sleep_for(shared->options.config_sync_delay);
        Shared::bg_config_sync(shared);
    });
}

// Same steps as the "UpdateThread" body, but on the calling thread: it blocks for the delay and
// then for the check.
void Velorin2::_bg_update_check() {
    std::this_thread::sleep_for(shared_->options.update_check_delay);
    Shared::run_update_check(shared_, nullptr, true);
}

void Velorin2::_request_update_check(QWidget* settings_window) {
    // The guard is made before the thread starts, while the caller's pointer is still valid. It
    // becomes null if the window is destroyed during the check.
    QPointer<QWidget> settings(settings_window);
    platform::start_detached_thread("UpdateCheck", [shared = shared_, settings] {
        // Not silent: someone asked for this check, so "up to date" and errors are both notified.
        Shared::run_update_check(shared, settings, false);
    });
}

void Velorin2::_run_update_check(QWidget* settings_window, bool silent_errors) {
    Shared::run_update_check(shared_, QPointer<QWidget>(settings_window), silent_errors);
}

void Velorin2::_bg_config_sync() {
    std::this_thread::sleep_for(shared_->options.config_sync_delay);
    Shared::bg_config_sync(shared_);
}

std::string Velorin2::_version_check_url() const {
    return shared_->version_check_url();
}
