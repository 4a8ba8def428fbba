#pragma once
// Windows on small or highly scaled screens (1280 x 720 at 200 % leaves 640 x 360 points): a
// window never takes more than the screen area it may use; when its content needs more, the
// content scrolls instead of being squeezed or cut. On a screen large enough nothing changes.
#include <QRect>
#include <QSize>

class QScrollArea;
class QWidget;

namespace screen_fit {

// Where a window's inside may go on its screen: the available area below a title bar.
QRect usable_area(const QWidget* window);
// A frameless scroll area filling `window` and holding `page`, the window's content. Its scroll
// bars show only while the window is smaller than the page's minimum; a control that takes the
// keyboard focus is scrolled into view.
QScrollArea* scroll_page(QWidget* window, QWidget* page);
// `window` (with its scroll_page) held at `size` when that fits its screen; on a smaller screen
// it takes the usable area and its page keeps the height of `size`, so it scrolls (its width
// follows the window, less a scroll bar).
void fix_size(QWidget* window, QSize size);
// `window` in the middle of its screen's available area, its top left kept inside it.
void center(QWidget* window);

}  // namespace screen_fit
