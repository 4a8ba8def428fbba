/*
 * Builds a card that states how many requests are waiting and offers to send or discard them.
 * set_waiting() is the single entry for the count: it stores it, rewrites the sentence and shows
 * or hides the whole widget. A click on send goes straight out as a signal, while a click on
 * discard passes through a yes/no question first. The card changes no count by itself after either
 * signal; it waits for the next set_waiting().
 */
#include "ui/settings/outbox_card.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/question.h"
#include "ui/theme.h"

namespace {

QPushButton* make_button(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedHeight(32);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(theme::button_style(QLatin1String(theme::TEXT_SECONDARY),
                                              QLatin1String(theme::NEUTRAL_HOVER),
                                              QLatin1String(theme::ON_ACCENT), 11, false, 6));
    return button;
}

QString count_text(int count) {
    // French needs its own sentence for one request. Zero takes the plural, but the card is hidden
    // then.
    return count == 1 ? QStringLiteral("1 demande attend le retour de la connexion pour partir.")
                      : QStringLiteral(
                            "%1 demandes attendent le retour de la connexion pour "
                            "partir.")
                            .arg(count);
}

}  // namespace

OutboxCard::OutboxCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("outboxHolder"));
    auto* outer = new QVBoxLayout(this);
    // The gap above the frame is a margin of this widget rather than spacing in the parent's
    // layout, so it vanishes when the widget is hidden.
    outer->setContentsMargins(0, 10, 0, 0);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("outboxCard"));
    card->setStyleSheet(theme::card_style(QStringLiteral("QFrame#outboxCard"), 8));
    outer->addWidget(card);
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 10, 12, 10);
    box->setSpacing(0);
    box->addWidget(theme::make_label(QStringLiteral("Demandes en attente d’envoi"), 11, true,
                                     QLatin1String(theme::TEXT_MAIN), this));
    box->addSpacing(2);
    count_label_ =
        theme::make_label(QString(), 10, false, QLatin1String(theme::NEUTRAL_HOVER), this);
    count_label_->setObjectName(QStringLiteral("outboxCount"));
    count_label_->setWordWrap(true);
    box->addWidget(count_label_);
    box->addSpacing(8);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch(1);
    discard_button_ = make_button(QStringLiteral("Supprimer"), "outboxDiscard", this);
    send_button_ = make_button(QStringLiteral("Envoyer maintenant"), "outboxSendNow", this);
    row->addWidget(discard_button_);
    row->addWidget(send_button_);
    box->addLayout(row);
    connect(send_button_, &QPushButton::clicked, this, [this] { Q_EMIT send_now_requested(); });
    connect(discard_button_, &QPushButton::clicked, this, [this] { confirm_discard(); });
    // Starts the card hidden. It has to come after count_label_ is created, because set_waiting()
    // writes to it.
    set_waiting(0);
}

void OutboxCard::set_waiting(int count) {
    waiting_ = count;
    count_label_->setText(count_text(count));
    // Zero and negative counts both hide the card, and the buttons go with it.
    setVisible(count > 0);
}

QString OutboxCard::discard_text() const {
    if (waiting_ <= 0) return {};
    return waiting_ == 1
               ? QStringLiteral("La demande en attente sera supprimée sans être envoyée.")
               : QStringLiteral("Les %1 demandes en attente seront supprimées sans être envoyées.")
                     .arg(waiting_);
}

void OutboxCard::confirm_discard() {
    // The text is built before the question opens, so it names the count known at that moment.
    const QString text = discard_text() + QStringLiteral("\n\nVoulez-vous continuer ?");
    if (Question::ask_yes_no(window(), QStringLiteral("Supprimer les demandes en attente"), text))
        Q_EMIT discard_requested();
}
