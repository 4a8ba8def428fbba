#pragma once
// The card of the "Paramètres" tab that shows the requests kept for later (when some wait) and
// lets the user send them now or discard them. It only asks; the controller's outbox job acts.
// Hidden, it takes no room: its 10 px above belong to it.
#include <QWidget>

class QLabel;
class QPushButton;

class OutboxCard : public QWidget {
    Q_OBJECT
  public:
    explicit OutboxCard(QWidget* parent = nullptr);

    // The number of requests waiting; the card shows only while there is one.
    void set_waiting(int count);
    int waiting() const { return waiting_; }
    // Asks first (ui/question.h), then emits discard_requested on yes.
    void confirm_discard();
    // "La demande en attente sera supprimée sans être envoyée." and its plural; "" when none.
    QString discard_text() const;

  Q_SIGNALS:
    void send_now_requested();
    void discard_requested();

  private:
    int waiting_ = 0;
    QLabel* count_label_ = nullptr;
    QPushButton* send_button_ = nullptr;
    QPushButton* discard_button_ = nullptr;
};
