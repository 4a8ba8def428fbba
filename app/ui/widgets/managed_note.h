#pragma once
// How a control that an administrator locked looks: disabled, with the line "Géré par votre
// administrateur" beside it and the same words as its accessible description, so that a screen
// reader says why it does not respond.
#include <QString>

class QLabel;
class QWidget;

inline constexpr const char* MANAGED_TEXT = "Géré par votre administrateur";

// The line, hidden until a control is marked managed; object name "managedNote".
QLabel* make_managed_note(QWidget* parent);
// Disables `control` and shows `note` (or enables it and hides the note).
void set_managed(QWidget* control, QLabel* note, bool managed);
