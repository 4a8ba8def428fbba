#pragma once
// The success check mark, rendered from a small Lottie (Bodymovin) file
// "assets/success_check.json". Only the subset that this one animation needs is read: a shape
// layer (index 2) with a filled disc whose scale may be animated, and a shape layer (index 1)
// with a stroked check path drawn progressively by an animated trim end.
//
// UI thread only. Failures (no file, bad JSON, a file outside the subset) give a null/empty
// answer with the reason in success_check_last_error(); after a read or parse failure the next
// call reads the file again.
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

namespace lottie_detail {

struct Keyframe {
    double t = 0;
    std::vector<double> s;
};
// Scale at `frame` (percent, three components) from linear keyframes.
std::vector<double> eval_scale(const std::vector<Keyframe>& keyframes, double frame);
// Trim end at `frame` (percent); 100 without keyframes.
double eval_trim_end(const std::vector<Keyframe>& keyframes, double frame);
// The first `trim` percent of the polyline's length, one straight segment at a time.
void draw_trimmed_polyline(QImage& image, const std::vector<QPointF>& points, double trim,
                           const QColor& color, int width);
// Radius of a disc group: 132.258 or the farthest vertex from the group origin.
double circle_radius(const std::vector<std::vector<QPointF>>& paths);

}  // namespace lottie_detail
