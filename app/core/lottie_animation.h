#pragma once
// A small Lottie (Bodymovin) animation, read once into plain values. Only the subset that the
// success check mark needs is read: shape layers (type 4) with index 2, a filled disc whose
// scale may be animated, and index 1, a stroked path drawn progressively by an animated trim
// end. Other layers are skipped unread; anything else inside a read layer is outside the subset
// and refuses the file.
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QPointF>

namespace lottie {

struct Keyframe {
    double t = 0;
    std::vector<double> s;
};

// Scale at `frame` (percent, three components) from linear keyframes; 100 % without any.
std::vector<double> eval_scale(const std::vector<Keyframe>& keyframes, double frame);
// Trim end at `frame` (percent); 100 without keyframes.
double eval_trim_end(const std::vector<Keyframe>& keyframes, double frame);
// Radius of a disc group: 132.258 or the farthest vertex from the group origin.
double circle_radius(const std::vector<std::vector<QPointF>>& paths);

// A layer's place on the composition: composition point = (point - anchor) × scale + position.
struct LayerTransform {
    QPointF position;
    QPointF anchor;
    std::vector<Keyframe> scale;  // a static scale is one keyframe at 0; none: 100 %

    QPointF to_composition(QPointF point, const std::vector<double>& scale_now) const;
};

struct Disc {
    QPointF centre;              // the group's offset, in layer coordinates
    double radius = 0;           // see circle_radius
    std::optional<QColor> fill;  // unset: the painter's default
};

struct Stroke {
    std::vector<QPointF> path;     // layer coordinates, the group's offset added
    double width = 20;             // whole layer units
    std::optional<QColor> colour;  // unset: the painter's default
};

struct Layer {
    enum class Kind { Disc, Check };
    Kind kind = Kind::Disc;
    LayerTransform transform;
    std::vector<Disc> discs;         // Kind::Disc
    std::vector<Stroke> strokes;     // Kind::Check
    std::vector<Keyframe> trim_end;  // Kind::Check; none: drawn whole
};

struct Animation {
    int width = 0;  // composition size, 1 to 4096
    int height = 0;
    double fps = 30;
    int first_frame = 0;        // "ip"
    int frame_count = 60;       // "op" - "ip", at least 1, at most 10000
    std::vector<Layer> layers;  // in drawing order: the bottom one first
};

// Why a file gave no animation: Unreadable when the bytes are no JSON (too large, too deep,
// malformed), Outside when they are JSON but not of the subset.
struct ParseError {
    enum class Kind { Unreadable, Outside };
    Kind kind = Kind::Unreadable;
    std::string text;  // French, for the log
};

// The animation in `bytes` (at most 1 MiB, bounded depth), or nullopt and `error`. Never throws.
std::optional<Animation> parse_animation(const std::string& bytes, ParseError* error = nullptr);

}  // namespace lottie
