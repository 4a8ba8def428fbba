#pragma once
// What makes the windows usable without a mouse and with a screen reader, beyond each widget's
// own name: Enter on a focused button, labels that act as links or tabs, and announcements of
// lines and cards that appear without the focus moving to them.
#include <QString>

class QWidget;

namespace accessibility {

// Once per process (every window calls it): Enter or Return on a focused push button clicks it,
// as Space does, in every window and not only in dialogs; clickable labels are described to
// assistive technology as links.
void enable_keyboard_access();
// Tells assistive technology that `widget` now shows `text` (a status line, a result card).
void announce(QWidget* widget, const QString& text);

}  // namespace accessibility
