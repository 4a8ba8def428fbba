#include "ui/ticket/button_renderer.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>

#include "core/config_manager.h"
#include "service/http.h"
#include "capture/lanczos.h"
#include "platform/paths.h"
#include "service/image_fetch.h"

namespace {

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

// Names Windows reserves for devices, whatever the extension ("nul.png" is the device too).
bool is_device_name(const std::string& name) {
    std::string stem = values::to_upper(name.substr(0, name.find('.')));
    while (!stem.empty() && (stem.back() == ' ')) stem.pop_back();
    static const std::array<const char*, 6> fixed = {"CON", "PRN",    "AUX",
                                                     "NUL", "CONIN$", "CONOUT$"};
    for (const char* f : fixed)
        if (stem == f) return true;
    if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0))
        return stem[3] >= '0' && stem[3] <= '9';
    return false;
}

}  // namespace

const std::map<std::string, std::string>& ButtonRenderer::FA_FALLBACK() {
    static const std::map<std::string, std::string> table = {
        {"fa-laptop", "\U0001f4bb"},  {"fa-wrench", "\U0001f527"},  {"fa-question", "\u2753"},
        {"fa-exclamation", "\u26a0"}, {"fa-bug", "\U0001f41b"},     {"fa-phone", "\U0001f4de"},
        {"fa-envelope", "\u2709"},    {"fa-desktop", "\U0001f5a5"}, {"fa-server", "\U0001f5c4"},
        {"fa-tools", "\U0001f6e0"},
    };
    return table;
}

ButtonRenderer::ButtonRenderer(std::shared_ptr<ConfigManager> config, double download_timeout_s)
    : config_(std::move(config)), timeout_s_(download_timeout_s) {}

std::pair<int, int> ButtonRenderer::_grid_cell(int index, int count, int columns,
                                               bool odd_last_right) {
    if (columns < 1) columns = 1;
    int row = index / columns;
    int column = index % columns;
    if (odd_last_right && count % 2 == 1 && index == count - 1) column = columns - 1;
    return {row, column};
}

std::string ButtonRenderer::_label(const values::Json& button) {
    std::string label = values::first_text(button, {"label", "name"});
    return label.empty() ? std::string("Action") : label;
}

std::string ButtonRenderer::_caption(const values::Json& button) {
    const std::string icon = _icon_text(button);
    return icon.empty() ? _label(button) : icon + "  " + _label(button);
}

std::string ButtonRenderer::_color(const values::Json& button) {
    const values::Json& color = values::field(button, "color");
    if (color.is_null()) return DEFAULT_COLOR;
    return values::as_text(color);
}

std::string ButtonRenderer::_safe_hover(const values::Json& color) {
    if (!color.is_string()) return HOVER_FALLBACK;
    // Read by characters, not bytes, so a non-ASCII first character shifts nothing.
    const std::u32string text = QString::fromStdString(color.get<std::string>()).toStdU32String();
    if (text.size() < 7) return HOVER_FALLBACK;
    std::string out = "#";
    for (int i = 0; i < 3; ++i) {
        const int value = hex_pair(text[1 + 2 * i], text[2 + 2 * i]);
        if (value < 0) return HOVER_FALLBACK;
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", std::max(0, value - 30));
        out += buf;
    }
    return out;
}

std::string ButtonRenderer::_icon_text(const values::Json& button) {
    const std::string type = values::to_lower(values::as_text(values::field(button, "icon_type")));
    if (type != "fontawesome") return {};
    const std::string name = values::to_lower(values::as_text(values::field(button, "icon_value")));
    const auto& table = FA_FALLBACK();
    auto it = table.find(name);
    return it == table.end() ? std::string(DEFAULT_ICON) : it->second;
}

std::optional<std::string> ButtonRenderer::_cache_file_name(const std::string& url) {
    std::string path = url.substr(0, url.find('?'));
    // The name comes from outside: only its last part, never a folder of either kind.
    const auto cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.empty()) return std::string("icon.png");
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || std::string_view("<>:\"|*").find(c) != std::string::npos)
            c = '_';
    }
    // Windows drops trailing dots and spaces, so "a.png." would be "a.png" there.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (name.empty() || name.size() > 200 || is_device_name(name)) return std::nullopt;
    return name;
}

std::optional<std::filesystem::path> ButtonRenderer::_download_if_needed(const std::string& url) {
    if (url.empty() || !config_) return std::nullopt;
    const auto name = _cache_file_name(url);
    if (!name) return std::nullopt;
    const std::filesystem::path target =
        config_->icon_cache_dir() / platform::path_from_utf8(*name);
    if (!image_fetch::fetch_to_file(url, target, timeout_s_)) return std::nullopt;
    return target;
}

QImage ButtonRenderer::_image_for_button(const values::Json& button) {
    const std::string type = values::to_lower(values::as_text(values::field(button, "icon_type")));
    if (type != "image") return {};
    const std::string url = values::trim(values::as_text(values::field(button, "icon_value")));
    const auto file = _download_if_needed(url);
    if (!file) return {};
    QImage image(QString::fromStdString(platform::path_to_utf8(*file)));
    if (image.isNull()) return {};
    if (!image.hasAlphaChannel()) image = image.convertToFormat(QImage::Format_ARGB32);
    image = lanczos_resize(image, IMAGE_SIZE, IMAGE_SIZE);
    if (image.isNull()) return {};
    images_.push_back(image);
    return image;
}
