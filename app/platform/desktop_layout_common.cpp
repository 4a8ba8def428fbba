/*
 * Derives areas of the desktop from a list of monitor rectangles: the box around them all, the
 * primary monitor, and each monitor's share of a grabbed area. A rectangle without positive width
 * and height counts as absent, and the system's reported area stands in when the list gives no
 * usable answer.
 */
#include "platform/desktop_layout.h"

#include <algorithm>

namespace platform::desktop_layout {

namespace {

bool empty(const MonitorArea& a) {
    return a.width <= 0 || a.height <= 0;
}

}  // namespace

MonitorArea bounding_area(const std::vector<MonitorArea>& monitors) {
    bool any = false;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const MonitorArea& m : monitors) {
        if (empty(m)) continue;
        // The first usable monitor seeds the box; otherwise the initial zeros would stretch it to
        // the origin.
        x0 = any ? std::min(x0, m.x) : m.x;
        y0 = any ? std::min(y0, m.y) : m.y;
        x1 = any ? std::max(x1, m.x + m.width) : m.x + m.width;
        y1 = any ? std::max(y1, m.y + m.height) : m.y + m.height;
        any = true;
    }
    return any ? MonitorArea{x0, y0, x1 - x0, y1 - y0} : MonitorArea{};
}

MonitorArea grab_area(const MonitorArea& reported_desktop,
                      const std::vector<MonitorArea>& monitors) {
    const MonitorArea all = bounding_area(monitors);
    return empty(all) ? reported_desktop : all;
}

MonitorArea primary_area(const MonitorArea& reported_primary,
                         const std::vector<MonitorArea>& monitors) {
    for (const MonitorArea& m : monitors)
        if (m.x == 0 && m.y == 0 && !empty(m)) return m;
    return reported_primary;
}

std::vector<MonitorArea> monitors_in(const MonitorArea& grab,
                                     const std::vector<MonitorArea>& monitors) {
    std::vector<MonitorArea> areas;
    for (const MonitorArea& m : monitors) {
        const int x0 = std::max(m.x, grab.x), y0 = std::max(m.y, grab.y);
        const int x1 = std::min(m.x + m.width, grab.x + grab.width);
        const int y1 = std::min(m.y + m.height, grab.y + grab.height);
        // Results are relative to the grab: a monitor at x=0 in a grab starting at x=-1280 gets
        // x=1280. Monitors outside it are dropped, so indexes can differ from the input's.
        if (x1 > x0 && y1 > y0) areas.push_back({x0 - grab.x, y0 - grab.y, x1 - x0, y1 - y0});
    }
    return areas;
}

}  // namespace platform::desktop_layout
