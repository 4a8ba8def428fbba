#pragma once
// The one home of the look: palette, fonts and shared style sheets. Windows use these names,
// never colour literals of their own.
#include <QColor>
#include <QFont>
#include <QString>

namespace theme {

// Palette (light appearance).
inline constexpr const char* BACKGROUND = "#f8fafc";
inline constexpr const char* CARD = "#ffffff";
inline constexpr const char* TEXT_MAIN = "#1f2937";
inline constexpr const char* TEXT_BODY = "#334155";
inline constexpr const char* TEXT_SECONDARY = "#64748b";  // also neutral buttons
inline constexpr const char* NEUTRAL_HOVER = "#475569";
inline constexpr const char* HINT = "#94a3b8";            // hints and borders
inline constexpr const char* SEPARATOR = "#e2e8f0";       // separators and tracks
inline constexpr const char* CARD_BORDER = "#dbe4ef";
inline constexpr const char* ACCENT = "#ea580c";
inline constexpr const char* ACCENT_HOVER = "#c2410c";
inline constexpr const char* ERROR = "#ef4444";
inline constexpr const char* ERROR_HOVER = "#dc2626";
inline constexpr const char* WARNING = "#f59e0b";
inline constexpr const char* INFO = "#3b82f6";            // information and links
inline constexpr const char* SUCCESS = "#16a34a";
inline constexpr const char* CONFIRM = "#2563eb";
inline constexpr const char* CONFIRM_HOVER = "#1d4ed8";
inline constexpr const char* BRAND_BLUE = "#1e3a5f";

// Family list: Segoe UI on Windows; a close sans-serif elsewhere, with colour emoji named
// explicitly so pictograms are not drawn in monochrome.
QStringList font_families();
// Font of `pixel_size` pixels (sizes in the windows are given in pixels).
QFont font(int pixel_size, bool bold = false);
// CSS font-family value for style sheets.
QString css_font_family();

// Style sheet of a flat white card with a rounded 1 px border.
QString card_style(const QString& selector, int radius = 12, const char* border = CARD_BORDER);
// Style sheet of a flat button with a hover colour.
QString button_style(const QString& background, const QString& hover, const QString& text = "#ffffff",
                     int pixel_size = 13, bool bold = true, int radius = 8);

}  // namespace theme
