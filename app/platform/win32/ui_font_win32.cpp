/*
 * Names the fonts to use on Windows, as family lists and as file paths, each in order of
 * preference.
 */
#include "platform/ui_font.h"

#include "platform/paths.h"

namespace platform {

std::vector<std::string> ui_font_families() {
    return {"Segoe UI", "Segoe UI Emoji"};
}

std::vector<std::string> emoji_font_families() {
    return {"Segoe UI Emoji", "Segoe UI"};
}

std::vector<std::string> symbol_font_families() {
    return {"Segoe UI Symbol", "Segoe UI"};
}

std::vector<std::filesystem::path> ui_font_candidates() {
    // The fallback covers an environment without WINDIR. Nothing here checks that the files exist.
    const std::string windir = env("WINDIR").value_or("C:\\Windows");
    const std::filesystem::path fonts = path_from_utf8(windir) / "Fonts";
    return {fonts / "segoeuib.ttf", fonts / "segoeui.ttf", fonts / "arialbd.ttf",
            fonts / "arial.ttf"};
}

}  // namespace platform
