#include "platform/ui_font.h"

namespace platform {

// Close sans-serif faces that the dependency script installs.
std::vector<std::string> ui_font_families() {
    return {"Noto Sans", "Noto Color Emoji", "DejaVu Sans"};
}

std::vector<std::string> emoji_font_families() {
    return {"Noto Color Emoji", "Noto Sans"};
}

std::vector<std::string> symbol_font_families() {
    return {"DejaVu Sans", "Noto Sans Symbols2", "Noto Sans"};
}

// The bold sans-serif faces that the dependency script installs.
std::vector<std::filesystem::path> ui_font_candidates() {
    return {"/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
            "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
}

}  // namespace platform
