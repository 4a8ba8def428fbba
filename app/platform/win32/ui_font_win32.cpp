#include "platform/ui_font.h"

#include "platform/paths.h"

namespace platform {

std::vector<std::filesystem::path> ui_font_candidates() {
    const std::string windir = env("WINDIR").value_or("C:\\Windows");
    const std::filesystem::path fonts = path_from_utf8(windir) / "Fonts";
    return {fonts / "segoeuib.ttf", fonts / "segoeui.ttf", fonts / "arialbd.ttf",
            fonts / "arial.ttf"};
}

}  // namespace platform
