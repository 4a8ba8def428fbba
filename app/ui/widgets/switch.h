#pragma once
// Flat on/off switch without text: a rounded track with a white knob, outlined when it has
// the keyboard focus.
#include <QAbstractButton>

class Switch : public QAbstractButton {
    Q_OBJECT

  public:
    // Room around the 44 x 22 track for the focus mark.
    static constexpr int FOCUS_ROOM = 3;
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};
