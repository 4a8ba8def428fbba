#include "ui/ticket/action_button.h"

#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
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
        const QPixmap glyph = pictogram_pixmap(pictogram, devicePixelRatioF());
        setIcon(QIcon(glyph));
        setIconSize(glyph.deviceIndependentSize().toSize());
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

QPixmap ActionButton::pictogram_pixmap(const QString& pictogram, qreal device_pixel_ratio) {
    const qreal dpr = std::max<qreal>(1.0, device_pixel_ratio);
    const QFont symbol = theme::symbol_font(CAPTION_PX, true);
    const QFontMetrics metrics(symbol);
    const int glyph_width = std::max(1, metrics.horizontalAdvance(pictogram));
    // The style puts ICON_GAP between icon and caption: the rest of two spaces is drawn here.
    const QFontMetrics caption(theme::font(CAPTION_PX, true));
    const int gap = std::max(0, caption.horizontalAdvance(QStringLiteral("  ")) - ICON_GAP);
    const QSize size(glyph_width + gap, metrics.height());
    QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The caption's colour: white on the button's colour, or the system's button text.
    const QColor white = theme::painted_colour(theme::ON_ACCENT, QPalette::ButtonText);
    painter.setFont(symbol);
    painter.setPen(white);
    painter.drawText(QRectF(0, 0, glyph_width, size.height()), Qt::AlignCenter, pictogram);
    // A colour face (the fallback for a glyph no symbol font has) ignores the pen.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), size), white);
    painter.end();
    return QPixmap::fromImage(std::move(image));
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
