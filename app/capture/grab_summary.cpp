#include "capture/grab_summary.h"

#include <algorithm>

namespace {

// The colour of a 32-bit pixel; the fourth byte of a grab is undefined.
constexpr QRgb COLOUR_BITS = 0x00ffffff;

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
    std::erase_if(screens, [&grab](const QRect& s) { return (s & grab.rect()).isEmpty(); });
    if (screens.empty()) screens.push_back(grab.rect());
    for (int i = 0; i < static_cast<int>(screens.size()); ++i)
        if (is_flat(grab, screens[static_cast<size_t>(i)])) summary.flat_screens.push_back(i);
    summary.screens = std::move(screens);
    if (!grab.isNull() && !preview_box.isEmpty())
        summary.preview = grab.scaled(preview_box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return summary;
}
