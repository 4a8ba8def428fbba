/*
 * Builds the picture to send from the grab, the screens' areas and the user's marks. kept_area()
 * gives the crop; apply() copies the kept screens onto black, then moves the painter's origin so
 * that shapes can be drawn in the grab's own coordinates. Highlights and arrows come before the
 * black-outs, which must end up on top.
 */
#include "capture/screenshot_edit.h"

#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

bool any_left_out(const ScreenshotEdit& edit, std::size_t screens) {
    for (std::size_t i = 0; i < screens; ++i)
        if (edit.is_left_out(i)) return true;
    return false;
}

QRect box_of(const ScreenshotEdit::Shape& shape) {
    return QRect(shape.from, shape.to).normalized();
}

void paint_arrow(QPainter& painter, QLineF line, double width) {
    if (line.length() < 1) return;
    const double head = std::max(4.0 * width, 12.0);
    // The y axis points down: dy is negated here, and the sine again in corner().
    const double angle = std::atan2(-line.dy(), line.dx());
    const QPointF tip = line.p2();
    // The shaft stops inside the head, so that the tip stays sharp at any width.
    QLineF shaft = line;
    // At width 5 the head is 20 long and the shaft ends 12 short of the tip; a line under 12
    // leaves a shaft of no length.
    shaft.setLength(std::max(0.0, line.length() - head * 0.6));
    painter.drawLine(shaft);
    constexpr double SPREAD = std::numbers::pi / 7;
    const auto corner = [&](double a) {
        return tip - QPointF(std::cos(a) * head, -std::sin(a) * head);
    };
    QPainterPath arrow_head;
    arrow_head.moveTo(tip);
    arrow_head.lineTo(corner(angle + SPREAD));
    arrow_head.lineTo(corner(angle - SPREAD));
    arrow_head.closeSubpath();
    painter.fillPath(arrow_head, painter.pen().color());
}

}  // namespace

bool ScreenshotEdit::is_left_out(std::size_t screen) const {
    return screen < left_out.size() && left_out[screen];
}

bool ScreenshotEdit::unchanged() const {
    return shapes.empty() &&
           std::none_of(left_out.begin(), left_out.end(), [](bool b) { return b; });
}

QRect ScreenshotEdit::kept_area(const std::vector<QRect>& screens, QSize grab) const {
    const QRect whole(QPoint(0, 0), grab);
    if (!any_left_out(*this, screens.size())) return whole;
    // With two 1920x1080 screens side by side, leaving out the first gives x 1920, width 1920.
    QRect area;
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (!is_left_out(i)) area |= screens[i] & whole;
    // With no screen kept, the whole size comes back and apply() copies nothing into it: a black
    // picture under the marks.
    return area.isEmpty() ? whole : area;
}

QImage ScreenshotEdit::apply(const QImage& grab, const std::vector<QRect>& screens,
                             const QColor& accent) const {
    const QRect area = kept_area(screens, grab.size());
    QImage out(area.size(), QImage::Format_RGB32);
    if (out.isNull()) return out;
    // A new QImage has undefined pixels; the fill is what makes left-out screens and gaps black,
    // since nothing is copied there.
    out.fill(Qt::black);
    QPainter painter(&out);
    if (!any_left_out(*this, screens.size())) {
        painter.drawImage(QPoint(0, 0), grab, area);
    } else {
        for (std::size_t i = 0; i < screens.size(); ++i)
            if (!is_left_out(i)) {
                const QRect screen = screens[i] & area;
                painter.drawImage(screen.topLeft() - area.topLeft(), grab, screen);
            }
    }
    // Only after the copies, which subtract the area's corner themselves.
    painter.translate(-area.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    const int width = mark_width(area.size());
    painter.setPen(QPen(accent, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    for (const Shape& shape : shapes) {
        if (shape.mark == Mark::Highlight) painter.drawRect(box_of(shape));
        if (shape.mark == Mark::Arrow) paint_arrow(painter, QLineF(shape.from, shape.to), width);
    }
    // Last and without smoothing: nothing drawn later shows through, and no edge pixel is a
    // blend of what was hidden.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const Shape& shape : shapes)
        if (shape.mark == Mark::BlackOut) painter.fillRect(box_of(shape), Qt::black);
    painter.end();
    return out;
}

int mark_width(QSize picture) {
    // 1920x1080 gives 1080 / 200 = 5; below 800 on the short side the result is 3.
    return std::max(3, std::min(picture.width(), picture.height()) / 200);
}
