#include "platform/ui_font.h"

namespace platform {

// The bold sans-serif faces that the dependency script installs.
std::vector<std::filesystem::path> ui_font_candidates() {
    return {"/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
            "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
}

}  // namespace platform
