#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <vector>

// What the ticket window tells the user about a grab before it leaves: a small picture of it, its
// screens, and those that came out black or of one flat colour (a protected or GPU-drawn window,
// a monitor asleep). Made on the encoding worker, never on the way to the window.
struct GrabSummary {
    QImage preview;  // the grab scaled to fit the box it was made for, aspect kept
    // In the grab's pixels, each once (a mirror or an area spanning others is not a screen of
    // its own); the whole grab when none is known.
    std::vector<QRect> screens;
    std::vector<int> flat_screens;  // indices into `screens`, in order
};

GrabSummary summarize_grab(const QImage& grab, std::vector<QRect> screens, QSize preview_box);
// True when every pixel of `area` (inside `image`) has the same colour.
bool is_flat(const QImage& image, const QRect& area);
