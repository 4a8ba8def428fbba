#include "capture/grab_summary.h"

#include <algorithm>

namespace {

// The colour of a 32-bit pixel; the fourth byte of a grab is undefined.
constexpr QRgb COLOUR_BITS = 0x00ffffff;

// The screens a user can tell apart: a mirrored monitor counts once, and an area that spans
// others (a server's own monitor around client-defined ones) gives way to them.
std::vector<QRect> distinct_screens(const std::vector<QRect>& screens, const QRect& grab) {
    std::vector<QRect> inside;
    for (const QRect& s : screens)
        if (!(s & grab).isEmpty() && std::find(inside.begin(), inside.end(), s) == inside.end())
            inside.push_back(s);
    std::vector<QRect> kept;
    for (const QRect& s : inside) {
        const bool spans = std::any_of(inside.begin(), inside.end(), [&s](const QRect& other) {
            return other != s && s.contains(other);
        });
        if (!spans) kept.push_back(s);
    }
    return kept;
}

}  // namespace

bool is_flat(const QImage& image, const QRect& area) {
    const QRect inside = area & image.rect();
    if (inside.isEmpty() || image.depth() != 32) return false;
    const QRgb first =
        reinterpret_cast<const QRgb*>(image.constScanLine(inside.top()))[inside.left()];
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (((line[x] ^ first) & COLOUR_BITS) != 0) return false;
    }
    return true;
}

GrabSummary summarize_grab(const QImage& grab, std::vector<QRect> screens, QSize preview_box) {
    GrabSummary summary;
    screens = distinct_screens(screens, grab.rect());
    if (screens.empty()) screens.push_back(grab.rect());
    for (int i = 0; i < static_cast<int>(screens.size()); ++i)
        if (is_flat(grab, screens[static_cast<size_t>(i)])) summary.flat_screens.push_back(i);
    summary.screens = std::move(screens);
    if (!grab.isNull() && !preview_box.isEmpty())
        summary.preview = grab.scaled(preview_box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return summary;
}
