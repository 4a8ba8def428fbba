#pragma once
// Colours of what the program paints itself (pictograms, rings, tracks), which no style sheet
// or palette reaches: they follow the system palette in high contrast too.
#include <QColor>
#include <QPalette>

class QFrame;

namespace theme {

// `own` in the program's look; the system palette's `role` in high contrast.
QColor painted_colour(const char* own, QPalette::ColorRole role);
// A card or banner keeps its outline in high contrast, where its style sheet is gone: a plain
// frame in the system's text colour. Nothing changes in the program's look.
void outline_in_high_contrast(QFrame* card);

}  // namespace theme
