// Submission of the ticket form and the overlays that cover it while and after it is sent.
#include <QFrame>
#include <QPushButton>
#include <QString>
#include <chrono>
#include <thread>

#include "core/config_manager.h"
#include "service/api_client.h"
#include "service/ticket_submission.h"
#include "ui/gui_thread.h"
#include "ui/ticket/main_window.h"
#include "ui/ticket/overlays.h"

namespace {

// The longest a submission waits for the screenshot's encoding (a 4K desktop takes well under a
// second; this bounds a stalled one).
constexpr auto SCREENSHOT_WAIT = std::chrono::seconds(60);

// Shared by the refusal in submit() and by the worker whose wait brought no picture.
std::string screenshot_failure_text() {
    return "La capture d’écran n’a pas pu être préparée. Appuyez de nouveau sur la touche de "
           "capture pour la refaire.";
}

// Filled by position, so the order here must follow the field order of TicketOverlays::Success.
TicketOverlays::Success to_card(const submission::SuccessSummary& s) {
    return {s.ticket_number, s.button_name, s.organisation, s.screenshot_attached,
            s.screenshot_error};
}

// Null entries in the button list and a missing cancel button are skipped.
void set_controls_enabled(MainWindow& window, bool enabled) {
    for (QPushButton* button : window.action_buttons())
        if (button) button->setEnabled(enabled);
    if (window.cancel_button()) window.cancel_button()->setEnabled(enabled);
}

}  // namespace

TicketOverlays* MainWindow::overlays() {
    // Created on first use. The close callback holds a QPointer, so it does nothing once the
    // window is gone.
    if (!overlays_) {
        QPointer<MainWindow> self(this);
        overlays_ = new TicketOverlays(this, overlay_container(), [self] {
            if (self) self->close_window();
        });
    }
    return overlays_;
}

// Runs on the UI thread up to the start of the worker, which sends the ticket and posts the
// outcome back. The checks stop at the first failure, so with both fields empty only the
// description is asked for.
void MainWindow::submit(const values::Json& button) {
    const std::string description = get_desc();
    const std::string first_name = get_first_name();
    if (description.empty()) {
        set_status(QStringLiteral("⚠  Veuillez décrire le problème."));
        return;
    }
    if (first_name.empty()) {
        set_status(QStringLiteral("⚠  Veuillez indiquer votre prénom."));
        return;
    }
    if (!screenshot_error_.empty()) {
        error(screenshot_failure_text());  // never a ticket without its picture unannounced
        return;
    }
    // Disabled before the worker starts, so a second click cannot send the ticket twice; error()
    // enables them again.
    set_controls_enabled(*this, false);
    set_status(QString());
    show_sending_overlay();

    // The worker owns what it uses; closing the window only drops the display of the outcome.
    // A picture still encoding is waited for there, and no longer given up when the window
    // closes or a new capture starts.
    submission::Context ctx{config(), api(), host_name(), screenshot_b64()};
    std::shared_ptr<PendingScreenshot> waiting;
    // An empty string here means the encoded picture is not there yet. The claim is made on this
    // thread, before the worker starts, so closing the window cannot come in between.
    if (screenshot_b64_.empty()) {
        waiting = pending_;
        waiting->claim();
    }
    QPointer<MainWindow> self(this);
    // The thread is detached and may outlive the window, so it captures copies and a QPointer,
    // never `this`. It is mutable because the awaited picture is written into ctx.
    std::thread([ctx = std::move(ctx), waiting, self, button, description, first_name]() mutable {
        if (waiting) {
            const PendingScreenshot::Result picture = waiting->wait(SCREENSHOT_WAIT);
            // Without the picture the worker stops before run_submission(), so nothing is sent.
            if (!picture.ok) {
                gui_thread::post(
                    self, [](MainWindow& window) { window.error(screenshot_failure_text()); });
                return;
            }
            ctx.screenshot_b64 = picture.base64.toStdString();
        }
        const submission::Outcome out =
            submission::run_submission(ctx, button, description, first_name);
        // The outcome is copied into the posted function, since the worker may have ended when it
        // runs.
        gui_thread::post(self, [out, button](MainWindow& window) {
            using Kind = submission::Outcome::Kind;
            switch (out.kind) {
                case Kind::Success:
                    window.success(button, out.result);
                    break;
                case Kind::DegradedSuccess:
                    window.success_email_degraded(button);
                    break;
                case Kind::NoInternet:
                    window.show_no_internet_overlay();
                    break;
                case Kind::Error:
                    window.error(out.error);
                    break;
            }
        });
    }).detach();
}

void MainWindow::show_sending_overlay() {
    overlays()->show_sending();
}

void MainWindow::success(const values::Json& button, const values::Json& result) {
    // Without a configuration the organisation is simply empty.
    const std::string organisation =
        values::trim(config() ? config()->distributor_name() : std::string());
    overlays()->show_success(to_card(submission::summarize_success(button, result, organisation)));
}

void MainWindow::success_email_degraded(const values::Json& button) {
    overlays()->show_degraded_success(submission::button_label(button, ""));
}

void MainWindow::show_no_internet_overlay() {
    overlays()->show_no_internet(
        submission::hotline_phone(config() ? config()->get("hotline_offline") : nullptr));
}

// The overlay goes first because it covers the status line and the buttons. submit() also comes
// here before showing an overlay, which hide_overlay() allows for.
void MainWindow::error(const std::string& text) {
    hide_overlay();
    set_status(QStringLiteral("❌  Erreur : ") + QString::fromStdString(text));
    restore_action_ui();
}

void MainWindow::restore_action_ui() {
    set_controls_enabled(*this, true);
}

void MainWindow::hide_overlay() {
    // Reads the member instead of calling overlays(), which would create the overlays just to hide
    // them.
    if (overlays_)
        overlays_->hide();
    else if (overlay_container())
        overlay_container()->hide();
}

void MainWindow::stop_success_countdown() {
    // Nothing to stop while no overlay has been created.
    if (overlays_) overlays_->stop_countdown();
}
