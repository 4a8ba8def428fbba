#include "platform/high_contrast.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

bool names_high_contrast(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("highcontrast") != std::string::npos ||
           text.find("high-contrast") != std::string::npos;
}

}  // namespace

// Read from the environment only: asking the desktop's settings service would start a program
// on every window.
bool high_contrast_requested() {
    if (const char* forced = std::getenv("VELORIN2_HIGH_CONTRAST"))
        return std::string(forced) == "1";
    const char* gtk_theme = std::getenv("GTK_THEME");
    return gtk_theme && names_high_contrast(gtk_theme);
}

}  // namespace platform
