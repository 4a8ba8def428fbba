/*
 * Turns action records into styled buttons laid out in a container, and reports a click by
 * emitting clicked with the record behind the button. render_buttons drives the work: for each
 * record it builds a button with its label and pictogram, starts the loading of a picture if the
 * record asks for one, connects the click and places the button. The static helpers derive label,
 * colours, pictogram, grid cell and cache file name from their arguments alone. Picture loading
 * sits in free functions that take the configuration and timeout as arguments, so a worker can run
 * them without touching the renderer.
 */
#include "ui/ticket/button_renderer.h"

#include <QColor>
#include <QCryptographicHash>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>

#include "capture/lanczos.h"
#include "core/config_manager.h"
#include "core/qt_text.h"
#include "core/web_url.h"
#include "platform/paths.h"
#include "service/http.h"
#include "service/image_fetch.h"
#include "ui/run_then.h"
#include "ui/theme.h"
#include "ui/ticket/action_button.h"

namespace {

// Value of two hex digits, or -1 if either is not one: "ea" gives 14 * 16 + 10 = 234.
int hex_pair(char32_t hi, char32_t lo) {
    auto digit = [](char32_t c) -> int {
        if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
        if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
        if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
        return -1;
    };
    const int h = digit(hi), l = digit(lo);
    return (h < 0 || l < 0) ? -1 : h * 16 + l;
}

// --- widgets ---

constexpr int GRID_PADDING = 6;  // around every button of the grid
constexpr int STACK_GAP = 8;

// An unreadable colour would void the whole style sheet; it keeps the default colour instead.
QString usable_colour(const std::string& colour) {
    const QString text = to_qstring(colour);
    return QColor::isValidColorName(text) ? text : QLatin1String(ButtonRenderer::DEFAULT_COLOUR);
}

// Label and pictogram go in separately, so that ActionButton can shorten the label to the room
// left without cutting the pictogram.
QPushButton* make_button(QWidget* container, const records::ActionButton& record,
                         const QImage& image) {
    auto* button =
        new ActionButton(to_qstring(ButtonRenderer::label(record)),
                         to_qstring(ButtonRenderer::icon_text(record)), image, container);
    const std::string colour = ButtonRenderer::colour(record);
    const QString hover = to_qstring(ButtonRenderer::safe_hover(colour));
    button->setObjectName(QStringLiteral("actionButton"));
    // The hover colour serves as the border too. It skips usable_colour because safe_hover returns
    // either six digits it has formatted itself or the fixed fallback.
    button->setStyleSheet(theme::bordered_button_style(
        usable_colour(colour), hover, hover, QLatin1String(theme::ON_ACCENT), 14, true, 10));
    button->setFont(theme::font(14, true));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// --- images (any thread) ---

std::optional<std::filesystem::path> cached_download(const ConfigManager* config, double timeout_s,
                                                     const std::string& url) {
    // A blank address or a missing configuration ends here, before a cache path is built.
    if (json_fields::trim(url).empty() || !config) return std::nullopt;
    const std::filesystem::path target =
        config->icon_cache_dir() / ButtonRenderer::cache_file_name(url);
    if (!image_fetch::fetch_to_file(url, target, timeout_s)) return std::nullopt;
    return target;
}

// Every failure, from a wrong icon type to a file that does not decode, comes back as a null
// image, which callers take as "keep the button as it is".
QImage button_image(const ConfigManager* config, double timeout_s,
                    const records::ActionButton& button) {
    if (button.icon_type != "image") return {};
    // Only a web address is fetched: a number or a bare word would reach a made-up host.
    if (!web_url::is_web_url(button.image_url)) return {};
    const auto file = cached_download(config, timeout_s, button.image_url);
    if (!file) return {};
    QImage image = image_fetch::decode_file(*file);
    if (image.isNull()) return {};
    if (!image.hasAlphaChannel()) image = image.convertToFormat(QImage::Format_ARGB32);
    // Asks for a square whatever the proportions of the source picture.
    return lanczos_resize(image, ButtonRenderer::IMAGE_SIZE, ButtonRenderer::IMAGE_SIZE);
}

}  // namespace

const std::map<std::string, std::string>& ButtonRenderer::fa_fallback() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const std::map<std::string, std::string> TABLE = {
        {"fa-laptop", "\U0001f4bb"},  {"fa-wrench", "\U0001f527"},  {"fa-question", "\u2753"},
        {"fa-exclamation", "\u26a0"}, {"fa-bug", "\U0001f41b"},     {"fa-phone", "\U0001f4de"},
        {"fa-envelope", "\u2709"},    {"fa-desktop", "\U0001f5a5"}, {"fa-server", "\U0001f5c4"},
        {"fa-tools", "\U0001f6e0"},
    };
    return TABLE;
}

ButtonRenderer::ButtonRenderer(std::shared_ptr<ConfigManager> config, double download_timeout_s,
                               QObject* parent)
    : QObject(parent), config_(std::move(config)), timeout_s_(download_timeout_s) {}

// Cells fill row by row. With odd_last_right, the last button of an odd count moves to the last
// column of its row: index 4 of 5 in 2 columns goes from (2, 0) to (2, 1). The test is on the
// count being odd, not on the row being incomplete, so 4 buttons in 3 columns leave the last one
// at (1, 0).
std::pair<int, int> ButtonRenderer::grid_cell(int index, int count, int columns,
                                              bool odd_last_right) {
    // Keeps the division and the remainder below from dividing by zero.
    if (columns < 1) columns = 1;
    int row = index / columns;
    int column = index % columns;
    if (odd_last_right && count % 2 == 1 && index == count - 1) column = columns - 1;
    return {row, column};
}

