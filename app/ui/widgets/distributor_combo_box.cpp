/*
 * Draws a closed combo box as text and a chevron, without the current item's icon. The painting
 * and the shortening share text_room(), which measures the space left before the arrow strip from
 * the style's own rectangles. With no current item the placeholder takes the name's place.
 */
#include "ui/widgets/distributor_combo_box.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "ui/theme.h"

namespace {

constexpr int PICKER_TEXT_GAP = 6;  // between a long name's "…" and the arrow strip

}  // namespace

DistributorComboBox::DistributorComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    setCursor(Qt::PointingHandCursor);
    // The styled delegate honours the list's item rules (hover colour, height).
    setItemDelegate(new QStyledItemDelegate(this));
}

void DistributorComboBox::showPopup() {
    // An empty or disabled box opens no list.
    if (!isEnabled() || count() == 0) return;
    QComboBox::showPopup();
}

int DistributorComboBox::text_room() const {
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    const QRect strip =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
    // QRect::right() is the last pixel inside, hence the - 1 here and the + 1 below. With a field
    // from 10 to 200 and a strip starting at 190, the text ends at min(200, 183) = 183 and has 174
    // pixels.
    const int right = std::min(field.right(), strip.left() - 1 - PICKER_TEXT_GAP);
    // A box narrower than its arrow strip gives 0 rather than a negative width.
    return std::max(0, right - field.left() + 1);
}

QString DistributorComboBox::shown_text() const {
    QString text = currentText();
    if (currentIndex() < 0 && !placeholderText().isEmpty()) text = placeholderText();
    return fontMetrics().elidedText(text, Qt::ElideRight, text_room());
}

void DistributorComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // The box shows the name alone; logos belong to the list.
    opt.currentIcon = QIcon();
    opt.iconSize = QSize();
    if (currentIndex() < 0 && !placeholderText().isEmpty()) opt.currentText = placeholderText();
    // A long name ends with "…" before the arrow strip instead of running under it; the whole
    // name is the tooltip.
    const QString full = opt.currentText;
    opt.currentText = shown_text();
    // The tooltip exists just while the name is cut; a name that fits clears it.
    const QString tip = opt.currentText == full ? QString() : full;
    // Compared first, so a repaint with the same text does not set the tooltip again.
    if (toolTip() != tip) setToolTip(tip);
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);

    const QRect strip =
        style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
    const QColor arrow = isEnabled() ? QColor(QLatin1String(theme::ON_ACCENT))
                                     : palette().color(QPalette::Disabled, QPalette::Text);
    // The chevron is 10 wide and 5 high around the strip's centre: for a centre of (20, 15) it
    // runs from (15, 12.5) down to (20, 17.5) and up to (25, 12.5).
    const QPointF c = QRectF(strip).center();
    QPainterPath chevron;
    chevron.moveTo(c.x() - 5, c.y() - 2.5);
    chevron.lineTo(c.x(), c.y() + 2.5);
    chevron.lineTo(c.x() + 5, c.y() - 2.5);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(arrow, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
}
