/*
 * Builds the line as a plain frame whose stylesheet replaces any native border.
 */
#include "ui/widgets/rule.h"

#include <QFrame>

QFrame* make_rule(const char* colour, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(QLatin1String(colour)));
    return line;
}
