/*
 * Turns a left press, Enter or Space into one signal through activate(). After a successful emit
 * the handlers return without touching the label, and input that activated nothing goes on to
 * QLabel.
 */
#include "ui/widgets/click_label.h"

#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>

#include "ui/theme.h"

ClickLabel::ClickLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

bool ClickLabel::activate(Qt::KeyboardModifiers modifiers) {
    if (!isSignalConnected(QMetaMethod::fromSignal(&ClickLabel::activated))) return false;
    Q_EMIT activated(modifiers);
    return true;
}

void ClickLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && activate(event->modifiers()))
        return;  // a receiver may have destroyed the window
    QLabel::mousePressEvent(event);
}

void ClickLabel::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Auto-repeat is ignored, so a held key activates once. The keypad flag is removed so that the
    // keypad's Enter counts as Enter without modifiers.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
        !event->isAutoRepeat() && activate(event->modifiers() & ~Qt::KeypadModifier))
        return;
    QLabel::keyPressEvent(event);
}

void ClickLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (hasFocus()) theme::paint_focus_mark(this, 2);
}
