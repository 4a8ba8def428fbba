#pragma once
// Read-only distributor picker: any click on the box opens the list (when enabled and not empty);
// the arrow is drawn white on the orange strip.
#include <QComboBox>

class DistributorComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit DistributorComboBox(QWidget* parent = nullptr);
    void showPopup() override;
    // The current name (or the prompt) as drawn: cut with "…" when it would reach the strip.
    QString shown_text() const;
    // Width left for the text between the box's left padding and the arrow strip.
    int text_room() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};
