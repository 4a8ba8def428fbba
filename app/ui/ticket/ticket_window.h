#pragma once
// The ticket window that opens after each capture: description, first name, the distributor's
// action buttons and an optional "ticket_start" banner. The click path ends in `submit`, which
// checks the form and hands it to the window's SubmissionFlow (request, overlays, screenshot).
//
// What the submission flow relies on (all UI thread):
//   overlay_container()   a child of the shell, kept at the shell's full size, hidden until
//                         shown and raised.
//   action_buttons(), cancel_button()  to disable while sending and enable again.
//   set_status(text, colour)         the red status line under the form.
//   close_window()                   when the success card's countdown ends.
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "service/services.h"
#include "ui/theme.h"
#include "ui/ticket/button_renderer.h"
#include "ui/ticket/message_handler.h"

class ApiClient;
class ConfigManager;
class PendingScreenshot;
class Outbox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class ScreenshotPreview;
class SubmissionFlow;

class TicketWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr const char* PLACEHOLDER = "Décrivez votre problème ici...";
    // Buttons the window builds at most: a configuration with thousands would hold the GUI
    // thread for seconds while they are made. The first ones in stored order are shown.
    static constexpr int MAX_BUTTONS = 100;

    // Builds, sizes, centres and shows the window; uses the configuration and the API client of
    // `services`. The screenshot's PNG may still be encoding: a submission waits for it if needed.
    TicketWindow(QImage screenshot, std::shared_ptr<PendingScreenshot> pending,
                 const Services& services, QWidget* parent = nullptr);
    // With a picture already encoded.
    TicketWindow(QImage screenshot, QByteArray screenshot_png, const Services& services,
                 QWidget* parent = nullptr);
    ~TicketWindow() override;

    // Active button records, in stored order (read once, at construction).
    std::vector<records::ActionButton> get_buttons() const;
    // Description, trimmed; "" when it is the placeholder.
    std::string get_description() const;
    // First-name entry, trimmed.
    std::string get_first_name() const;
    // Where a request that nobody answered is kept to leave later (none by default).
    void set_outbox(std::shared_ptr<Outbox> outbox);
    // Stops what runs, emits `closed`, destroys the window (later, from the event loop). Once.
    void close_window();

    // Click on an action button: message cascade for "button_click", then `submit`. The cursor
    // is busy while the messages are fetched.
    void on_button_click(const records::ActionButton& button);
    // Form checks (description, then first name), then the submission flow sends it.
    void submit(const records::ActionButton& button);
    // Shows the banner for `message` above the form; the window grows once, the first time.
    void show_banner(const records::DistributorMessage& message);

    // Size and place `window` at w x h in the middle of the screen.
    static void center(QWidget* window, int width, int height);
    // Opening size for a screen of that size (before the 520 x 520 minimum applies).
    static QSize initial_size(QSize screen);
    // Size after the first banner, from the size the window had before it.
    static QSize grown_size(QSize current, QSize screen);
    // Primary screen size, or the test override.
    static QSize screen_size();
    // Height a window may take on the primary screen (the test override has no task bar).
    static QRect available_geometry();
    static void set_screen_size_for_tests(std::optional<QSize> size);

    // Height the content asks for at the current width, every action button shown.
    int wanted_height() const;
    // Grows the window (never shrinks it) up to the screen's available height when the content
    // needs more; past that the button area scrolls. Keeps the form and "Annuler" reachable.
    void fit_to_content();
    // The shell fills the window, and is taller (the window scrolls) only when the window cannot
    // hold its least height, or the card's while one shows.
    void bound_shell();

    QWidget* shell() const { return shell_; }
    QFrame* overlay_container() const { return overlay_; }
    // Widgets are named for tests: "messageBox" (banner), "description", "firstName", "status",
    // "buttonArea" (scrolls the action buttons or "noButtonNotice"; "cancelButton" is below it).
    const std::vector<QPushButton*>& action_buttons() const { return action_buttons_; }
    QPushButton* cancel_button() const { return cancel_; }
    bool banner_shown() const { return banner_shown_; }
    bool action_pending() const { return action_pending_; }
    void set_status(const QString& text, const QString& colour = QLatin1String(theme::ERROR_TEXT));

    const std::shared_ptr<ConfigManager>& config() const { return config_; }
    const std::shared_ptr<ApiClient>& api() const { return api_; }
    const MessageHandler& message_handler() const { return messages_; }
    const QImage& screenshot() const { return screenshot_; }
    // The request, its overlays and the screenshot's PNG.
    SubmissionFlow* submission() const { return submission_; }

  Q_SIGNALS:
    // Once, as the window closes; a receiver may destroy the window.
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build_content();
    QWidget* build_form();
    QWidget* build_button_area();
    QWidget* build_footer();
    // The small picture of what is sent, with the review; shows once the worker made it.
    void build_preview(QWidget* form, QVBoxLayout* layout);
    // The picture's row on one line when the screen's `usable` height cannot show it in full
    // together with every action button.
    void fit_preview(int usable);
    void build_action_buttons(QVBoxLayout* area);
    void load_ticket_start_message();
    // The busy cursor over the program, shown once and taken back once.
    void set_busy(bool busy);
    void grow_for_banner(QSize before);

    QImage screenshot_;
    std::shared_ptr<ConfigManager> config_;
    std::shared_ptr<ApiClient> api_;
    ButtonRenderer renderer_;
    MessageHandler messages_;
    std::vector<records::ActionButton> buttons_;

    QWidget* shell_ = nullptr;
    // Holds the shell; it scrolls only on a screen too small for the form (high scaling).
    QScrollArea* window_scroll_ = nullptr;
    int least_height_ = 0;  // form, one row of buttons and "Annuler"
    QFrame* message_box_ = nullptr;
    QWidget* banner_ = nullptr;
    QPlainTextEdit* description_ = nullptr;
    QLineEdit* first_name_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* form_ = nullptr;
    QScrollArea* button_area_ = nullptr;
    QWidget* button_content_ = nullptr;
    QWidget* footer_ = nullptr;
    QLabel* no_button_notice_ = nullptr;
    std::vector<QPushButton*> action_buttons_;
    QPushButton* cancel_ = nullptr;
    QFrame* overlay_ = nullptr;
    SubmissionFlow* submission_ = nullptr;
    ScreenshotPreview* preview_ = nullptr;
    bool banner_shown_ = false;
    bool action_pending_ = false;  // a click's messages are being fetched or shown
    bool closing_ = false;
    bool busy_ = false;
};
