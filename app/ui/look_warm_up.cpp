/*
 * Builds a throwaway page from the same theme functions and button renderer that real windows use,
 * then paints it into an image to fill the font, style and pictogram caches. The configured
 * buttons pass through a filter first, so that none needs an image loaded. The page owns its
 * widgets and lives on the stack, so everything built here is gone on return.
 */
#include "ui/look_warm_up.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "ui/theme.h"
#include "ui/ticket/button_renderer.h"
#include "ui/ticket/ticket_window.h"

namespace look_warm_up {

namespace {

// The letters the windows draw most, so that their glyphs are drawn once already.
const char* const SAMPLE =
    "Description du problème * Demande faite par : Votre prénom Annuler Capture jointe à la "
    "demande Vérifier ou masquer avant l’envoi… ABCDEFGHIJKLMNOPQRSTUVWXYZ "
    "abcdefghijklmnopqrstuvwxyz 0123456789 éèêëàâçùûôîï'’«»:;,.!?()-";

// The buttons as they would show, their pictograms included; an image of its own would be read
// from the cache or the network, which is no part of this.
std::vector<records::ActionButton> drawn_alike(std::vector<records::ActionButton> buttons) {
    // The list is a by-value copy, so clearing the type here leaves the caller's configuration as
    // it was.
    for (records::ActionButton& b : buttons)
        if (b.icon_type == "image") b.icon_type.clear();
    // Buttons beyond the ticket window's limit are dropped, since resize would otherwise also
    // lengthen a shorter list.
    if (buttons.size() > static_cast<std::size_t>(TicketWindow::MAX_BUTTONS))
        buttons.resize(static_cast<std::size_t>(TicketWindow::MAX_BUTTONS));
    return buttons;
}

}  // namespace

void run(const std::vector<records::ActionButton>& buttons) {
    QWidget page;
    page.setAttribute(Qt::WA_DontShowOnScreen);
    theme::paint_page_background(&page, QStringLiteral("ticketWindow"));
    auto* layout = new QVBoxLayout(&page);
    const QString sample = QString::fromUtf8(SAMPLE);
    // Four sizes in two weights make eight labels, each with the whole sample, because glyphs are
    // cached per font.
    for (int px : {11, 12, 13, 14})
        for (bool bold : {false, true})
            layout->addWidget(theme::make_label(sample, px, bold, theme::TEXT_MAIN, &page));

    auto* description = new QPlainTextEdit(&page);
    // The object name must match the "#description" selector below, or the style would not apply
    // to this entry.
    description->setObjectName(QStringLiteral("description"));
    description->setFont(theme::font(14));
    description->setPlaceholderText(QString::fromUtf8(TicketWindow::PLACEHOLDER));
    description->setStyleSheet(theme::entry_style(QStringLiteral("QPlainTextEdit#description"),
                                                  QLatin1String(theme::TEXT_MAIN)));
    theme::set_placeholder_colour(description);
    layout->addWidget(description);
    auto* first_name = new QLineEdit(&page);
    first_name->setObjectName(QStringLiteral("firstName"));
    first_name->setFont(theme::font(14));
    first_name->setPlaceholderText(QStringLiteral("Votre prénom"));
    first_name->setStyleSheet(
        theme::entry_style(QStringLiteral("QLineEdit#firstName"), QLatin1String(theme::TEXT_MAIN)));
    theme::set_placeholder_colour(first_name);
    layout->addWidget(first_name);

    auto* container = new QWidget(&page);
    ButtonRenderer renderer(nullptr);
    renderer.render_buttons(container, drawn_alike(buttons), false, 2, true);
    layout->addWidget(container);
    auto* cancel = new QPushButton(QStringLiteral("Annuler"), &page);
    cancel->setFont(theme::font(12));
    cancel->setStyleSheet(theme::button_style(QLatin1String(theme::CANCEL_FILL),
                                              QLatin1String(theme::TEXT_SECONDARY),
                                              QLatin1String(theme::ON_ACCENT), 12, false, 8));
    layout->addWidget(cancel);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    // Takes the larger value in each direction: a hint of 700 by 500 gives 700 by 600.
    page.resize(page.sizeHint().expandedTo(QSize(620, 600)));
    // The image is sized in device pixels: at a ratio of 1.5, a 620 by 600 page needs 930 by 900.
    // Glyphs are then drawn at the screen's scale, not at one the windows would not use.
    QImage canvas(page.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialised pixels, so it is cleared before painting.
    canvas.fill(Qt::transparent);
    // Rendering works on a page that was never shown, and it is this painting that makes Qt draw
    // the glyphs.
    page.render(&canvas);
}

}  // namespace look_warm_up
