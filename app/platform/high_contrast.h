#pragma once
// Whether the user asked the system for high contrast: the windows then drop their own colours
// and use the system's.
namespace platform {

// Windows: the high-contrast switch of the accessibility settings (SPI_GETHIGHCONTRAST). Linux:
// a high-contrast desktop theme named by GTK_THEME, or
// VELORIN2_HIGH_CONTRAST=1.
bool high_contrast_requested();

}  // namespace platform
