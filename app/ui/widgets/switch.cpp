/*
 * Paints a checkable button as a track and a knob placed by its checked state. QAbstractButton
 * supplies the clicks, keys and toggling, so only size and painting are defined here.
 */
#include "ui/widgets/switch.h"

#include <QPainter>

#include "ui/theme.h"

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);  // Space flips it
    setFixedSize(sizeHint());
}

QSize Switch::sizeHint() const {
    // With 3 px of room on each side this gives 50 x 28.
    return QSize(44 + 2 * FOCUS_ROOM, 22 + 2 * FOCUS_ROOM);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track = QRectF(rect()).adjusted(FOCUS_ROOM + 0.5, FOCUS_ROOM + 0.5,
                                                 -FOCUS_ROOM - 0.5, -FOCUS_ROOM - 0.5);
    // In high contrast: a highlighted track when on, a text-coloured one when off.
    p.setBrush(isChecked() ? theme::painted_colour(theme::ACCENT, QPalette::Highlight)
                           : theme::painted_colour(theme::HINT, QPalette::WindowText));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The track is 43 x 21 after the half-pixel insets, so the knob is 16 wide and starts at x = 6
    // when off, 28 when on.
    const qreal d = track.height() - 5;
    const qreal x = isChecked() ? track.right() - d - 2.5 : track.left() + 2.5;
    p.setBrush(isChecked() ? theme::painted_colour(theme::ON_ACCENT, QPalette::HighlightedText)
                           : theme::painted_colour(theme::ON_ACCENT, QPalette::Window));
    p.drawEllipse(QRectF(x, track.top() + 2.5, d, d));
    // The focus mark is given the widget, not this painter, so this one is closed first.
    p.end();
    // Around the track, in the room kept for it.
    if (hasFocus()) theme::paint_focus_mark(this, height() / 2, theme::FOCUS_RING, 0);
}
