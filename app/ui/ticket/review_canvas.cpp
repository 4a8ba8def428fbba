/*
 * Draws the grab fitted to the widget and turns mouse drags and key presses into marks in the
 * caller's edit. Marks are kept in grab pixels: input passes through to_grab on its way in and
 * painting through to_view on its way out, so a resized widget still shows each mark at its place
 * on the picture. A drag waits in drawing_ and a keyboard frame in keyboard_frame_, until add_mark
 * stores it in the edit and emits edited. The edit is held by reference, so an owner that changes
 * it must call update() for the canvas to show it.
 */
#include "ui/ticket/review_canvas.h"

#include <QKeyEvent>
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
// An arrow key moves or sizes the keyboard frame by this part of the picture.
constexpr int KEY_STEPS = 40;

// Widget y grows downwards, so dy is negated to get an ordinary angle, and the sine is negated
// again on the way back. For a line pointing right with size 12, the two rear corners lie about
// 10.8 behind the tip and 5.2 above and below it.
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
    // The colour comes from the current pen, so the caller must set the pen first.
    painter.fillPath(head, painter.pen().color());
}

}  // namespace

ReviewCanvas::ReviewCanvas(const QImage& grab, const std::vector<QRect>& screens,
                           ScreenshotEdit& edit, QWidget* parent)
    : QWidget(parent), grab_(grab), screens_(screens), edit_(edit) {
    setObjectName(QStringLiteral("reviewCanvas"));
    setAccessibleName(QStringLiteral("Capture d’écran à vérifier"));
    setAccessibleDescription(
        QStringLiteral("Tracez à la souris un cadre sur la zone à masquer ou à signaler ; au "
                       "clavier, placez-le avec les flèches, réglez sa taille avec Maj et les "
                       "flèches, et ajoutez-le avec Espace."));
    setCursor(Qt::CrossCursor);
    // Focused first, so that Enter and Escape reach the dialog's buttons at once.
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(320, 180);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The largest rectangle of the grab's proportions that fits, centred: a 1920 × 1080 grab in an 800
// × 600 widget gives 800 × 450 at (0, 75). A null grab gives an empty rectangle, which to_grab
// tests before dividing by its width.
QRect ReviewCanvas::view_rect() const {
    if (grab_.isNull()) return {};
    const QSize fitted = grab_.size().scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

QPoint ReviewCanvas::to_grab(QPoint widget_point) const {
    const QRect view = view_rect();
    if (view.isEmpty()) return {};
    // One scale serves both axes because the view keeps the proportions. With that grab 800 wide
    // at (0, 75) the scale is 2.4, and the widget point (100, 175) becomes (240, 240).
    const double scale = static_cast<double>(grab_.width()) / view.width();
    const int x = static_cast<int>(std::lround((widget_point.x() - view.x()) * scale));
    const int y = static_cast<int>(std::lround((widget_point.y() - view.y()) * scale));
    // A drag may leave the picture, since moves are not tested against the view; its end then
    // stays on the nearest edge pixel.
    return {std::clamp(x, 0, grab_.width() - 1), std::clamp(y, 0, grab_.height() - 1)};
}

// Not clamped, because the rectangle overload passes a point one past the last pixel.
QPoint ReviewCanvas::to_view(QPoint grab_point) const {
    const QRect view = view_rect();
    const double scale = static_cast<double>(view.width()) / std::max(1, grab_.width());
    return {view.x() + static_cast<int>(std::lround(grab_point.x() * scale)),
            view.y() + static_cast<int>(std::lround(grab_point.y() * scale))};
}

// A QRect's bottomRight is the last pixel inside, so one is added to reach the far edge before
// scaling and taken off afterwards. At twice the size, columns 0 to 9 cover 0 to 19; scaling pixel
// 9 itself would stop at 18.
QRect ReviewCanvas::to_view(const QRect& grab_rect) const {
    return QRect(to_view(grab_rect.topLeft()), to_view(grab_rect.bottomRight() + QPoint(1, 1)))
        .adjusted(0, 0, -1, -1);
}

const QPixmap& ReviewCanvas::fitted() {
    const qreal ratio = devicePixelRatioF();
    const QSize wanted = view_rect().size() * ratio;
    // Scaling a full grab at every repaint would be slow, so the pixmap is kept until the wanted
    // size in device pixels changes. An 800 × 450 view at ratio 1.5 wants 1200 × 675.
    if (fitted_.size() != wanted && !wanted.isEmpty()) {
        fitted_ = QPixmap::fromImage(
            grab_.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // Without the ratio, the pixmap would be drawn larger than the view on a scaled display.
        fitted_.setDevicePixelRatio(ratio);
    }
    return fitted_;
}

void ReviewCanvas::paint_mark(QPainter& painter, const ScreenshotEdit::Shape& shape) const {
    using Mark = ScreenshotEdit::Mark;
    // A drag may run up or left, so the corners are put in order before the box is mapped.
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
    // An arrow needs the raw ends, not the ordered box, to point the way it was drawn.
    const QLineF line(to_view(shape.from), to_view(shape.to));
    // Both ends are whole pixels, so this catches only a length of zero: a short drag on a large
    // grab shown small can round to a single point, which gives the head no direction.
    if (line.length() < 1) return;
    painter.drawLine(line);
    paint_arrow_head(painter, line, 12);
}

void ReviewCanvas::paint_keyboard_frame(QPainter& painter) const {
    if (!keyboard_frame_) return;
    // Dashes in the accent colour over a white line: seen on any picture.
    const QRect box = to_view(*keyboard_frame_);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(Qt::white), 3));
    painter.drawRect(box);
    painter.setPen(QPen(QColor(QLatin1String(theme::ACCENT)), 3, Qt::DashLine));
    painter.drawRect(box);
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
    paint_keyboard_frame(painter);
    // Only one painter may be active on a widget, and the focus mark is given the widget rather
    // than this painter.
    painter.end();
    // Light, to show over the dark surround of the picture.
    if (hasFocus()) theme::paint_focus_mark(this, 0, theme::ON_ACCENT);
}

void ReviewCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !view_rect().contains(event->position().toPoint()))
        return;
    const QPoint at = to_grab(event->position().toPoint());
    // The kind of mark is fixed at the press; a later set_mark counts from the next one.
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
    // The longer side decides, so a level arrow of (40, 0) is kept while a drag of (2, 2) is
    // dropped.
    if (std::max(std::abs(drag.x()), std::abs(drag.y())) >= MIN_DRAG) add_mark(*drawing_);
    drawing_.reset();
    update();
}