std::string ButtonRenderer::label(const records::ActionButton& button) {
    return button.label.empty() ? std::string("Action") : button.label;
}

std::string ButtonRenderer::caption(const records::ActionButton& button) {
    const std::string icon = icon_text(button);
    return icon.empty() ? label(button) : icon + "  " + label(button);
}

// The default replaces only an absent colour. One that is present but unreadable passes through,
// and usable_colour catches it when the style is built.
std::string ButtonRenderer::colour(const records::ActionButton& button) {
    return button.colour.value_or(DEFAULT_COLOUR);
}

// Darkens each channel by 30, stopping at 0: "#ea580c" is 234, 88, 12, which become 204, 58, 0, so
// the result is "#cc3a00".
std::string ButtonRenderer::safe_hover(const std::string& colour) {
    // Read by characters, not bytes, so a non-ASCII first character shifts nothing.
    const std::u32string text = to_qstring(colour).toStdU32String();
    // Seven characters are needed for the reads up to index 6. A short form such as "#abc" or a
    // colour name therefore gets the fallback, and characters past the seventh are ignored.
    if (text.size() < 7) return HOVER_FALLBACK;
    std::string out = "#";
    for (int i = 0; i < 3; ++i) {
        const int value = hex_pair(text[1 + 2 * i], text[2 + 2 * i]);
        if (value < 0) return HOVER_FALLBACK;
        // Two digits and the terminating null; the value is at most 255 - 30 = 225, so it always
        // fits.
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", std::max(0, value - 30));
        out += buf;
    }
    return out;
}

// Empty for other icon types, which means no pictogram; a name the table lacks gets the default
// icon instead.
std::string ButtonRenderer::icon_text(const records::ActionButton& button) {
    if (button.icon_type != "fontawesome") return {};
    const auto& table = fa_fallback();
    auto it = table.find(button.icon_name);
    return it == table.end() ? std::string(DEFAULT_ICON) : it->second;
}

std::string ButtonRenderer::cache_file_name(const std::string& url) {
    // The whole address, hashed: two icons that share a file name on different hosts or
    // folders stay apart, and nothing of the outside text reaches the file system.
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromStdString(json_fields::trim(url)), QCryptographicHash::Sha256);
    return digest.toHex().toStdString() + ".img";
}

std::optional<std::filesystem::path> ButtonRenderer::download_if_needed(const std::string& url) {
    return cached_download(config_.get(), timeout_s_, url);
}

// Also keeps each loaded image in images_. The worker of show_icon_when_ready calls button_image
// directly and so leaves that list alone.
QImage ButtonRenderer::image_for_button(const records::ActionButton& button) {
    QImage image = button_image(config_.get(), timeout_s_, button);
    if (!image.isNull()) images_.push_back(image);
    return image;
}

void ButtonRenderer::show_icon_when_ready(QPushButton* button,
                                          const records::ActionButton& record) const {
    if (record.icon_type != "image") return;
    // Read from the cache or downloaded on a worker: the window shows at once, the icon
    // joins its button when it is there.
    auto* target = qobject_cast<ActionButton*>(button);
    if (!target) return;
    // The job captures the record, the timeout and the shared pointer by value, not `this`: the
    // configuration stays alive until the job is done, even if the renderer goes first.
    gui_thread::run_then(
        "ButtonIcon", target,
        [record, config = config_, timeout = timeout_s_] {
            return button_image(config.get(), timeout, record);
        },
        [](ActionButton& action_button, const QImage& image) {
            if (!image.isNull()) action_button.set_image(image);
        });
}

std::vector<QPushButton*> ButtonRenderer::render_buttons(
    QWidget* container, const std::vector<records::ActionButton>& buttons, bool vertical,
    int columns, bool odd_last_right) {
    std::vector<QPushButton*> created;
    if (!container) return created;
    const int count = static_cast<int>(buttons.size());

    QGridLayout* grid = nullptr;
    QBoxLayout* box = nullptr;
    // `vertical` counts only when there is no grid, that is for one column or fewer.
    if (columns > 1) {
        grid = new QGridLayout(container);
        grid->setContentsMargins(GRID_PADDING, GRID_PADDING, GRID_PADDING, GRID_PADDING);
        grid->setSpacing(2 * GRID_PADDING);
        for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
    } else {
        box = vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(container))
                       : static_cast<QBoxLayout*>(new QHBoxLayout(container));
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(STACK_GAP);
    }

    for (int i = 0; i < count; ++i) {
        const records::ActionButton& record = buttons[static_cast<std::size_t>(i)];
        QPushButton* button = make_button(container, record, QImage());
        show_icon_when_ready(button, record);
        // The lambda copies the record, because the caller's vector may be gone by the time of the
        // click. With `this` as context, the connection ends with the renderer.
        connect(button, &QPushButton::clicked, this, [this, record] { Q_EMIT clicked(record); });
        if (grid) {
            const auto [row, column] = grid_cell(i, count, columns, odd_last_right);
            grid->addWidget(button, row, column);
        } else {
            box->addWidget(button, vertical ? 0 : 1);
        }
        // Listed in the order of the records. The container is the buttons' parent and deletes
        // them, so the returned pointers must not outlive it.
        created.push_back(button);
    }
    return created;
}
