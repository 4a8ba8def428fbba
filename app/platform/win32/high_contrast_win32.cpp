/*
 * Asks Windows whether its high contrast mode is on; a failed query counts as off.
 */
#include "platform/high_contrast.h"

#include <windows.h>

namespace platform {

bool high_contrast_requested() {
    HIGHCONTRASTW settings{};
    settings.cbSize = sizeof settings;
    if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof settings, &settings, 0)) return false;
    return (settings.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

}  // namespace platform