// The mark is stored before the signal, so a slot that reads the edit already finds it there.
void ReviewCanvas::add_mark(const ScreenshotEdit::Shape& shape) {
    edit_.shapes.push_back(shape);
    Q_EMIT edited();
}

void ReviewCanvas::keyPressEvent(QKeyEvent* event) {
    const bool resize = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
        case Qt::Key_Left:
            return step_keyboard_frame({-1, 0}, resize);
        case Qt::Key_Right:
            return step_keyboard_frame({1, 0}, resize);
        case Qt::Key_Up:
            return step_keyboard_frame({0, -1}, resize);
        case Qt::Key_Down:
            return step_keyboard_frame({0, 1}, resize);
        case Qt::Key_Space:
            if (!keyboard_frame_) break;
            // The mark runs from the upper left to the lower right, so an arrow placed by keyboard
            // points that way.
            add_mark({mark_, keyboard_frame_->topLeft(), keyboard_frame_->bottomRight()});
            keyboard_frame_.reset();
            update();
            return;
        default:
            break;
    }
    // Tab, Enter and Escape go on to the dialog.
    QWidget::keyPressEvent(event);
}

void ReviewCanvas::step_keyboard_frame(QPoint direction, bool resize) {
    if (grab_.isNull()) return;
    // A fortieth of each side, 48 × 27 for a 1920 × 1080 grab, and at least one pixel so that a
    // tiny picture still gets a step.
    const QSize step(std::max(1, grab_.width() / KEY_STEPS),
                     std::max(1, grab_.height() / KEY_STEPS));
    if (!keyboard_frame_) {
        // The first key shows the frame: in the middle, a quarter of the picture each way.
        const QSize size(std::max(step.width(), grab_.width() / 4),
                         std::max(step.height(), grab_.height() / 4));
        // The direction of this first key is not applied. For a 1920 × 1080 grab the frame is 480
        // × 270 at (719, 404).
        keyboard_frame_ =
            QRect(grab_.rect().center() - QPoint(size.width(), size.height()) / 2, size);
        update();
        return;
    }
    QRect frame = *keyboard_frame_;
    const QPoint by(direction.x() * step.width(), direction.y() * step.height());
    if (resize) {
        // The far corner moves; the frame stays at least one step wide and inside the picture.
        frame.setWidth(std::clamp(frame.width() + by.x(), step.width(), grab_.width() - frame.x()));
        frame.setHeight(
            std::clamp(frame.height() + by.y(), step.height(), grab_.height() - frame.y()));
    } else {
        // The frame moves without changing size and stops at the edges: 480 wide in 1920, its x
        // stays between 0 and 1440.
        frame.moveTo(std::clamp(frame.x() + by.x(), 0, grab_.width() - frame.width()),
                     std::clamp(frame.y() + by.y(), 0, grab_.height() - frame.height()));
    }
    keyboard_frame_ = frame;
    update();
}
