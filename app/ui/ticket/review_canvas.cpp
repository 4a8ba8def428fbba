#include "ui/ticket/review_canvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/theme.h"

namespace {

// A drag shorter than this, in grab pixels, is a click: no mark.
constexpr int MIN_DRAG = 3;

void paint_arrow_head(QPainter& painter, QLineF line, double size) {
    const double angle = std::atan2(-line.dy(), line.dx());
    constexpr double SPREAD = std::numbers::pi / 7;
    const auto corner = [&](double a) {
        return line.p2() - QPointF(std::cos(a) * size, -std::sin(a) * size);
    };
    QPainterPath head;
    head.moveTo(line.p2());
    head.lineTo(corner(angle + SPREAD));
    head.lineTo(corner(angle - SPREAD));
    head.closeSubpath();
    painter.fillPath(head, painter.pen().color());
}

}  // namespace

ReviewCanvas::ReviewCanvas(const QImage& grab, const std::vector<QRect>& screens,
                           ScreenshotEdit& edit, QWidget* parent)
    : QWidget(parent), grab_(grab), screens_(screens), edit_(edit) {
    setObjectName(QStringLiteral("reviewCanvas"));
    setAccessibleName(QStringLiteral("Capture d’écran à vérifier"));
    setAccessibleDescription(
        QStringLiteral("Tracez à la souris un cadre sur la zone à masquer ou à signaler."));
    setCursor(Qt::CrossCursor);
    // Focused first, so that Enter and Escape reach the dialog's buttons at once.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 180);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QRect ReviewCanvas::view_rect() const {
    if (grab_.isNull()) return {};
    const QSize fitted = grab_.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

QPoint ReviewCanvas::to_grab(QPoint widget_point) const {
    const QRect view = view_rect();
    if (view.isEmpty()) return {};
    const double scale = static_cast<double>(grab_.width()) / view.width();
    const int x = static_cast<int>(std::lround((widget_point.x() - view.x()) * scale));
    const int y = static_cast<int>(std::lround((widget_point.y() - view.y()) * scale));
    return {std::clamp(x, 0, grab_.width() - 1), std::clamp(y, 0, grab_.height() - 1)};
}

QPoint ReviewCanvas::to_view(QPoint grab_point) const {
    const QRect view = view_rect();
    const double scale = static_cast<double>(view.width()) / std::max(1, grab_.width());
    return {view.x() + static_cast<int>(std::lround(grab_point.x() * scale)),
            view.y() + static_cast<int>(std::lround(grab_point.y() * scale))};
}

QRect ReviewCanvas::to_view(const QRect& grab_rect) const {
    return QRect(to_view(grab_rect.topLeft()), to_view(grab_rect.bottomRight() + QPoint(1, 1)))
        .adjusted(0, 0, -1, -1);
}

const QPixmap& ReviewCanvas::fitted() {
    const qreal ratio = devicePixelRatioF();
    const QSize wanted = view_rect().size() * ratio;
    if (fitted_.size() != wanted && !wanted.isEmpty()) {
        fitted_ = QPixmap::fromImage(
            grab_.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        fitted_.setDevicePixelRatio(ratio);
    }
    return fitted_;
}

void ReviewCanvas::paint_mark(QPainter& painter, const ScreenshotEdit::Shape& shape) const {
    using Mark = ScreenshotEdit::Mark;
    const QRect box = to_view(QRect(shape.from, shape.to).normalized());
    if (shape.mark == Mark::BlackOut) {
        painter.fillRect(box, Qt::black);
        return;
    }
    const QColor accent{QLatin1String(theme::ACCENT)};
    painter.setPen(QPen(accent, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    if (shape.mark == Mark::Highlight) {
        painter.drawRect(box);
        return;
    }
    const QLineF line(to_view(shape.from), to_view(shape.to));
    if (line.length() < 1) return;
    painter.drawLine(line);
    paint_arrow_head(painter, line, 12);
}

void ReviewCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(QLatin1String(theme::TEXT_MAIN)));
    if (grab_.isNull()) return;
    const QRect view = view_rect();
    painter.drawPixmap(view.topLeft(), fitted());
    // What is left out is shown dimmed and crossed, so the user sees it will not leave.
    for (std::size_t i = 0; i < screens_.size(); ++i) {
        if (!edit_.is_left_out(i)) continue;
        const QRect screen = to_view(screens_[i]);
        painter.fillRect(screen, QColor(15, 23, 42, 215));
        painter.setPen(QColor(Qt::white));
        painter.setFont(theme::font(16, true));
        painter.drawText(screen, Qt::AlignCenter,
                         QStringLiteral("Écran %1 : non envoyé").arg(static_cast<int>(i) + 1));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    for (const ScreenshotEdit::Shape& shape : edit_.shapes) paint_mark(painter, shape);
    if (drawing_) paint_mark(painter, *drawing_);
    painter.end();
    // Light, to show over the dark surround of the picture.
    if (hasFocus()) theme::paint_focus_mark(this, 0, theme::ON_ACCENT);
}

void ReviewCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !view_rect().contains(event->position().toPoint()))
        return;
    const QPoint at = to_grab(event->position().toPoint());
    drawing_ = ScreenshotEdit::Shape{mark_, at, at};
    update();
}

void ReviewCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!drawing_) return;
    drawing_->to = to_grab(event->position().toPoint());
    update();
}

void ReviewCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (!drawing_ || event->button() != Qt::LeftButton) return;
    drawing_->to = to_grab(event->position().toPoint());
    const QPoint drag = drawing_->to - drawing_->from;
    if (std::max(std::abs(drag.x()), std::abs(drag.y())) >= MIN_DRAG) {
        edit_.shapes.push_back(*drawing_);
        Q_EMIT edited();
    }
    drawing_.reset();
    update();
}
