/*
 * Supplies the fonts, style sheet texts and small painting helpers that give widgets a common
 * look, and a mode that takes this look away again in favour of the system's colours. While the
 * mode is on, a filter on the application clears the style sheet and palette of widgets as they
 * are polished or restyled, so callers can go on styling them as usual. Code that paints by itself
 * is out of the filter's reach and has to ask system_colours() or painted_colour(). The state of
 * the mode is simply whether the filter object exists.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cmath>
#include <string>
#include <vector>

#include "core/qt_text.h"
#include "platform/ui_font.h"

namespace theme {

namespace {

QStringList to_qt(const std::vector<std::string>& families) {
    QStringList out;
    for (const std::string& family : families) out << to_qstring(family);
    return out;
}

}  // namespace

QStringList font_families() {
    return to_qt(platform::ui_font_families());
}

// The size is in pixels; sizes given in points go through pt() first.
QFont font(int pixel_size, bool bold) {
    QFont f;
    f.setFamilies(font_families());
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    return f;
}

// The same families as font(), in the same order, written for a style sheet. The quotes keep names
// with spaces whole: Segoe UI and Arial would give "Segoe UI", "Arial".
QString css_font_family() {
    QStringList quoted;
    for (const QString& family : font_families())
        quoted << QLatin1Char('"') + family + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

namespace {

// Takes the program's own look off each widget before it is shown or when it is restyled.
class SystemColours : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Polish comes before a widget is first shown, StyleChange after a new style sheet;
        // together they catch both early and late styling.
        if (event->type() != QEvent::Polish && event->type() != QEvent::StyleChange) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        // Clearing the style sheet sends another StyleChange through this same filter. busy_ lets
        // that nested event pass, which ends the recursion after one level.
        if (!widget || busy_) return false;
        busy_ = true;
        if (!widget->styleSheet().isEmpty()) widget->setStyleSheet(QString());
        // WA_SetPalette marks a palette set on the widget itself. A default-constructed QPalette
        // drops it, and the widget inherits its colours again.
        if (widget->testAttribute(Qt::WA_SetPalette)) widget->setPalette(QPalette());
        busy_ = false;
        // The event is only observed; returning true would keep it from the widget.
        return false;
    }

  private:
    bool busy_ = false;
};

// Owned by qApp. The QPointer turns null when the filter is deleted, by set_system_colours(false)
// or along with the application, so it can serve as the on/off state without a separate flag.
QPointer<SystemColours> g_system_colours;

}  // namespace

// Does nothing when the mode already has the wanted state or when there is no application object
// yet. Widgets that already exist are stripped at their next Polish or StyleChange event, not at
// once. Switching off stops further stripping but gives back no style sheet that was already
// cleared.
void set_system_colours(bool on) {
    if (on == !g_system_colours.isNull() || !qApp) return;
    if (on) {
        g_system_colours = new SystemColours(qApp);
        qApp->installEventFilter(g_system_colours);
    } else {
        // Deleting the filter also removes it from the application and sets g_system_colours to
        // null.
        delete g_system_colours.data();
    }
}

bool system_colours() {
    return !g_system_colours.isNull();
}

// A table for callers to go through; nothing is drawn here. Each row names a text and gives its
// colour, the colour behind it, its size and whether it is bold. The list is built at the first
// call and lives until the program ends, so the returned reference can be kept.
const std::vector<TextPair>& drawn_text_pairs() {
    static const std::vector<TextPair> PAIRS = {
        // Ticket window
        {"form titles", TEXT_MAIN, BACKGROUND, 13, true},
        {"description and first name", TEXT_MAIN, CARD, 14, false},
        {"placeholders", HINT_TEXT, CARD, 14, false},
        {"status line, no-button notice", ERROR_TEXT, BACKGROUND, 11, false},
        {"Annuler", ON_ACCENT, CANCEL_FILL, 12, false},
        {"default action button", ON_ACCENT, TEXT_SECONDARY, 14, true},
        // Overlays
        {"sending title", OVERLAY_SENDING_TITLE, CARD, 19, true},
        {"sending subtitle", TEXT_SECONDARY, CARD, 12, false},
        {"progress line", ACCENT_TEXT, CARD, 14, true},
        {"sending hint", HINT_TEXT, CARD, 11, false},
        {"success titles", SUCCESS_TEXT, CARD, 18, true},
        {"card lines", TEXT_MAIN, CARD, 13, false},
        {"degraded lines", TEXT_BODY, CARD, 13, false},
        {"ticket number", TEXT_STRONG, CARD, 13, true},
        {"team line", NEUTRAL_HOVER, CARD, 12, false},
        {"capture not attached", TEXT_WARNING_DARK, CARD, 11, false},
        {"OK", ON_ACCENT, CONFIRM, 12, true},
        {"Fermer", ON_ACCENT, TEXT_SECONDARY, 12, true},
        {"no-Internet title", ACCENT_TEXT, CARD, 18, true},
        {"hotline number", HOTLINE_ORANGE, BACKGROUND, 20, true},
        // Banner and message dialog
        {"banner info", BANNER_INFO.accent, BANNER_INFO.background, 12, true},
        {"banner warning", BANNER_WARNING.accent, BANNER_WARNING.background, 12, true},
        {"banner critical", BANNER_CRITICAL.accent, BANNER_CRITICAL.background, 12, true},
        {"banner text", TEXT_MAIN, BANNER_INFO.background, 12, false},
        {"dialog info title", DIALOG_INFO.title, BACKGROUND, 16, true},
        {"dialog warning title", DIALOG_WARNING.title, BACKGROUND, 16, true},
        {"dialog critical title", DIALOG_CRITICAL.title, BACKGROUND, 16, true},
        {"dialog text", TEXT_DIALOG, BACKGROUND, 12, false},
        {"dialog link", LINK_TEXT, BACKGROUND, 12, false},
        {"dialog Fermer", ON_ACCENT, ERROR_TEXT, 13, true},
        {"dialog continue", ON_ACCENT, ACCENT_FILL, 13, true},
        {"dialog OK, Annuler", ON_ACCENT, TEXT_SECONDARY, 13, false},
        // First-launch wizard (sizes in points there: 11 pt = 15 px)
        {"wizard title", TEXT_MAIN, BACKGROUND, 32, true},
        {"wizard 2", ACCENT, BACKGROUND, 32, true},
        {"wizard subtitle", TEXT_SECONDARY, BACKGROUND, 16, false},
        {"wizard status", HINT_TEXT, BACKGROUND, 15, false},
        {"wizard warning", WARNING_TEXT, BACKGROUND, 15, false},
        {"wizard error", ERROR_TEXT, BACKGROUND, 15, false},
        {"picker and entry", TEXT_MAIN, CARD, 19, false},
        {"picker hovered entry", TEXT_MAIN, PICKER_HIGHLIGHT, 19, false},
        {"Configurer", ON_ACCENT, ACCENT_FILL, 17, true},
        {"Ignorer", ON_ACCENT, TEXT_SECONDARY, 17, true},
        // Migration window
        {"migration text", TEXT_MAIN, BACKGROUND, 14, false},
        {"migration step", TEXT_SECONDARY, BACKGROUND, 12, false},
        {"migration success", MIGRATION_SUCCESS, BACKGROUND, 12, false},
        {"migration warning", MIGRATION_WARNING, BACKGROUND, 12, false},
        {"migration detail", HINT_TEXT, BACKGROUND, 11, false},
        {"maker name", MAKER_NAVY, BACKGROUND, 15, true},
        // Settings window
        {"selected tab", TAB_SELECTED, CARD, 13, true},
        {"other tab", TEXT_SECONDARY, CARD, 13, false},
        {"card captions", TEXT_MAIN, CARD, 11, true},
        {"trigger key", KEY_TEXT, KEY_FIELD, 18, true},
        {"settings buttons", ON_ACCENT, TEXT_SECONDARY, 11, false},
        {"waiting for a key", ON_ACCENT, ERROR_TEXT, 11, false},
        {"hints and update line", HINT_TEXT, CARD, 10, false},
        {"key saved, up to date", RECORD_SUCCESS, CARD, 10, false},
        {"update failed", UPDATE_FAILED, CARD, 10, false},
        {"identity captions", TEXT_SECONDARY, CARD, 10, false},
        {"version", NEUTRAL_HOVER, CARD, 11, true},
        {"beta note", BETA_NOTE, CARD, 10, false},
        {"Réinitialisation", HINT_TEXT, BACKGROUND, 10, false},
        {"about sentence", TEXT_BODY, BACKGROUND, 11, false},
        {"about heading", BRAND_BLUE, BACKGROUND, 12, true},
        {"distributor text", NEUTRAL_HOVER, BACKGROUND, 11, false},
        {"about footer", HINT_TEXT, BACKGROUND, 10, false},
    };
    return PAIRS;
}

// Draws on the widget directly, so it has to be called from the widget's paintEvent, with no other
// painter active on it.
void paint_focus_mark(QWidget* widget, int radius, const char* colour, int inset) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    // In high contrast: the colour of the widget's own text.
    painter.setPen(QPen(system_colours() ? widget->palette().color(widget->foregroundRole())
                                         : QColor(QLatin1String(colour)),
                        2));
    painter.setBrush(Qt::NoBrush);
    // A 2-pixel pen is centred on its path, so the path lies 1 pixel further in to keep the stroke
    // from being cut off. For a 100 x 40 widget and inset 0 it runs from (1, 1) to (99, 39), and
    // the stroke reaches exactly to the edge.
    const QRectF ring =
        QRectF(widget->rect()).adjusted(inset + 1, inset + 1, -inset - 1, -inset - 1);
    painter.drawRoundedRect(ring, radius, radius);
}

// Changes one role in a copy of the entry's palette, so its other colours stay. The system colour
// mode takes this palette away again.
void set_placeholder_colour(QWidget* entry) {
    QPalette pal = entry->palette();
    pal.setColor(QPalette::PlaceholderText, QColor(QLatin1String(HINT_TEXT)));
    entry->setPalette(pal);
}

// Gives a window the page colour by style sheet and by palette. It overwrites the object name,
// because the style sheet addresses the window by it: the name "page" gives "#page { background:
// ...; }". Without that selector the background would pass on to the child widgets as well.
void paint_page_background(QWidget* window, const QString& name) {
    window->setObjectName(name);
    window->setStyleSheet(
        QStringLiteral("#%1 { background: %2; }").arg(name, QLatin1String(BACKGROUND)));
    // The fill uses the palette's Window role, set just below, and does not depend on the style
    // sheet being drawn.
    window->setAutoFillBackground(true);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, QColor(QLatin1String(BACKGROUND)));
    window->setPalette(pal);
}

// The selector limits the border to the card itself; a bare rule would also put one around the
// widgets inside it.
QString card_style(const QString& selector, int radius, const char* border) {
    return QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
        .arg(selector, QLatin1String(CARD), QLatin1String(border))
        .arg(radius);
}

// The focus border grows inwards: 2 pixels of border plus 4 and 10 of padding equal the normal
// padding of 6 and 12 without a border, so the text does not move when the button gets the focus.
QString button_style(const QString& background, const QString& hover, const QString& text,
                     int pixel_size, bool bold, int radius) {
    // Each arg() call fills the lowest placeholders still open, so the calls must follow the
    // numbering: %1 and %2, then radius %3, family %4, size %5, and %6 to %9 in the last call.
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

// Takes its own list of families from the platform, as the text fonts of font() need not contain
// emoji.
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

// Converts at 96 pixels per inch, where a point is 4/3 of a pixel, and rounds to the nearest: 11
// gives 14.67 and so 15, 13 gives 17.33 and so 17. The factor 4.0 matters, since whole-number
// division would turn 11 into 14.
int pt(int points) {
    return static_cast<int>(std::lround(points * 4.0 / 3.0));
}

QLabel* make_label(const QString& text, int px, bool bold, const QString& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text shows characters such as < and & as they are; by default QLabel would guess
    // whether a text is rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(px, bold));
    label->setStyleSheet(label_css(colour));
    return label;
}

// The transparent background lets the card or page behind the label show through.
QString label_css(const QString& colour) {
    return QStringLiteral("color: %1; background: transparent;").arg(colour);
}

// Like button_style, but with a border at rest: 1 + 10 pixels at each side become 2 + 9 with the
// focus, so the width stays at 11. When disabled, only the text changes, to white at 150 of 255
// opacity; background and border stay.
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

// Border and padding again add up to the same in both states: 1 + 4 and 2 + 3 vertically, 1 + 6
// and 2 + 5 horizontally. The selector fills both places of %1, so it must be a single one: "A, B"
// would become "A, B:focus" and give A the focus look all the time.
QString entry_style(const QString& selector, const QString& text_colour, int radius) {
    return QStringLiteral(
               "%1 { background: %2; color: %3; border: 1px solid %4; border-radius: %5px;"
               " padding: 4px 6px; }"
               "%1:focus { border: 2px solid %6; padding: 3px 5px; }")
        .arg(selector, QLatin1String(CARD), text_colour, QLatin1String(HINT))
        .arg(radius)
        .arg(QLatin1String(FOCUS_RING));
}

// Line buttons of height 0 remove the arrows, and min-height keeps the handle big enough to grab
// when the content is long.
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

// For code that paints by itself: own is the program's colour, role names the one that stands in
// for it in the system colour mode. That one comes from the application's palette, not from a
// widget's.
QColor painted_colour(const char* own, QPalette::ColorRole role) {
    return system_colours() ? QGuiApplication::palette().color(role) : QColor(QLatin1String(own));
}

// In the system colour mode a card loses the border its style sheet drew, so the frame draws one
// instead. Without the mode, or with a null card, nothing happens. The mode is read at the time of
// the call, so it has to be set before the cards are made.
void outline_in_high_contrast(QFrame* card) {
    if (!system_colours() || !card) return;
    card->setFrameShape(QFrame::Box);
    card->setFrameShadow(QFrame::Plain);
    card->setLineWidth(2);
}

}  // namespace theme

#include "theme.moc"
