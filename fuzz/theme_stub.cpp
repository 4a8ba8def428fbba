// The animation target paints in the program's own colours: the system palette of high contrast
// belongs to the windows, which the fuzz build leaves out.
#include <QColor>
#include <QLatin1String>
#include <QPalette>

namespace theme {

bool system_colours() {
    return false;
}

QColor painted_colour(const char* own, QPalette::ColorRole /*role*/) {
    return QColor(QLatin1String(own));
}

}  // namespace theme
