/*
 * Picks between the program's own colour and the system palette's through system_colours(), and
 * gives a card a drawn frame only in the second case.
 */
#include "ui/painted_colour.h"

#include <QFrame>
#include <QGuiApplication>

#include "ui/theme.h"

namespace theme {

QColor painted_colour(const char* own, QPalette::ColorRole role) {
    return system_colours() ? QGuiApplication::palette().color(role) : QColor(QLatin1String(own));
}

void outline_in_high_contrast(QFrame* card) {
    if (!system_colours() || !card) return;
    card->setFrameShape(QFrame::Box);
    card->setFrameShadow(QFrame::Plain);
    card->setLineWidth(2);
}

}  // namespace theme
