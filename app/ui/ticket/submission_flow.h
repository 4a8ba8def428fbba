#pragma once
// The sending side of the ticket window: the screenshot's PNG as its encoding ends, the request
// on a worker, and the overlay cards that show its progress and outcome. A child of its window,
// used on the GUI thread; the worker owns copies of what it uses and reports back through
// queued calls that are dropped once this object is gone.
#include <QObject>
#include <memory>
#include <string>

#include "capture/pending_screenshot.h"
#include "core/records.h"

class ApiClient;
class ConfigManager;
class TicketWindow;
class Outbox;
class TicketOverlays;
struct TicketResult;
namespace submission {
struct Outcome;
}

class SubmissionFlow : public QObject {
    Q_OBJECT

  public:
    // `pending` is the screenshot being encoded (or already encoded).
    SubmissionFlow(TicketWindow& window, std::shared_ptr<PendingScreenshot> pending,
                   std::shared_ptr<ConfigManager> config, std::shared_ptr<ApiClient> api);
    ~SubmissionFlow() override;

    // Sends the checked form: controls disabled, sending overlay, worker started. A screenshot
    // that could not be encoded is reported instead: never a ticket without its picture.
    void send(const records::ActionButton& button, const std::string& description,
              const std::string& first_name);

    // Outcome cards; all GUI thread.
    void show_sending_overlay();
    void success(const records::ActionButton& button, const TicketResult& result);
    void success_email_degraded(const records::ActionButton& button);
    // `note`: the line saying whether the request was kept for later ("" for none).
    void show_no_internet_overlay(const std::string& note = {}, bool warning = false);
    // Overlay removed, "❌  Erreur : " + text in the status line, controls enabled again.
    void error(const std::string& text);
    void restore_action_ui();
    // Every overlay animation stopped, overlay hidden and emptied.
    void hide_overlay();
    // Cancels the close countdown of the success cards.
    void stop_success_countdown();
    // The window closes: the picture is given up unless a submission waits for it, the overlay
    // goes away.
    void stop();
    // The overlay cards and their timers (children of the window), made on first use.
    TicketOverlays* overlays();

    // The picture to send from now on (an edited one); the earlier one is given up.
    void replace_screenshot(std::shared_ptr<PendingScreenshot> pending);

    // Where a request that nobody answered is kept to leave later; null keeps nothing.
    void set_outbox(std::shared_ptr<Outbox> outbox) { outbox_ = std::move(outbox); }

    // The PNG once encoded, empty until then.
    const QByteArray& screenshot_png() const { return screenshot_png_; }
    const std::shared_ptr<PendingScreenshot>& pending_screenshot() const { return pending_; }
    const std::string& host_name() const { return host_name_; }

  private:
    void listen_to(const std::shared_ptr<PendingScreenshot>& pending);
    void on_screenshot_encoded(const PendingScreenshot::Result& result);
    // The worker's outcome, on its card.
    void show_outcome(const records::ActionButton& button, const submission::Outcome& out,
                      const std::string& kept_note, bool kept_warning);
    void set_controls_enabled(bool enabled);

    TicketWindow& window_;
    std::shared_ptr<PendingScreenshot> pending_;
    QByteArray screenshot_png_;     // once encoded
    std::string screenshot_error_;  // when the encoding failed
    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<ApiClient> api_;
    std::shared_ptr<Outbox> outbox_;
    std::string host_name_;
    TicketOverlays* overlays_ = nullptr;
};
