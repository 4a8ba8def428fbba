#pragma once
// Pictograms drawn in code: the sending spinner and the hotline's phone.
#include <QImage>

namespace pictograms {

// One frame of the sending spinner: a track ring, a soft arc from `second_angle` over 105° and the
// main arc from `main_angle` over 278° (degrees clockwise from three o'clock), on white.
// Supersampled ×4, then Lanczos-reduced to `size`.
QImage loading_spinner_frame(int size, double main_angle, double second_angle);
// Phone pictogram (an arc with a round end piece at each end), drawn at display size.
QImage phone_combined_icon(int size = 36);

}  // namespace pictograms
