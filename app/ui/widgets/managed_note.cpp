/*
 * Builds the note and switches a control and its note together between locked and normal. One
 * shared text serves the note, tooltip and accessible description.
 */
#include "ui/widgets/managed_note.h"

#include <QLabel>

#include "ui/theme.h"

QLabel* make_managed_note(QWidget* parent) {
    QLabel* note = theme::make_label(QString::fromUtf8(MANAGED_TEXT), 10, false,
                                     QLatin1String(theme::HINT_TEXT), parent);
    note->setObjectName(QStringLiteral("managedNote"));
    note->setWordWrap(true);
    note->hide();
    return note;
}

void set_managed(QWidget* control, QLabel* note, bool managed) {
    // Either pointer may be null; the other is still updated.
    if (control) {
        control->setEnabled(!managed);
        control->setAccessibleDescription(managed ? QString::fromUtf8(MANAGED_TEXT) : QString());
        if (managed)
            control->setToolTip(QString::fromUtf8(MANAGED_TEXT));
        else
            control->setToolTip(QString());
    }
    if (note) note->setVisible(managed);
}
