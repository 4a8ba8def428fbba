#pragma once
// Flat on/off switch without text: a rounded track with a white knob.
#include <QAbstractButton>

class Switch : public QAbstractButton {
  public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};
