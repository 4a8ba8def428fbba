#include "ui/ticket/submission_flow.h"

#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <chrono>

#include "core/config_manager.h"
#include "core/log.h"
#include "platform/host_name.h"
#include "service/api_client.h"
#include "service/ticket_submission.h"
#include "ui/run_then.h"
#include "ui/ticket/main_window.h"
#include "ui/ticket/overlays.h"

namespace {

// The longest a submission waits for the screenshot's encoding (a 4K desktop takes well under a
// second; this bounds a stalled one).
constexpr auto SCREENSHOT_WAIT = std::chrono::seconds(60);

std::string screenshot_failure_text() {
    return "La capture d’écran n’a pas pu être préparée. Appuyez de nouveau sur la touche de "
           "capture pour la refaire.";
}

TicketOverlays::Success to_card(const submission::SuccessSummary& s) {
    return {s.ticket_number, s.button_name, s.organisation, s.screenshot_attached,
            s.screenshot_error};
}

}  // namespace

SubmissionFlow::SubmissionFlow(MainWindow& window, std::shared_ptr<PendingScreenshot> pending,
                               std::shared_ptr<ConfigManager> config,
                               std::shared_ptr<ApiClient> api)
    : QObject(&window),
      window_(window),
      pending_(pending ? std::move(pending) : PendingScreenshot::ready({})),
      config_(std::move(config)),
      api_(std::move(api)),
      host_name_(platform::host_name()) {
    QPointer<SubmissionFlow> self(this);
    pending_->when_finished([self](const PendingScreenshot::Result& result) {
        gui_thread::post(self,
                         [result](SubmissionFlow& flow) { flow.on_screenshot_encoded(result); });
    });
}

SubmissionFlow::~SubmissionFlow() {
    pending_->abandon();  // no effect when a submission still needs it
}

void SubmissionFlow::on_screenshot_encoded(const PendingScreenshot::Result& result) {
    if (result.ok) {
        screenshot_b64_ = result.base64.toStdString();
    } else {
        screenshot_error_ = result.error;
        logging::warning(logging::Area::Capture,
                         "Encodage de la capture impossible : " + result.error);
    }
}

TicketOverlays* SubmissionFlow::overlays() {
    if (!overlays_) {
        QPointer<MainWindow> window(&window_);
        overlays_ = new TicketOverlays(&window_, window_.overlay_container(), [window] {
            if (window) window->close_window();
        });
    }
    return overlays_;
}

void SubmissionFlow::send(const values::Json& button, const std::string& description,
                          const std::string& first_name) {
    if (!screenshot_error_.empty()) {
        error(screenshot_failure_text());  // never a ticket without its picture unannounced
        return;
    }
    set_controls_enabled(false);
    window_.set_status(QString());
    show_sending_overlay();

    // The worker owns what it uses; closing the window only drops the display of the outcome.
    // A picture still encoding is waited for there, and no longer given up when the window
    // closes or a new capture starts.
    submission::Context ctx{config_, api_, host_name_, screenshot_b64_};
    std::shared_ptr<PendingScreenshot> waiting;
    if (screenshot_b64_.empty()) {
        waiting = pending_;
        waiting->claim();
    }
    gui_thread::run_then(
        "TicketSend", this,
        [ctx = std::move(ctx), waiting, button, description, first_name]() mutable {
            if (waiting) {
                const PendingScreenshot::Result picture = waiting->wait(SCREENSHOT_WAIT);
                if (!picture.ok)
                    return submission::Outcome{
                        submission::Outcome::Kind::Error, {}, screenshot_failure_text()};
                ctx.screenshot_b64 = picture.base64.toStdString();
            }
            return submission::run_submission(ctx, button, description, first_name);
        },
        [button](SubmissionFlow& flow, const submission::Outcome& out) {
            flow.show_outcome(button, out);
        });
}

void SubmissionFlow::show_outcome(const values::Json& button, const submission::Outcome& out) {
    using Kind = submission::Outcome::Kind;
    switch (out.kind) {
        case Kind::Success:
            success(button, out.result);
            break;
        case Kind::DegradedSuccess:
            success_email_degraded(button);
            break;
        case Kind::NoInternet:
            show_no_internet_overlay();
            break;
        case Kind::Error:
            error(out.error);
            break;
    }
}

void SubmissionFlow::show_sending_overlay() {
    overlays()->show_sending();
}

void SubmissionFlow::success(const values::Json& button, const values::Json& result) {
    const std::string organisation =
        values::trim(config_ ? config_->distributor_name() : std::string());
    overlays()->show_success(to_card(submission::summarize_success(button, result, organisation)));
}

void SubmissionFlow::success_email_degraded(const values::Json& button) {
    overlays()->show_degraded_success(submission::button_label(button, ""));
}

void SubmissionFlow::show_no_internet_overlay() {
    overlays()->show_no_internet(
        submission::hotline_phone(config_ ? config_->get("hotline_offline") : nullptr));
}

void SubmissionFlow::error(const std::string& text) {
    hide_overlay();
    window_.set_status(QStringLiteral("❌  Erreur : ") + QString::fromStdString(text));
    restore_action_ui();
}

void SubmissionFlow::restore_action_ui() {
    set_controls_enabled(true);
}

void SubmissionFlow::set_controls_enabled(bool enabled) {
    for (QPushButton* button : window_.action_buttons())
        if (button) button->setEnabled(enabled);
    if (window_.cancel_button()) window_.cancel_button()->setEnabled(enabled);
}

void SubmissionFlow::hide_overlay() {
    if (overlays_)
        overlays_->hide();
    else if (window_.overlay_container())
        window_.overlay_container()->hide();
}

void SubmissionFlow::stop_success_countdown() {
    if (overlays_) overlays_->stop_countdown();
}

void SubmissionFlow::stop() {
    pending_->abandon();
    stop_success_countdown();
    hide_overlay();
}
