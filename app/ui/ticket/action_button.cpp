#include "ui/ticket/action_button.h"

#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <algorithm>

#include "ui/theme.h"

namespace {

// What the button's style sheet takes around the label: 1 px border and 10 px padding a side.
constexpr int CHROME = 2 * (1 + 10);
// Gap the style leaves between an icon and the text.
constexpr int ICON_GAP = 4;

}  // namespace

ActionButton::ActionButton(const QString& label, const QString& pictogram, const QImage& image,
                           QWidget* parent)
    : QPushButton(label, parent), label_(label), pictogram_(pictogram) {
    setFixedHeight(HEIGHT);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The whole label, even when the caption is cut; the pictogram is decoration.
    setAccessibleName(label);
    if (!image.isNull()) {
        set_image(image);
    } else if (!pictogram.isEmpty()) {
        setIcon(QIcon(plate_pixmap(pictogram, PLATE_SIZE, devicePixelRatioF())));
        setIconSize(QSize(PLATE_SIZE, PLATE_SIZE));
    }
}

void ActionButton::set_image(const QImage& image) {
    if (image.isNull()) return;
    setIcon(QIcon(QPixmap::fromImage(image)));
    setIconSize(QSize(IMAGE_SIZE, IMAGE_SIZE));
    fit_label();
}

int ActionButton::label_room() const {
    const int icon_part = icon().isNull() ? 0 : iconSize().width() + ICON_GAP;
    return std::max(0, width() - CHROME - icon_part - 2);
}

QSize ActionButton::sizeHint() const {
    return {MIN_WIDTH, HEIGHT};
}

QSize ActionButton::minimumSizeHint() const {
    return {MIN_WIDTH, HEIGHT};
}

QPixmap ActionButton::plate_pixmap(const QString& pictogram, int side, qreal device_pixel_ratio) {
    const qreal dpr = std::max<qreal>(1.0, device_pixel_ratio);
    QPixmap pixmap(QSize(side, side) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    // Light enough for the dark pictograms, grey enough for the white ones (✉, 🖥).
    painter.setBrush(QColor(QLatin1String(theme::SEPARATOR)));
    painter.drawEllipse(QRectF(0, 0, side, side));
    painter.setFont(theme::emoji_font(side * 6 / 10));
    painter.setPen(QColor(QLatin1String(theme::TEXT_MAIN)));
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, pictogram);
    return pixmap;
}

void ActionButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    // Inside the dark focus border: a white ring on the button's own colour, which the white
    // caption already stands out from.
    if (hasFocus()) theme::paint_focus_mark(this, 7, theme::ON_ACCENT, 3);
}

void ActionButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    fit_label();
}

void ActionButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit_label();
}

void ActionButton::fit_label() {
    const QString shown = QFontMetrics(font()).elidedText(label_, Qt::ElideRight, label_room());
    if (shown != text()) setText(shown);
    setToolTip(shown == label_ ? QString() : label_);
}
