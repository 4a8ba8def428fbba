/*
 * Builds an inline banner from one distributor message, entirely in the constructor. The severity
 * picks a style from the theme, which supplies the icon, the accent colour and the background of
 * the inner area. Title and text are stacked in that area, followed by a button when the message
 * has a link; clicking it hands the address to open_message_link(). The widgets belong to the
 * banner through Qt's parent chain, and nothing is updated after construction.
 */
#include "ui/ticket/message_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/qt_text.h"
#include "ui/theme.h"
#include "ui/ticket/message_link.h"

namespace {

QLabel* make_label(const std::string& text, int px, bool bold, const QString& colour,
                   QWidget* parent) {
    return theme::make_label(to_qstring(text), px, bold, colour, parent);
}

}  // namespace

// Info, and a value outside the enumeration, end at the information style. The banner keeps the
// address of the result, so this has to return long-lived objects, not temporaries.
const theme::BannerSeverity& MessageBanner::style_for(records::Severity severity) {
    switch (severity) {
        case records::Severity::Warning:
            return theme::BANNER_WARNING;
        case records::Severity::Critical:
            return theme::BANNER_CRITICAL;
        case records::Severity::Info:
            break;
    }
    return theme::BANNER_INFO;
}

MessageBanner::MessageBanner(const records::DistributorMessage& message, QWidget* parent)
    : QFrame(parent), style_(&style_for(message.severity)) {
    const QString accent = QLatin1String(style_->accent);
    // The name must match the selector in the style below, which limits the card's look to this
    // frame and keeps it off the child widgets.
    setObjectName(QStringLiteral("messageBanner"));
    setStyleSheet(theme::card_style(QStringLiteral("QFrame#messageBanner"), 12));
    theme::outline_in_high_contrast(this);
    auto* outer = new QVBoxLayout(this);
    // One pixel of the card stays visible around the coloured area.
    outer->setContentsMargins(1, 1, 1, 1);

    auto* area = new QFrame(this);
    area->setObjectName(QStringLiteral("bannerArea"));
    area->setStyleSheet(QStringLiteral("QFrame#bannerArea { background: %1; border: none;"
                                       " border-radius: 12px; }")
                            .arg(QLatin1String(style_->background)));
    outer->addWidget(area);
    auto* content = new QVBoxLayout(area);
    content->setContentsMargins(12, 10, 12, 10);
    content->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    icon_ = make_label(style_->icon, 16, true, accent, area);
    icon_->setObjectName(QStringLiteral("bannerIcon"));
    // A plain glyph, so that it takes the accent colour like the title.
    icon_->setFont(theme::symbol_font(16, true));
    icon_->setAlignment(Qt::AlignCenter);
    title_ = make_label(message.title, 13, true, accent, area);
    title_->setObjectName(QStringLiteral("bannerTitle"));
    title_->setWordWrap(true);
    // Aligned to the top, so the icon stays beside the first line when a long title wraps.
    header->addWidget(icon_, 0, Qt::AlignTop);
    header->addWidget(title_, 1);
    content->addLayout(header);

    content->addSpacing(6);
    content_ = make_label(message.content, 12, false, QLatin1String(theme::TEXT_BODY), area);
    content_->setObjectName(QStringLiteral("bannerContent"));
    content_->setWordWrap(true);
    content_->setMaximumWidth(WRAP_WIDTH);
    content_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // In a row, so the height the layout reserves is the one for the width the text gets (at
    // most the wrap width), not for the whole banner's width.
    auto* text_row = new QHBoxLayout();
    text_row->setContentsMargins(0, 0, 0, 0);
    text_row->addWidget(content_, 1);
    text_row->addStretch(0);
    content->addLayout(text_row);

    const std::string target = message.link_url;
    // Without an address there is no button and link_ stays null.
    if (!target.empty()) {
        content->addSpacing(6);
        link_ = new QPushButton(to_qstring(message.link_label), area);
        link_->setObjectName(QStringLiteral("bannerLink"));
        link_->setFont(theme::font(11));
        link_->setFixedHeight(30);
        link_->setCursor(Qt::PointingHandCursor);
        link_->setStyleSheet(theme::bordered_button_style(QLatin1String(theme::CARD),
                                                          QLatin1String(theme::BACKGROUND), accent,
                                                          accent, 11, false, 8));
        // The address is captured by value: `message` is the caller's object and may be gone when
        // the click comes.
        connect(link_, &QPushButton::clicked, this, [target] { open_message_link(target); });
        content->addWidget(link_, 0, Qt::AlignLeft);
    }
}
