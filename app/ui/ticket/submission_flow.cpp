/*
 * Takes a checked form from click to outcome card: the GUI thread blocks the controls and shows
 * the sending card, a worker submits the request, and the answer returns to the GUI thread to be
 * shown. The screenshot is encoded independently, so its result reaches this object through a
 * queued call, and a submission that starts earlier waits for it on the worker. A request left
 * unanswered goes to the outbox, when there is one, under the id it was first sent with. Failures
 * put the form back in use, while the other outcomes stay on an overlay card.
 */
#include "ui/ticket/submission_flow.h"

#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <chrono>

#include "core/config_manager.h"
#include "core/log.h"
#include "core/qt_text.h"
#include "platform/host_name.h"
#include "service/api_client.h"
#include "service/outbox.h"
#include "service/outbox_delivery.h"
#include "service/ticket_submission.h"
#include "ui/run_then.h"
#include "ui/ticket/overlays.h"
#include "ui/ticket/ticket_window.h"

namespace {

// The longest a submission waits for the screenshot's encoding (a 4K desktop takes well under a
// second; this bounds a stalled one).
constexpr auto SCREENSHOT_WAIT = std::chrono::seconds(60);

std::string screenshot_failure_text() {
    return "La capture d’écran n’a pas pu être préparée. Appuyez de nouveau sur la touche de "
           "capture pour la refaire.";
}

// What the card says about a request that nobody answered: kept for later, or why not.
struct KeepNote {
    std::string text;
    bool warning = false;
};

// Runs on the worker, after the submission came back unanswered. The request arrives with its id
// already set; the rest is filled in here from the same values that were just sent, so a later
// attempt repeats this one.
KeepNote keep_unanswered(Outbox& outbox, KeptRequest request, const submission::Context& ctx,
                         const records::ActionButton& button, const std::string& description,
                         const std::string& first_name) {
    request.identity = outbox_delivery::current_identity(*ctx.config, *ctx.api);
    request.button = button;
    request.description = description;
    request.first_name = first_name;
    request.host_name = ctx.host_name;
    request.screenshot_png = ctx.screenshot_png;
    // A refusal to keep the request is not an error of its own: its message becomes the note,
    // flagged as a warning, and is shown with the outcome.
    const Outbox::KeepResult kept = outbox.keep(request);
    if (kept.kept) {
        logging::info(logging::Area::Outbox,
                      "Demande " + request.request_id + " conservée pour plus tard.");
        return {outbox_delivery::KEPT_LINE, false};
    }
    logging::warning(logging::Area::Outbox, kept.message);
    return {kept.message, true};
}

TicketOverlays::Success to_card(const submission::SuccessSummary& s) {
    return {s.ticket_number, s.button_name, s.organisation, s.screenshot_attached,
            s.screenshot_error};
}

}  // namespace

// A null picture is replaced by an already finished empty one, so pending_ can be used without a
// null check everywhere else.
SubmissionFlow::SubmissionFlow(TicketWindow& window, std::shared_ptr<PendingScreenshot> pending,
                               std::shared_ptr<ConfigManager> config,
                               std::shared_ptr<ApiClient> api)
    : QObject(&window),
      window_(window),
      pending_(pending ? std::move(pending) : PendingScreenshot::ready({})),
      config_(std::move(config)),
      api_(std::move(api)),
      host_name_(platform::host_name()) {
    listen_to(pending_);
}

// The callback may run off the GUI thread, so it only posts the result there. It holds the picture
// weakly, so listening does not keep a replaced picture alive.
void SubmissionFlow::listen_to(const std::shared_ptr<PendingScreenshot>& pending) {
    QPointer<SubmissionFlow> self(this);
    std::weak_ptr<PendingScreenshot> source = pending;
    pending->when_finished([self, source](const PendingScreenshot::Result& result) {
        gui_thread::post(self, [result, source](SubmissionFlow& flow) {
            // The outcome of a picture that was replaced meanwhile is not this one's.
            if (source.lock() == flow.pending_) flow.on_screenshot_encoded(result);
        });
    });
}

// A null argument leaves the current picture in place. Both the PNG and the error are cleared, so
// a failed encoding no longer blocks send() once a new picture arrives. pending_ must be switched
// before listening, because a result is accepted only when its source equals pending_.
void SubmissionFlow::replace_screenshot(std::shared_ptr<PendingScreenshot> pending) {
    if (!pending) return;
    pending_->abandon();
    pending_ = std::move(pending);
    screenshot_png_.clear();
    screenshot_error_.clear();
    listen_to(pending_);
}

SubmissionFlow::~SubmissionFlow() {
    pending_->abandon();  // no effect when a submission still needs it
}

void SubmissionFlow::on_screenshot_encoded(const PendingScreenshot::Result& result) {
    if (result.ok) {
        screenshot_png_ = result.png;
    } else {
        screenshot_error_ = result.error;
        logging::warning(logging::Area::Capture,
                         "Encodage de la capture impossible : " + result.error);
    }
}

// Creates the cards if needed, so code that merely hides or stops them tests overlays_ directly
// instead of calling this.
TicketOverlays* SubmissionFlow::overlays() {
    if (!overlays_) {
        overlays_ = new TicketOverlays(window_.overlay_container(), &window_);
        connect(overlays_, &TicketOverlays::close_requested, &window_, &TicketWindow::close_window);
    }
    return overlays_;
}

