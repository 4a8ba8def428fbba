#pragma once
// A plain-text label that reports left clicks with the modifiers held (tab titles, links). It
// takes the keyboard focus too: Enter or Space activates it with the modifiers held then, and a
// focused label is outlined.
#include <QLabel>

class ClickLabel : public QLabel {
    Q_OBJECT

  public:
    explicit ClickLabel(const QString& text, QWidget* parent = nullptr);
    // Emits `activated` as a click with these modifiers would. False when nothing listens.
    bool activate(Qt::KeyboardModifiers modifiers);

  Q_SIGNALS:
    // A receiver may destroy the window, and this label with it.
    void activated(Qt::KeyboardModifiers modifiers);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
