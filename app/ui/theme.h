#pragma once
// The one home of the look: palette, fonts and shared style sheets. Windows use these names,
// never colour literals of their own.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <vector>

class QFrame;
class QLabel;
class QWidget;

namespace theme {

// Palette (light appearance).
inline constexpr const char* BACKGROUND = "#f8fafc";
inline constexpr const char* CARD = "#ffffff";
inline constexpr const char* TEXT_MAIN = "#1f2937";
inline constexpr const char* TEXT_BODY = "#334155";
inline constexpr const char* TEXT_SECONDARY = "#64748b";  // also neutral buttons
inline constexpr const char* NEUTRAL_HOVER = "#475569";
inline constexpr const char* HINT = "#94a3b8";       // hints and borders
inline constexpr const char* SEPARATOR = "#e2e8f0";  // separators and tracks
inline constexpr const char* CARD_BORDER = "#dbe4ef";
inline constexpr const char* ACCENT = "#ea580c";
inline constexpr const char* ACCENT_HOVER = "#c2410c";
inline constexpr const char* ERROR = "#ef4444";
inline constexpr const char* ERROR_HOVER = "#dc2626";
inline constexpr const char* WARNING = "#f59e0b";
inline constexpr const char* INFO = "#3b82f6";  // information and links
inline constexpr const char* SUCCESS = "#16a34a";
inline constexpr const char* CONFIRM = "#2563eb";
inline constexpr const char* CONFIRM_HOVER = "#1d4ed8";
inline constexpr const char* BRAND_BLUE = "#1e3a5f";
// The mark around the control that has the keyboard focus: dark on the light backgrounds.
inline constexpr const char* FOCUS_RING = "#1f2937";
// Text shades that stay readable: each is its colour above darkened (mixed with black) just
// enough for a contrast of 4.5:1 on white, on the window background and on the soft fill it
// sits on. Borders, tracks and bars keep the lighter shades.
inline constexpr const char* HINT_TEXT = "#6a7483";     // placeholders, hint lines
inline constexpr const char* ERROR_TEXT = "#cd3a3a";    // errors; also a fill under white text
inline constexpr const char* WARNING_TEXT = "#a06707";  // warnings
inline constexpr const char* LINK_TEXT = "#326ed1";     // links and information accents
inline constexpr const char* SUCCESS_TEXT = "#12853d";  // "Demande envoyée"
inline constexpr const char* ACCENT_TEXT = "#c74b0a";   // orange text below 19 px bold
inline constexpr const char* ACCENT_FILL = "#cd4d0b";   // orange fill under white text
inline constexpr const char* CANCEL_FILL = "#6c7787";   // grey fill of "Annuler" under white
// Hovers of those darkened fills: each is its colour's hover darkened by the same step as the
// fill, so that a hovered button still turns darker.
inline constexpr const char* ERROR_FILL_HOVER = "#bd2121";   // #dc2626, as #ef4444 → #cd3a3a
inline constexpr const char* ACCENT_FILL_HOVER = "#aa390b";  // #c2410c, as #ea580c → #cd4d0b
inline constexpr const char* CANCEL_HOVER = "#495566";       // #64748b, as #94a3b8 → #6c7787

// Family list of the system UI font (platform/ui_font), with the colour emoji face named
// explicitly so pictograms are not drawn in monochrome.
QStringList font_families();
// Font of `pixel_size` pixels (sizes in the windows are given in pixels).
QFont font(int pixel_size, bool bold = false);
// CSS font-family value for style sheets.
QString css_font_family();
// Typographic points at 96 dpi, in pixels (4 px for 3 pt).
int pt(int points);
// A plain-text label in the theme font with a transparent background.
QLabel* make_label(const QString& text, int px, bool bold, const QString& colour,
                   QWidget* parent = nullptr);

// The focus mark: a 2 px rounded outline `inset` pixels inside the widget, painted over it.
void paint_focus_mark(QWidget* widget, int radius, const char* colour = FOCUS_RING, int inset = 1);
// The grey of placeholders for a line or text entry (its palette, which style sheets keep).
void set_placeholder_colour(QWidget* entry);
// A top-level window in the page background; `name` becomes its object name, so that the style
// sheet reaches the window and not its children.
void paint_page_background(QWidget* window, const QString& name);

// High contrast: while on, every widget drops its style sheet and its own colours as it is
// polished or restyled, so the windows draw in the system's palette and style.
void set_system_colours(bool on);
bool system_colours();

// Colours of what the program paints itself (pictograms, rings, tracks), which no style sheet
// or palette reaches: `own` in the program's look, the system palette's `role` in high contrast.
QColor painted_colour(const char* own, QPalette::ColorRole role);
// A card or banner keeps its outline in high contrast, where its style sheet is gone: a plain
// frame in the system's text colour. Nothing changes in the program's look.
void outline_in_high_contrast(QFrame* card);

// A text colour on a background, as some window draws it (sizes in pixels).
struct TextPair {
    const char* what;
    const char* text;
    const char* background;
    int px;
    bool bold;
};
// Every text/background pair of the light look.
const std::vector<TextPair>& drawn_text_pairs();

// Style sheet of a flat white card with a rounded 1 px border.
QString card_style(const QString& selector, int radius = 12, const char* border = CARD_BORDER);
// Style sheet of a flat button with a hover colour.
QString button_style(const QString& background, const QString& hover,
                     const QString& text = "#ffffff", int pixel_size = 13, bool bold = true,
                     int radius = 8);

// --- Ticket window, action buttons and distributor messages ---
inline constexpr const char* TEXT_DIALOG = "#374151";  // body text of the message dialog
inline constexpr const char* LINK_BORDER = "#bfdbfe";  // outline of the dialog's link button
inline constexpr const char* LINK_HOVER = "#f1f5f9";   // hover of the dialog's link button

// Banner look per severity (accent for icon, title, link; soft background; bare icon).
struct BannerSeverity {
    const char* accent;
    const char* background;
    const char* icon;
};
inline constexpr BannerSeverity BANNER_INFO{LINK_TEXT, "#eff6ff", "\u2139"};
inline constexpr BannerSeverity BANNER_WARNING{WARNING_TEXT, "#fffbeb", "\u26a0"};
inline constexpr BannerSeverity BANNER_CRITICAL{ERROR_TEXT, "#fef2f2", "\u26d4"};

// Message dialog look per severity (side bar, icon, title colour).
struct DialogSeverity {
    const char* side_bar;
    const char* icon;
    const char* title;
};
inline constexpr DialogSeverity DIALOG_INFO{"#3b82f6", "\u2139\ufe0f", "#1d4ed8"};
inline constexpr DialogSeverity DIALOG_WARNING{"#f59e0b", "\u26a0\ufe0f", "#92400e"};
inline constexpr DialogSeverity DIALOG_CRITICAL{"#ef4444", "\U0001f6a8", "#991b1b"};

// Font for pictograms meant in colour (emoji presentation): the colour emoji font first.
QFont emoji_font(int pixel_size);
// Font for symbols drawn in the text colour (⚠, ⛔, ℹ as plain glyphs): no colour emoji font, so
// the style's colour applies.
QFont symbol_font(int pixel_size, bool bold = false);
// "color: ...; background: transparent;" for labels that sit on coloured cards.
QString label_css(const QString& colour);
// Flat button with a 1 px border (an action button: its border is its hover colour).
QString bordered_button_style(const QString& background, const QString& hover,
                              const QString& border, const QString& text, int pixel_size, bool bold,
                              int radius);
// White single/multi-line entry with a 1 px border; `selector` names the widget class or id.
QString entry_style(const QString& selector, const QString& text_colour, int radius = 8);

// --- Sending and result overlays of the ticket window ---
inline constexpr const char* OVERLAY_SENDING_BORDER = "#c7d2fe";  // sending card border
inline constexpr const char* OVERLAY_SENDING_TITLE = "#9a3412";   // "Envoi de votre demande"
inline constexpr const char* OVERLAY_SUCCESS_BORDER = "#fed7aa";  // success card borders
inline constexpr const char* TEXT_STRONG = "#0f172a";             // ticket number
inline constexpr const char* TEXT_WARNING_DARK = "#b45309";       // capture not attached
inline constexpr const char* OVERLAY_RULE = "#cbd5e1";            // no-Internet card rule

// --- Oranges of the ticket window, status colours and other windows' own colours ---
inline constexpr const char* BRAND_ORANGE = ACCENT;             // sending title, spinner arc
inline constexpr const char* BRAND_ORANGE_SOFT = "#fb923c";     // spinner's second arc
inline constexpr const char* BRAND_ORANGE_TRACK = "#ffedd5";    // spinner's track
inline constexpr const char* HOTLINE_ORANGE = ACCENT;           // hotline number and pictogram
inline constexpr const char* CHECK_DEFAULT_FILL = "#ff9500";    // check animation: disc, no fill
inline constexpr const char* CHECK_DEFAULT_STROKE = "#ffffff";  // check animation: no stroke
inline constexpr const char* UPDATE_FAILED = "#dc2626";         // update status line: failure
inline constexpr const char* UPDATE_OK = "#0b835c";  // up to date, installing (#10b981 darkened)
inline constexpr const char* MIGRATION_SUCCESS = "#15803d";  // migration end screens
inline constexpr const char* MIGRATION_WARNING = "#b45309";  // migration end screens, failure
inline constexpr const char* MAKER_NAVY = "#0c2a57";         // maker's name, top of the intro's bar
inline constexpr const char* MAKER_BLUE = "#1d64ff";         // bottom of the intro's separator bar

// --- Settings window ---
inline constexpr const char* TAB_SELECTED = "#1e293b";  // selected tab title
inline constexpr const char* KEY_FIELD = "#f1f5f9";     // field behind the trigger key name
inline constexpr const char* KEY_TEXT = "#627188";      // key name on that field (#64748b darkened)
inline constexpr const char* RECORD_SUCCESS = UPDATE_OK;  // key saved, up to date
inline constexpr const char* BETA_NOTE = "#c2410c";       // beta update channel note

// --- Settings and first-launch windows, their widgets ---
inline constexpr const char* ON_ACCENT = "#ffffff";         // text, arrow, knob on coloured fills
inline constexpr const char* PICKER_HIGHLIGHT = "#fff7ed";  // hovered / selected picker entry
inline constexpr const char* WIZARD_RULE = "#cbd5e1";       // rule under the wizard's welcome
// Style of a scroll area over a tab: transparent, with a slim scroll bar.
QString scroll_area_css();

}  // namespace theme
