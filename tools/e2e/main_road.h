#pragma once
// The main road of a user, played on the real program: the trigger key opens the ticket
// window, the form is filled, an action button is clicked, and a result card appears.
#include <QImage>
#include <QString>

#include <optional>
#include <string>

#include "desktop.h"

namespace e2e {

inline const QString TICKET_WINDOW_TITLE = QStringLiteral("^Velorin2$");
inline const QString MESSAGE_DIALOG_TITLE = QStringLiteral("^Information distributeur$");
inline const QString SETTINGS_WINDOW_TITLE = QStringLiteral("^Velorin2 — Réglages$");
inline const QString WIZARD_TITLE = QStringLiteral("^Velorin2 — Configuration initiale$");

// Texts of the result cards, as the screen reader gives them back (accents may be lost).
inline const QString SUCCESS_CARD_TEXT = QStringLiteral("Demande envoy");
inline const QString EMAIL_CARD_TEXT = QStringLiteral("par e-mail");
inline const QString NO_INTERNET_CARD_TEXT = QStringLiteral("Aucune connexion Internet");

struct TicketForm {
    QString description = QStringLiteral("L'imprimante du bureau est bloquée");
    QString first_name = QStringLiteral("Emilie");
};

class MainRoad {
  public:
    MainRoad(Desktop& desktop, qint64 app_pid) : desktop_(desktop), pid_(app_pid) {}

    // Presses the key and waits for the ticket window of the program.
    std::optional<Window> open_ticket_window(const QString& key = QStringLiteral("Scroll_Lock"),
                                             int timeout_ms = 20000);
    // Types the description right after the key (the window opens with the focus in it), then
    // Tab to the first-name entry.
    bool fill(const TicketForm& form);
    // Clicks the middle of the action button drawn in that colour.
    bool click_button(QRgb colour);
    // Waits until the card text matches; distributor messages that open meanwhile are
    // acknowledged. Returns the text read on the card.
    std::optional<QString> wait_card(const QString& pattern, int timeout_ms);
    // The ticket window as it is on the screen now.
    QImage snapshot();

    const Window& window() const { return window_; }
    std::string last_error() const { return error_.empty() ? desktop_.last_error() : error_; }

    // Presses Return in each distributor message that is open; true when there was one.
    bool acknowledge_messages();

  private:
    Desktop& desktop_;
    qint64 pid_;
    Window window_;
    std::string error_;
};

}  // namespace e2e
