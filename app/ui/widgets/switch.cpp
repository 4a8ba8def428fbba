#include "ui/widgets/switch.h"

#include <QPainter>

#include "ui/theme.h"

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize Switch::sizeHint() const {
    return QSize(44, 22);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(0.5, 0.5, width() - 1, height() - 1);
    p.setBrush(QColor(QLatin1String(isChecked() ? theme::ACCENT : theme::HINT)));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = height() - 6;
    const qreal x = isChecked() ? width() - d - 3 : 3;
    p.setBrush(QColor(QLatin1String(theme::ON_ACCENT)));
    p.drawEllipse(QRectF(x, 3, d, d));
}
