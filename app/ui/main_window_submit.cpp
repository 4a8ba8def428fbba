// Submission of the ticket form and the overlays that cover it while and after it is sent.
#include <QFrame>
#include <QString>

#include "ui/main_window.h"

void MainWindow::_submit(const values::Json& /*button*/) {
    set_status(QStringLiteral("Envoi…"), QLatin1String(theme::TEXT_SECONDARY));
}

void MainWindow::_hide_overlay() {
    if (overlay_container()) overlay_container()->hide();
}

void MainWindow::_stop_success_countdown() {}
