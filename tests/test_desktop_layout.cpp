// The grab's layout arithmetic on desktops that users of other tools report cut or shifted:
// monitors at different scale factors, left of or above the primary one, portrait ones. Windows
// reports every rectangle in device pixels to a per-monitor aware program, so a monitor at 200 %
// is as large here as its panel.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/desktop_layout.h"

using platform::MonitorArea;
namespace layout = platform::desktop_layout;

namespace platform {
bool operator==(const MonitorArea& a, const MonitorArea& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
void PrintTo(const MonitorArea& a, std::ostream* out) {
    *out << a.width << "x" << a.height << "+" << a.x << "+" << a.y;
}
}  // namespace platform

namespace {

struct Case {
    const char* name;
    MonitorArea reported_desktop;  // SM_*VIRTUALSCREEN
    MonitorArea reported_primary;  // 0, 0, SM_CXSCREEN, SM_CYSCREEN
    std::vector<MonitorArea> monitors;
    MonitorArea grab;                     // what is grabbed, desktop coordinates
    MonitorArea primary;                  // the fallback grab
    std::vector<MonitorArea> in_picture;  // each monitor inside the picture
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"4K at 200 % with a portrait 1080p at 100 % on its left",
         {-1080, 0, 4920, 2160},
         {0, 0, 3840, 2160},
         {{0, 0, 3840, 2160}, {-1080, 0, 1080, 1920}},
         {-1080, 0, 4920, 2160},
         {0, 0, 3840, 2160},
         {{1080, 0, 3840, 2160}, {0, 0, 1080, 1920}}},
        // The metrics of the primary as a program that is not per-monitor aware would read them.
        {"laptop at 150 % under a 1080p monitor at 100 % placed above it",
         {0, -1080, 2256, 2584},
         {0, 0, 1504, 1003},
         {{0, 0, 2256, 1504}, {320, -1080, 1920, 1080}},
         {0, -1080, 2256, 2584},
         {0, 0, 2256, 1504},
         {{0, 1080, 2256, 1504}, {320, 0, 1920, 1080}}},
        {"three monitors, the right one at 125 % and higher, the left one lower",
         {-1920, -180, 6400, 1460},
         {0, 0, 1920, 1080},
         {{0, 0, 1920, 1080}, {1920, -180, 2560, 1440}, {-1920, 200, 1920, 1080}},
         {-1920, -180, 6400, 1460},
         {0, 0, 1920, 1080},
         {{1920, 180, 1920, 1080}, {3840, 0, 2560, 1440}, {0, 380, 1920, 1080}}},
        {"primary not first in the system's order",
         {-2560, 0, 4480, 1440},
         {0, 0, 1920, 1080},
         {{-2560, 0, 2560, 1440}, {0, 0, 1920, 1080}},
         {-2560, 0, 4480, 1440},
         {0, 0, 1920, 1080},
         {{0, 0, 2560, 1440}, {2560, 0, 1920, 1080}}},
        {"a monitor plugged in between the two readings",
         {0, 0, 1920, 1080},
         {0, 0, 1920, 1080},
         {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}},
         {0, 0, 3200, 1080},
         {0, 0, 1920, 1080},
         {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}},
        {"two mirrored monitors",
         {0, 0, 1920, 1080},
         {0, 0, 1920, 1080},
         {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
         {0, 0, 1920, 1080},
         {0, 0, 1920, 1080},
         {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}},
        {"no monitor listed: the reported rectangles stand in",
         {-1280, 0, 3200, 1080},
         {0, 0, 1920, 1080},
         {},
         {-1280, 0, 3200, 1080},
         {0, 0, 1920, 1080},
         {}},
    };
    return all;
}

}  // namespace

TEST(DesktopLayout, GrabCoversEveryMonitorInDevicePixels) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const MonitorArea grab = layout::grab_area(c.reported_desktop, c.monitors);
        EXPECT_EQ(grab, c.grab);
        EXPECT_EQ(layout::primary_area(c.reported_primary, c.monitors), c.primary);
        EXPECT_EQ(layout::monitors_in(grab, c.monitors), c.in_picture);
        // Every monitor lies whole inside the picture, at its own size.
        for (std::size_t i = 0; i < c.in_picture.size(); ++i) {
            const MonitorArea& m = c.in_picture[i];
            EXPECT_GE(m.x, 0);
            EXPECT_GE(m.y, 0);
            EXPECT_LE(m.x + m.width, grab.width);
            EXPECT_LE(m.y + m.height, grab.height);
            EXPECT_EQ(m.width, c.monitors[i].width);
            EXPECT_EQ(m.height, c.monitors[i].height);
        }
    }
}

// Only the primary monitor could be grabbed: the others are clipped away, what overlaps it stays.
TEST(DesktopLayout, MonitorsAreClippedToAPartialGrab) {
    const std::vector<MonitorArea> monitors = {
        {0, 0, 3840, 2160}, {-1080, 0, 1080, 1920}, {3000, 2000, 1920, 1080}};
    const MonitorArea primary{0, 0, 3840, 2160};
    EXPECT_EQ(layout::monitors_in(primary, monitors),
              (std::vector<MonitorArea>{{0, 0, 3840, 2160}, {3000, 2000, 840, 160}}));
    EXPECT_EQ(layout::bounding_area({}), MonitorArea{});
    EXPECT_EQ(layout::bounding_area({{5, 5, 0, 10}, {10, 20, 30, 40}}),
              (MonitorArea{10, 20, 30, 40}))
        << "an empty monitor adds nothing";
}
