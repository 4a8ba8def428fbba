/*
 * Sizes and places windows by the screen they are on. scroll_page puts a window's content in an
 * area named "windowScroll"; fix_size looks that area up by its name, so it must run after
 * scroll_page for the page to keep its full height. center works from the window's current size,
 * so it belongs after fix_size.
 */
#include "ui/screen_fit.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

namespace {

// Room kept for the title bar of the window manager's frame.
constexpr int TITLE_BAR_ALLOWANCE = 32;

const QScreen* screen_of(const QWidget* window) {
    const QScreen* screen = window ? window->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

namespace screen_fit {

QRect usable_area(const QWidget* window) {
    const QScreen* screen = screen_of(window);
    // Without any screen, one of 1280 x 720 is assumed, which leaves 688 below the title bar.
    if (!screen) return {0, 0, 1280, 720 - TITLE_BAR_ALLOWANCE};
    const QRect area = screen->availableGeometry();
    return area.adjusted(0, TITLE_BAR_ALLOWANCE, 0, 0);
}

QScrollArea* scroll_page(QWidget* window, QWidget* page) {
    auto* root = new QVBoxLayout(window);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* area = new QScrollArea(window);
    area->setObjectName(QStringLiteral("windowScroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);
    // The window's own background shows through.
    area->setStyleSheet(QStringLiteral(
        "QScrollArea#windowScroll, QScrollArea#windowScroll > QWidget#qt_scrollarea_viewport"
        " { background: transparent; border: none; }"));
    area->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(page);
    page->setAutoFillBackground(false);  // setWidget turns it on
    root->addWidget(area);
    // With `area` as the context, the connection to the application ends when the area is
    // destroyed.
    QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget*, QWidget* now) {
        if (now && area->widget() && area->widget()->isAncestorOf(now))
            area->ensureWidgetVisible(now, 8, 8);
    });
    return area;
}

void fix_size(QWidget* window, QSize size) {
    if (auto* area = window->findChild<QScrollArea*>(QStringLiteral("windowScroll"),
                                                     Qt::FindDirectChildrenOnly);
        area && area->widget())
        area->widget()->setMinimumHeight(size.height());
    const QSize room = usable_area(window).size();
    // A scroll bar takes its room from the other side: the window grows by it where it can.
    const int bar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window);
    QSize shown = size;
    // A page of 700 x 600 in a room of 1000 x 500 is too high, so the width becomes 700 + bar, and
    // boundedTo then cuts the height to 500.
    if (size.height() > room.height()) shown.rwidth() += bar;
    if (size.width() > room.width()) shown.rheight() += bar;
    window->setFixedSize(shown.boundedTo(room));
}

void center(QWidget* window) {
    const QScreen* screen = screen_of(window);
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize size = window->size();
    // QRect::bottom() is the last row inside, hence the + 1. With an area 720 high from 0 and a
    // window 680 high, the middle gives 20 but `lowest` is 720 - 32 - 680 = 8, so the window goes
    // to 8.
    const int lowest = area.bottom() + 1 - TITLE_BAR_ALLOWANCE - size.height();
    const int top = std::min(area.y() + (area.height() - size.height()) / 2, lowest);
    window->move(area.x() + std::max(0, (area.width() - size.width()) / 2),
                 std::max(area.y(), top));
}

}  // namespace screen_fit
