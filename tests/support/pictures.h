#pragma once
// Pictures that tests grab, edit and send.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QSize>

namespace test {

// Something no flat box or scaling hides: every pixel differs from its neighbours.
inline QImage noise(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y,
                           qRgb((x * 37 + y * 11) & 0xff, (x * y + 91) & 0xff, (x ^ y) & 0xff));
    return image;
}

inline QByteArray png_of(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

}  // namespace test
