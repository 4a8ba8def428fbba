#include "ui/theme.h"

#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QStringList>
#include <QWidget>

#include <cmath>
#include <string>
#include <vector>

#include "platform/ui_font.h"

namespace theme {

namespace {

QStringList to_qt(const std::vector<std::string>& families) {
    QStringList out;
    for (const std::string& family : families) out << QString::fromStdString(family);
    return out;
}

}  // namespace

QStringList font_families() {
    return to_qt(platform::ui_font_families());
}

QFont font(int pixel_size, bool bold) {
    QFont f;
    f.setFamilies(font_families());
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    return f;
}

QString css_font_family() {
    QStringList quoted;
    for (const QString& family : font_families())
        quoted << QLatin1Char('"') + family + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

void paint_focus_mark(QWidget* widget, int radius, const char* color, int inset) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(QLatin1String(color)), 2));
    painter.setBrush(Qt::NoBrush);
    const QRectF ring =
        QRectF(widget->rect()).adjusted(inset + 1, inset + 1, -inset - 1, -inset - 1);
    painter.drawRoundedRect(ring, radius, radius);
}

void set_placeholder_color(QWidget* entry) {
    QPalette pal = entry->palette();
    pal.setColor(QPalette::PlaceholderText, QColor(QLatin1String(HINT_TEXT)));
    entry->setPalette(pal);
}

QString card_style(const QString& selector, int radius, const char* border) {
    return QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
        .arg(selector, QLatin1String(CARD), QLatin1String(border))
        .arg(radius);
}

QString button_style(const QString& background, const QString& hover, const QString& text,
                     int pixel_size, bool bold, int radius) {
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
               " font-family: %4; font-size: %5px; font-weight: %6; padding: 6px 12px; }"
               "QPushButton:hover { background: %7; }"
               "QPushButton:focus { border: 2px solid %9; padding: 4px 10px; }"
               "QPushButton:disabled { background: %8; color: #ffffff; }")
        .arg(background, text)
        .arg(radius)
        .arg(css_font_family())
        .arg(pixel_size)
        .arg(bold ? QStringLiteral("bold") : QStringLiteral("normal"), hover, QLatin1String(HINT),
             QLatin1String(FOCUS_RING));
}

QFont emoji_font(int pixel_size) {
    QFont f;
    f.setFamilies(to_qt(platform::emoji_font_families()));
    f.setPixelSize(pixel_size);
    return f;
}

QFont symbol_font(int pixel_size, bool bold) {
    QFont f;
    f.setFamilies(to_qt(platform::symbol_font_families()));
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    return f;
}

int pt(int points) {
    return static_cast<int>(std::lround(points * 4.0 / 3.0));
}

QLabel* make_label(const QString& text, int px, bool bold, const QString& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(px, bold));
    label->setStyleSheet(label_css(color));
    return label;
}

QString label_css(const QString& color) {
    return QStringLiteral("color: %1; background: transparent;").arg(color);
}

QString bordered_button_style(const QString& background, const QString& hover,
                              const QString& border, const QString& text, int pixel_size, bool bold,
                              int radius) {
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: 1px solid %3;"
               " border-radius: %4px; font-family: %5; font-size: %6px; font-weight: %7;"
               " padding: 0px 10px; }"
               "QPushButton:hover { background: %8; }"
               "QPushButton:focus { border: 2px solid %9; padding: 0px 9px; }"
               "QPushButton:disabled { color: rgba(255, 255, 255, 150); }")
        .arg(background, text, border)
        .arg(radius)
        .arg(css_font_family())
        .arg(pixel_size)
        .arg(bold ? QStringLiteral("bold") : QStringLiteral("normal"), hover,
             QLatin1String(FOCUS_RING));
}

QString entry_style(const QString& selector, const QString& text_color, int radius) {
    return QStringLiteral(
               "%1 { background: %2; color: %3; border: 1px solid %4; border-radius: %5px;"
               " padding: 4px 6px; }"
               "%1:focus { border: 2px solid %6; padding: 3px 5px; }")
        .arg(selector, QLatin1String(CARD), text_color, QLatin1String(HINT))
        .arg(radius)
        .arg(QLatin1String(FOCUS_RING));
}

QString scroll_area_css() {
    return QStringLiteral(
               "QScrollArea { background: transparent; }"
               "QScrollBar:vertical { background: transparent; width: 8px; margin: 0 0 0 2px; }"
               "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: "
               "24px; }"
               "QScrollBar::handle:vertical:hover { background: %2; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(QLatin1String(SEPARATOR), QLatin1String(HINT));
}

}  // namespace theme
