#include "main_road.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

namespace e2e {

std::optional<Window> MainRoad::open_ticket_window(const QString& key, int timeout_ms) {
    error_.clear();
    // Just after start the key listener may still be installing its hook (the tray icon comes
    // first): as a user would, press again when nothing opens.
    QDeadlineTimer deadline(timeout_ms);
    std::optional<Window> window;
    while (!window && !deadline.hasExpired()) {
        if (!desktop_.key(key)) return std::nullopt;
        window = desktop_.wait_window(
            TICKET_WINDOW_TITLE, static_cast<int>(std::min<qint64>(5000, deadline.remainingTime())),
            pid_, 300);
    }
    if (!window) return std::nullopt;
    window_ = *window;
    pause_ms(500);  // the window takes the focus just after it is mapped
    return window;
}

bool MainRoad::fill(const TicketForm& form) {
    // The window opens with the focus in the description: type, Tab, type.
    return desktop_.type(form.description) && desktop_.key(QStringLiteral("Tab")) &&
           desktop_.type(form.first_name);
}

QImage MainRoad::snapshot() {
    if (auto frame = desktop_.geometry(window_.id)) window_.frame = *frame;
    return desktop_.grab(window_.frame);
}

bool MainRoad::click_button(QRgb colour) {
    QImage window = snapshot();
    auto button = find_colour(window, colour);
    if (!button) {
        error_ = "no button of colour " + QColor(colour).name().toStdString() + " in the window";
        return false;
    }
    const QPoint at = button->centre() + QPoint(window_.frame.x, window_.frame.y);
    return desktop_.click(at);
}

bool MainRoad::acknowledge_messages() {
    auto dialogs = desktop_.windows(MESSAGE_DIALOG_TITLE, pid_);
    for (const Window& dialog : dialogs) {
        // The dialog's OK button has the focus: Return is what a hurried user presses.
        if (qEnvironmentVariableIsSet("VELORIN2_E2E_VERBOSE"))
            qInfo("acknowledging message %s at %d,%d", qPrintable(dialog.id), dialog.frame.x,
                  dialog.frame.y);
        desktop_.activate(dialog.id);
        desktop_.key(QStringLiteral("Return"));
    }
    // Once: a second Return would reach the result card's OK, which has the focus next.
    if (!dialogs.empty()) desktop_.wait_no_window(MESSAGE_DIALOG_TITLE, 3000, pid_);
    return !dialogs.empty();
}

std::optional<QString> MainRoad::wait_card(const QString& pattern, int timeout_ms) {
    const QRegularExpression re(pattern);
    QDeadlineTimer deadline(timeout_ms);
    QString text;
    do {
        if (!acknowledge_messages()) {
            text = desktop_.read_text(snapshot());
            if (re.match(text).hasMatch()) return text;
        }
        pause_ms(300);
    } while (!deadline.hasExpired());
    error_ = "card /" + pattern.toStdString() +
             "/ not seen; the window read: " + text.toStdString() + " (" + desktop_.last_error() +
             ")";
    return std::nullopt;
}

}  // namespace e2e
