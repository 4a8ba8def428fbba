#include "ui/ticket/message_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/painted_colour.h"
#include "ui/ticket/message_link.h"

namespace {

QLabel* make_label(const std::string& text, int px, bool bold, const QString& color,
                   QWidget* parent) {
    return theme::make_label(QString::fromStdString(text), px, bold, color, parent);
}

}  // namespace

const theme::BannerSeverity& MessageBanner::style_for(const values::Json& severity) {
    const std::string key = values::to_lower(values::trim(values::as_text(severity)));
    if (key == "warning") return theme::BANNER_WARNING;
    if (key == "critical") return theme::BANNER_CRITICAL;
    return theme::BANNER_INFO;
}

std::string MessageBanner::title_of(const values::Json& message) {
    const values::Json& title = values::field(message, "title");
    return title.is_null() ? std::string("Information") : values::as_text(title);
}

std::string MessageBanner::content_of(const values::Json& message) {
    return values::as_text(values::field(message, "content"));
}

std::string MessageBanner::link_target_of(const values::Json& message) {
    return values::trim(values::first_text(message, {"link_url", "url"}));
}

std::string MessageBanner::link_caption_of(const values::Json& message) {
    const std::string caption = values::first_text(message, {"link_label", "url_label"});
    return caption.empty() ? std::string("Plus d'informations") : caption;
}

MessageBanner::MessageBanner(QWidget* parent, const values::Json& message)
    : QFrame(parent), style_(&style_for(values::field(message, "severity"))) {
    const QString accent = QLatin1String(style_->accent);
    setObjectName(QStringLiteral("messageBanner"));
    setStyleSheet(theme::card_style(QStringLiteral("QFrame#messageBanner"), 12));
    theme::outline_in_high_contrast(this);
    auto* outer = new QVBoxLayout(this);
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
    title_ = make_label(title_of(message), 13, true, accent, area);
    title_->setObjectName(QStringLiteral("bannerTitle"));
    title_->setWordWrap(true);
    header->addWidget(icon_, 0, Qt::AlignTop);
    header->addWidget(title_, 1);
    content->addLayout(header);

    content->addSpacing(6);
    content_ = make_label(content_of(message), 12, false, QLatin1String(theme::TEXT_BODY), area);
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

    const std::string target = link_target_of(message);
    if (!target.empty()) {
        content->addSpacing(6);
        link_ = new QPushButton(QString::fromStdString(link_caption_of(message)), area);
        link_->setObjectName(QStringLiteral("bannerLink"));
        link_->setFont(theme::font(11));
        link_->setFixedHeight(30);
        link_->setCursor(Qt::PointingHandCursor);
        link_->setStyleSheet(theme::bordered_button_style(QLatin1String(theme::CARD),
                                                          QLatin1String(theme::BACKGROUND), accent,
                                                          accent, 11, false, 8));
        connect(link_, &QPushButton::clicked, this, [target] { open_message_link(target); });
        content->addWidget(link_, 0, Qt::AlignLeft);
    }
}
