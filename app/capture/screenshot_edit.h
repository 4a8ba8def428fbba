#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <vector>

// What the user changed on a grab before sending it: screens left out, boxes blacked out, boxes
// and arrows that point at the problem. Shapes are kept in the grab's pixels and painted once,
// by apply(), so that drawing never copies the full-size picture.
struct ScreenshotEdit {
    enum class Mark { BlackOut, Highlight, Arrow };
    struct Shape {
        Mark mark = Mark::BlackOut;
        QPoint from;  // where the drag began
        QPoint to;    // where it ended (the arrow's head)
    };

    std::vector<bool> left_out;  // per screen, in the screens' order; missing means kept
    std::vector<Shape> shapes;   // in drawing order

    bool is_left_out(std::size_t screen) const;
    // Nothing left out and nothing drawn: the grab goes as it is.
    bool unchanged() const;

    // The area of the grab that is sent: the bounding box of the kept screens, the whole grab
    // when every screen is kept or none is.
    QRect kept_area(const std::vector<QRect>& screens, QSize grab) const;
    // The picture to send: the kept area, left-out screens and the gaps between kept ones black,
    // highlights and arrows in `accent`, then the black-outs over everything, solid.
    QImage apply(const QImage& grab, const std::vector<QRect>& screens, const QColor& accent) const;
};

// Line width of highlights and arrows on a picture of that size, in its pixels.
int mark_width(QSize picture);
