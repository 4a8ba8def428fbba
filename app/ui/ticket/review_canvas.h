#pragma once
// The grab as the review shows it, fitted to the widget: left-out screens dimmed, the marks of
// the edit drawn over it, and the mouse drawing a new mark of the chosen kind. Without a mouse,
// the arrow keys place a frame (Shift and the arrows size it) and Space adds it as a mark. Marks
// are kept in the grab's pixels; the widget only ever holds a copy of the grab at its own size.
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QWidget>
#include <optional>
#include <vector>

#include "capture/screenshot_edit.h"

class ReviewCanvas : public QWidget {
    Q_OBJECT

  public:
    // `grab` and `edit` must outlive the canvas; the edit is changed by drawing.
    ReviewCanvas(const QImage& grab, const std::vector<QRect>& screens, ScreenshotEdit& edit,
                 QWidget* parent = nullptr);

    void set_mark(ScreenshotEdit::Mark mark) { mark_ = mark; }
    ScreenshotEdit::Mark mark() const { return mark_; }
    // Where the grab is drawn inside the widget.
    QRect view_rect() const;
    // A widget point in the grab's pixels, clamped to the grab.
    QPoint to_grab(QPoint widget_point) const;

  Q_SIGNALS:
    // A mark was added by the mouse or the keyboard.
    void edited();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QRect to_view(const QRect& grab_rect) const;
    QPoint to_view(QPoint grab_point) const;
    void paint_mark(QPainter& painter, const ScreenshotEdit::Shape& shape) const;
    void paint_keyboard_frame(QPainter& painter) const;
    // Moves the frame by one step in that direction, or sizes it (its far corner) when `resize`.
    void step_keyboard_frame(QPoint direction, bool resize);
    void add_mark(const ScreenshotEdit::Shape& shape);
    const QPixmap& fitted();

    const QImage& grab_;
    const std::vector<QRect>& screens_;
    ScreenshotEdit& edit_;
    ScreenshotEdit::Mark mark_ = ScreenshotEdit::Mark::BlackOut;
    std::optional<ScreenshotEdit::Shape> drawing_;
    std::optional<QRect> keyboard_frame_;  // placed by the arrow keys, in the grab's pixels
    QPixmap fitted_;  // the grab at the view's size, made again when the size changes
};
