/*
 * Holds one image and repaints the whole widget from it.
 */
#include "ui/widgets/image_canvas.h"

#include <QColor>
#include <QPainter>

#include "ui/theme.h"

ImageCanvas::ImageCanvas(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    // Qt no longer clears the widget first, so paintEvent must fill every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ImageCanvas::set_image(const QImage& image) {
    image_ = image;
    update();
}

void ImageCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(theme::BACKGROUND));
    if (!image_.isNull()) painter.drawImage(0, 0, image_);
}
