#pragma once
// Pixel counts that picture tests compare, alpha left out.
#include <QImage>
#include <QRect>

namespace test {

// Pixels of `area` whose colour is not `colour`.
inline int pixels_not(const QImage& image, const QRect& area, QRgb colour) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += (image.pixel(x, y) & 0xffffff) != (colour & 0xffffff);
    return count;
}

// Pixels of `area` where `a` and `b` differ.
inline int differing(const QImage& a, const QImage& b, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += (a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff);
    return count;
}

}  // namespace test
