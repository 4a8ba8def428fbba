#pragma once
// The arithmetic of a grab of the whole desktop, in device pixels, whatever the layout: monitors
// at different scale factors, left of or above the primary one (negative coordinates), portrait
// ones, gaps where no monitor is. Pure: the grabbers feed it what the system reports.
#include <vector>

#include "platform/screen_grab.h"

namespace platform::desktop_layout {

// The smallest rectangle that holds every monitor; empty for none.
MonitorArea bounding_area(const std::vector<MonitorArea>& monitors);

// What to grab: every monitor. The system's virtual-screen rectangle and its monitor list are
// read one after the other, and a monitor that comes or goes in between leaves them apart: the
// monitors win when there are any, the reported rectangle stands in when there are none.
MonitorArea grab_area(const MonitorArea& reported_desktop,
                      const std::vector<MonitorArea>& monitors);

// The primary monitor: the one whose top-left corner is the desktop's origin; the reported one
// when no monitor sits there.
MonitorArea primary_area(const MonitorArea& reported_primary,
                         const std::vector<MonitorArea>& monitors);

// The monitors that overlap `grab`, clipped to it and relative to its top-left corner.
std::vector<MonitorArea> monitors_in(const MonitorArea& grab,
                                     const std::vector<MonitorArea>& monitors);

}  // namespace platform::desktop_layout
