#pragma once
// The success check mark, painted from the small Lottie file "assets/success_check.json", read
// once into a lottie::Animation (core/lottie_animation.h, which says what subset it reads).
//
// UI thread only. Failures (no file, bad JSON, a file outside the subset) give a null/empty
// answer with the reason in success_check_last_error(); after a read or JSON failure the next
// call reads the file again, a file outside the subset stays refused.
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPointF>

// Frames at display_px × display_px (opaque, white background), made once per size and kept:
// later calls with the same size return the same list. nullptr on failure.
const std::vector<QImage>* get_success_check_frames(int display_px);
// The file's frame rate (`fr`, 30 when absent); nullopt on failure.
std::optional<double> success_check_fps();
// One composition frame at the file's own size; a null image on failure.
QImage render_success_check_frame(double frame);
std::string success_check_last_error();
// Tests: forget the parsed file and every cached frame list.
void reset_success_check_for_tests();

namespace lottie_success_check {

// The first `trim` percent of the polyline's length, one straight segment at a time.
void draw_trimmed_polyline(QImage& image, const std::vector<QPointF>& points, double trim,
                           const QColor& colour, int width);
// One frame of an animation file given as bytes, read with the same rules as the real file;
// a null image (and the reason) when it is outside them. Never throws.
QImage render_bytes(const std::string& bytes, double frame, std::string* error = nullptr);

}  // namespace lottie_success_check
