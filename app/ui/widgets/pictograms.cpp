/*
 * Paints two pictograms into off-screen images with QPainter and returns them by value. Both
 * measure angles clockwise from three o'clock and pass them through one conversion to Qt's arc
 * units. The spinner is drawn enlarged and then reduced, while the phone is drawn directly at its
 * final size.
 */
#include "ui/widgets/pictograms.h"

#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "capture/lanczos.h"
#include "ui/theme.h"

namespace {

// Angle in degrees measured clockwise on screen from three o'clock, as Qt's 1/16 degrees.
int qt_angle(double clockwise_degrees) {
    // Qt counts positive angles counter-clockwise, hence the minus sign: 90° clockwise becomes
    // -1440.
    return static_cast<int>(std::lround(-clockwise_degrees * 16));
}

}  // namespace

namespace pictograms {

QImage loading_spinner_frame(int size, double main_angle, double second_angle) {
    constexpr int SCALE = 4;
    const int side = size * SCALE;
    if (size <= 0) return {};
    // The pixels of a new QImage are uninitialised, so the fill must come before any drawing.
    QImage canvas(side, side, QImage::Format_RGB32);
    canvas.fill(theme::painted_colour(theme::CARD, QPalette::Window));
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double radius = 0.37 * side;
    const QPointF centre(side / 2.0, side / 2.0);
    // Every stroke is moved inwards by half its width, so thick and thin arcs share the same outer
    // edge.
    auto arc = [&](const QColor& colour, int width, double from, double span) {
        // The stroke lies inside the circle's box, as a ring of that width.
        const double r = radius - width / 2.0;
        const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        if (span >= 360)
            p.drawEllipse(box);
        else
            p.drawArc(box, qt_angle(from), qt_angle(span));
    };
    using theme::painted_colour;
    arc(painted_colour(theme::BRAND_ORANGE_TRACK, QPalette::Mid),
        std::max(static_cast<int>(3.8 * SCALE), 3), 0, 360);
    arc(painted_colour(theme::BRAND_ORANGE_SOFT, QPalette::Highlight),
        std::max(static_cast<int>(3.2 * SCALE), 3), second_angle, 105);
    // Drawn last, so it covers the soft arc wherever the two overlap.
    arc(painted_colour(theme::BRAND_ORANGE, QPalette::WindowText),
        std::max(static_cast<int>(5.0 * SCALE), 4), main_angle, 278);
    // Painting must be finished before the pixels are read for the reduction.
    p.end();
    return lanczos_resize(canvas, size, size);
}

QImage phone_combined_icon(int size) {
    if (size <= 0) return {};
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const int width = std::max(2, size / 14);
    const QColor colour = theme::painted_colour(theme::HOTLINE_ORANGE, QPalette::WindowText);
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QPointF c(size / 2.0, size / 2.0);
    const double r = 0.36 * size;
    // The arc runs from 205° to 335° over the top of the circle.
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), qt_angle(205), qt_angle(130));
    const double end_r = std::max(2.0, 0.09 * size);
    for (double deg : {205.0, 335.0}) {
        // Screen y grows downwards, so a plain sine already turns clockwise and lands on the arc's
        // ends.
        const QPointF end(c.x() + r * std::cos(qDegreesToRadians(deg)),
                          c.y() + r * std::sin(qDegreesToRadians(deg)));
        p.drawEllipse(end, end_r, end_r);
    }
    p.end();
    return img;
}

}  // namespace pictograms