void SubmissionFlow::send(const records::ActionButton& button, const std::string& description,
                          const std::string& first_name) {
    if (!screenshot_error_.empty()) {
        error(screenshot_failure_text());  // never a ticket without its picture unannounced
        return;
    }
    // Blocks a second click while the request is on its way; error() is what enables the controls
    // again.
    set_controls_enabled(false);
    window_.set_status(QString());
    show_sending_overlay();

    // The worker owns what it uses; closing the window only drops the display of the outcome.
    // A picture still encoding is waited for there, and no longer given up when the window
    // closes or a new capture starts.
    // One id for every attempt of this request, now and, when kept, later.
    // The administrator's "outbox" policy "off": nothing is kept on this workstation.
    const std::shared_ptr<Outbox> outbox =
        config_ && config_->policy_value("outbox").value == "off" ? nullptr : outbox_;
    // Without an outbox the request stays default-built, and its id is passed on as it is.
    KeptRequest request = outbox ? outbox->new_request() : KeptRequest{};
    submission::Context ctx{config_, api_, host_name_, screenshot_png_, request.request_id};
    std::shared_ptr<PendingScreenshot> waiting;
    // The PNG is also empty when encoding has ended but its queued result has not been handled
    // yet; waiting covers both cases. The claim is made here, before the worker starts, so that a
    // window closing in between cannot give the picture up. The worker keeps its own pointer, so a
    // later replace_screenshot() does not change what this request sends.
    if (screenshot_png_.isEmpty()) {
        waiting = pending_;
        waiting->claim();
    }
    using Sent = std::pair<submission::Outcome, KeepNote>;
    gui_thread::run_then(
        "TicketSend", this,
        [ctx = std::move(ctx), waiting, button, description, first_name, outbox,
         request = std::move(request)]() mutable -> Sent {
            if (waiting) {
                // A failed or overlong wait returns before run_submission(), so nothing is sent or
                // kept without the picture.
                const PendingScreenshot::Result picture = waiting->wait(SCREENSHOT_WAIT);
                if (!picture.ok)
                    return {submission::Outcome{
                                submission::Outcome::Kind::Error, {}, screenshot_failure_text()},
                            {}};
                // Stored in the context rather than passed separately, so keep_unanswered() finds
                // the same picture there.
                ctx.screenshot_png = picture.png;
            }
            submission::Outcome out =
                submission::run_submission(ctx, button, description, first_name);
            KeepNote note;
            if (out.unanswered && outbox)
                note = keep_unanswered(*outbox, std::move(request), ctx, button, description,
                                       first_name);
            return {std::move(out), std::move(note)};
        },
        [button](SubmissionFlow& flow, const Sent& sent) {
            flow.show_outcome(button, sent.first, sent.second.text, sent.second.warning);
        });
}

void SubmissionFlow::show_outcome(const records::ActionButton& button,
                                  const submission::Outcome& out, const std::string& kept_note,
                                  bool kept_warning) {
    using Kind = submission::Outcome::Kind;
    // The note is used only by the last two cases. For an error it follows the message after a
    // blank line, and its warning flag has no effect there.
    switch (out.kind) {
        case Kind::Success:
            success(button, out.result);
            break;
        case Kind::DegradedSuccess:
            success_email_degraded(button);
            break;
        case Kind::NoInternet:
            show_no_internet_overlay(kept_note, kept_warning);
            break;
        case Kind::Error:
            error(kept_note.empty() ? out.error : out.error + "\n\n" + kept_note);
            break;
    }
}

void SubmissionFlow::show_sending_overlay() {
    overlays()->show_sending();
}

void SubmissionFlow::success(const records::ActionButton& button, const TicketResult& result) {
    const std::string organisation =
        json_fields::trim(config_ ? config_->value(settings::DISTRIBUTOR_NAME) : std::string());
    overlays()->show_success(to_card(submission::summarize_success(button, result, organisation)));
}

void SubmissionFlow::success_email_degraded(const records::ActionButton& button) {
    overlays()->show_degraded_success(submission::button_label(button, ""));
}

void SubmissionFlow::show_no_internet_overlay(const std::string& note, bool warning) {
    overlays()->show_no_internet(
        submission::hotline_phone(config_ ? records::stored_hotline(*config_) : records::Hotline{}),
        note, warning);
}

// The overlay covers the form, so it is hidden first to make the status line visible.
void SubmissionFlow::error(const std::string& text) {
    hide_overlay();
    window_.set_status(QStringLiteral("❌  Erreur : ") + to_qstring(text));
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

// Before any card has been made, the window's bare container is hidden instead, if it exists.
void SubmissionFlow::hide_overlay() {
    if (overlays_)
        overlays_->hide();
    else if (window_.overlay_container())
        window_.overlay_container()->hide();
}

void SubmissionFlow::stop_success_countdown() {
    if (overlays_) overlays_->stop_countdown();
}

// Giving up the picture here has no effect on one claimed by send(), so a submission under way
// continues after the window closes.
void SubmissionFlow::stop() {
    pending_->abandon();
    stop_success_countdown();
    hide_overlay();
}
