/*
 * Reads a small subset of Lottie JSON into an Animation and evaluates its keyframes and layer
 * transforms for a given frame. parse_animation hands the bytes to bounded_json, then animation_of
 * walks layers, groups and shapes with helpers that throw on values outside the subset; the
 * exception is caught at the top, so a caller gets a complete Animation or none. Points leave the
 * parser in layer space with group offsets applied, and to_composition maps them on with a scale
 * from eval_scale. Layers and shape types that are not recognised are skipped rather than refused.
 */
#include "core/lottie_animation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/bounded_json.h"

namespace lottie {
namespace {

using Json = nlohmann::ordered_json;

// Thrown inside this file only; parse_animation turns it into a ParseError.
struct SubsetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The floor of circle_radius, and its result when a group has no path.
constexpr double MIN_CIRCLE_RADIUS = 132.258;
constexpr int MAX_SIZE = 4096;
constexpr int MAX_FRAMES = 10000;

const Json& need(const Json& obj, const char* key) {
    // The result refers into `obj`, so the parsed document must stay alive while it is used.
    if (!obj.is_object() || !obj.contains(key))
        throw SubsetError(std::string("clé manquante : ") + key);
    return obj.at(key);
}

double number(const Json& v, const char* what) {
    if (!v.is_number()) throw SubsetError(std::string("nombre attendu : ") + what);
    return v.get<double>();
}

// A whole number within [lo, hi]; anything else is outside the subset.
int whole(const Json& v, const char* what, int lo, int hi) {
    const double d = std::trunc(number(v, what));
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // test comes before the cast because converting an out-of-range double to int is undefined.
    // The fraction is already gone: 4096.9 passes a limit of 4096.
    if (!(d >= lo && d <= hi)) throw SubsetError(std::string("nombre hors limites : ") + what);
    return static_cast<int>(d);
}

int optional_whole(const Json& doc, const char* key, int fallback) {
    if (!doc.contains(key) || doc.at(key).is_null()) return fallback;
    // These bounds keep the later subtraction of "ip" from "op" well within an int.
    return whole(doc.at(key), key, -1000000, 1000000);
}

// An integer field compared with small codes ("ty", "ind"): other types and values give -1.
int code_of(const Json& obj, const char* key) {
    // The conditional yields a temporary copy, kept alive by the reference until the function
    // ends.
    const Json& v = obj.contains(key) ? obj.at(key) : Json();
    if (!v.is_number()) return -1;
    const double d = v.get<double>();
    // 4 and 4.0 give 4, while 4.5 gives -1 instead of being truncated to a code it does not equal.
    return d >= 0 && d <= 1000 && d == std::trunc(d) ? static_cast<int>(d) : -1;
}

bool values_animated(const Json& prop) {
    // An "a" of 1 marks a property whose "k" is a list of keyframes rather than a plain value.
    return prop.is_object() && prop.contains("a") && prop.at("a").is_number() &&
           prop.at("a").get<double>() == 1;
}

QPointF static_pair(const Json& prop, const char* what) {
    const Json& k = need(prop, "k");
    // Testing k[0] also refuses a list of keyframe objects whose "a" flag is missing. A third
    // component is accepted but not used.
    if (values_animated(prop) || !k.is_array() || k.size() < 2 || k.size() > 3 || !k[0].is_number())
        throw SubsetError(std::string("valeur statique attendue : ") + what);
    return {number(k[0], what), number(k[1], what)};
}

std::vector<Keyframe> keyframes(const Json& k, const char* what) {
    if (!k.is_array()) throw SubsetError(std::string("liste d'images clés attendue : ") + what);
    std::vector<Keyframe> out;
    // Keyframes stay in file order; eval_scale and eval_trim_end expect their times to ascend. A
    // plain number in "s" becomes a list of one, so both evaluators see the same shape.
    for (const Json& kf : k) {
        if (!kf.is_object() || !kf.contains("s"))
            throw SubsetError(std::string("image clé sans valeur : ") + what);
        Keyframe item;
        item.t = number(need(kf, "t"), what);
        const Json& s = kf.at("s");
        if (s.is_number())
            item.s = {s.get<double>()};
        else if (s.is_array())
            for (const Json& c : s) item.s.push_back(number(c, what));
        else
            throw SubsetError(std::string("valeur d'image clé invalide : ") + what);
        out.push_back(std::move(item));
    }
    return out;
}

// Missing components become 100 percent, so {50} gives {50, 100, 100}; those past the third are
// cut off.
std::vector<double> complete3(std::vector<double> v) {
    while (v.size() < 3) v.push_back(100);
    v.resize(3);
    return v;
}

// Components in [0, 1]; no colour when the value is not a list of three or more.
std::optional<QColor> colour_of(const Json& c) {
    if (!c.is_array() || c.size() < 3) return std::nullopt;
    auto component = [&](int i) {
        // Clamped before the cast, so components outside [0, 1] end at 0 or 255; 0.5 gives 127.5
        // and then 127. A fourth component is ignored.
        const double v = number(c[i], "couleur") * 255;
        return static_cast<int>(std::trunc(std::clamp(v, 0.0, 255.0)));
    };
    return QColor(component(0), component(1), component(2));
}

LayerTransform layer_transform(const Json& layer) {
    const Json& ks = need(layer, "ks");
    LayerTransform transform;
    transform.position = static_pair(need(ks, "p"), "p");
    transform.anchor = static_pair(need(ks, "a"), "a");
    // Without "s" the scale list stays empty, which eval_scale reads as 100 percent.
    if (!ks.contains("s")) return transform;
    const Json& s = ks.at("s");
    if (values_animated(s)) {
        transform.scale = keyframes(need(s, "k"), "s");
        return transform;
    }
    const Json& k = need(s, "k");
    if (!k.is_array() || k.empty()) throw SubsetError("échelle invalide");
    Keyframe still;
    for (const Json& c : k) still.s.push_back(number(c, "s"));
    // A fixed scale is stored as a single keyframe, for which eval_scale returns the same value at
    // each frame whatever its time.
    transform.scale = {std::move(still)};
    return transform;
}

// A shape's "ty" code; empty when it is not a text.
std::string type_of(const Json& item) {
    const Json& ty = item.is_object() && item.contains("ty") ? item.at("ty") : Json();
    return ty.is_string() ? ty.get<std::string>() : std::string();
}

const Json& items_of(const Json& group) {
    // Static because a reference to it is returned; a group without a usable "it" list is then
    // simply iterated zero times.
    static const Json EMPTY = Json::array();
    const Json& it = group.contains("it") ? group.at("it") : EMPTY;
    return it.is_array() ? it : EMPTY;
}

QPointF group_offset(const Json& group) {
    // The first "tr" item decides, and its position is the one property taken from it.
    for (const Json& item : items_of(group))
        if (type_of(item) == "tr") return static_pair(need(item, "p"), "tr.p");
    return {0, 0};
}

std::vector<QPointF> path_vertices(const Json& sh) {
    const Json& ks = need(sh, "ks");
    const Json& k = need(ks, "k");
    // A fixed path has an object in "k" and an animated one a list, so both tests guard against
    // keyframed outlines.
    if (values_animated(ks) || !k.is_object()) throw SubsetError("chemin animé non pris en charge");
    std::vector<QPointF> out;
    for (const Json& v : need(k, "v")) {
        if (!v.is_array() || v.size() < 2) throw SubsetError("sommet invalide");
        out.emplace_back(number(v[0], "v"), number(v[1], "v"));
    }
    return out;
}

std::vector<Keyframe> trim_end_of(const Json& shapes) {
    // The first "tm" decides, and its end value must be a keyframe list or keyframes throws.
    // Without a "tm" the empty result makes eval_trim_end return 100, the full path.
    for (const Json& item : shapes)
        if (type_of(item) == "tm") return keyframes(need(need(item, "e"), "k"), "tm.e");
    return {};
}

Disc disc_of(const Json& group) {
    Disc disc;
    disc.centre = group_offset(group);
    std::vector<std::vector<QPointF>> paths;
    for (const Json& item : items_of(group)) {
        const std::string ty = type_of(item);
        if (ty == "sh") paths.push_back(path_vertices(item));
        if (ty == "fl") {
            // A colour that cannot be read leaves an earlier fill in place; the last readable one
            // wins.
            if (auto fill = colour_of(need(need(item, "c"), "k"))) disc.fill = fill;
        }
    }
    // One radius covers the paths of the whole group. It is measured from the group's own origin,
    // because the offset is already held in `centre`.
    disc.radius = circle_radius(paths);
    return disc;
}

Stroke stroke_of(const Json& group) {
    Stroke stroke;
    const QPointF offset = group_offset(group);
    for (const Json& item : items_of(group)) {
        const std::string ty = type_of(item);
        // With several "sh" items the last one replaces the others.
        if (ty == "sh") stroke.path = path_vertices(item);
        if (ty == "st") {
            stroke.width =
                std::trunc(std::clamp(number(need(need(item, "w"), "k"), "st.w"), 0.0, 1000.0));
            stroke.colour = colour_of(need(need(item, "c"), "k"));
        }
    }
    // Done after the loop, since a later "sh" would otherwise replace points already shifted.
    for (QPointF& point : stroke.path) point += offset;
    return stroke;
}

Layer layer_of(const Json& json, Layer::Kind kind) {
    Layer layer;
    layer.kind = kind;
    const Json& shapes = need(json, "shapes");
    // The trim item sits beside the groups in "shapes", not inside one, so it applies to the layer
    // as a whole.
    if (kind == Layer::Kind::Check) layer.trim_end = trim_end_of(shapes);
    layer.transform = layer_transform(json);
    for (const Json& group : shapes) {
        if (type_of(group) != "gr") continue;
        if (kind == Layer::Kind::Disc) {
            // A disc is kept even without paths, whereas a stroke needs two points to form a
            // segment and is dropped below that.
            layer.discs.push_back(disc_of(group));
        } else if (Stroke stroke = stroke_of(group); stroke.path.size() >= 2) {
            layer.strokes.push_back(std::move(stroke));
        }
    }
    return layer;
}

Animation animation_of(const Json& doc) {
    // The two results are discarded: the calls make a wrong type in "w" or "h" surface before the
    // test of "layers" and before the range checks below.
    number(need(doc, "w"), "w");
    number(need(doc, "h"), "h");
    if (!need(doc, "layers").is_array()) throw SubsetError("layers doit être une liste");
    Animation animation;
    animation.width = whole(doc.at("w"), "w", 1, MAX_SIZE);
    animation.height = whole(doc.at("h"), "h", 1, MAX_SIZE);
    if (doc.contains("fr") && !doc.at("fr").is_null()) animation.fps = number(doc.at("fr"), "fr");
    animation.first_frame = optional_whole(doc, "ip", 0);
    // "ip" 10 and "op" 70 give 60 frames; an "op" at or before "ip" still gives one frame, so the
    // count is at least 1.
    animation.frame_count = std::max(1, optional_whole(doc, "op", 60) - animation.first_frame);
    if (animation.frame_count > MAX_FRAMES) throw SubsetError("trop d'images");
    const Json& layers = doc.at("layers");
    // The last layer of the file is the bottom one.
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        if (!it->is_object() || code_of(*it, "ty") != 4) continue;
        const int index = code_of(*it, "ind");
        // The layer's "ind" alone decides its role: 2 is read as discs, 1 as the check, and other
        // values are passed over.
        if (index == 2) animation.layers.push_back(layer_of(*it, Layer::Kind::Disc));
        if (index == 1) animation.layers.push_back(layer_of(*it, Layer::Kind::Check));
    }
    return animation;
}

}  // namespace

std::vector<double> eval_scale(const std::vector<Keyframe>& kfs, double frame) {
    if (kfs.empty()) return {100, 100, 100};
    std::vector<std::pair<double, std::vector<double>>> pts;
    for (const Keyframe& k : kfs) pts.emplace_back(k.t, complete3(k.s));
    if (pts.front().first > 0) pts.insert(pts.begin(), {0.0, pts.front().second});
    // Frames outside the keyed range hold the nearest end value, so the loop handles what lies
    // between two keys.
    if (frame <= pts.front().first) return pts.front().second;
    if (frame >= pts.back().first) return pts.back().second;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const auto& [t0, a] = pts[i];
        const auto& [t1, b] = pts[i + 1];
        if (t0 <= frame && frame <= t1) {
            // Two keys at almost the same time would divide by about zero; u = 0 takes the earlier
            // one. Otherwise the blend is linear: from 0 at t = 0 to 100 at t = 10, frame 5 gives
            // u = 0.5 and 50.
            double u = std::abs(t1 - t0) < 1e-9 ? 0 : (frame - t0) / (t1 - t0);
            u = std::clamp(u, 0.0, 1.0);
            std::vector<double> v(3);
            for (int c = 0; c < 3; ++c) v[c] = a[c] + (b[c] - a[c]) * u;
            return v;
        }
    }
    // Reached when no pair of keys encloses the frame, as with a NaN frame or times out of order.
    return pts.back().second;
}

double eval_trim_end(const std::vector<Keyframe>& kfs, double frame) {
    if (kfs.empty()) return 100;
    // The first component is the trim percentage; a keyframe with an empty list counts as 0.
    auto value = [](const Keyframe& k) { return k.s.empty() ? 0.0 : k.s[0]; };
    if (frame <= kfs.front().t) return value(kfs.front());
    if (frame >= kfs.back().t) return value(kfs.back());
    for (std::size_t i = 0; i + 1 < kfs.size(); ++i) {
        const double t0 = kfs[i].t, t1 = kfs[i + 1].t;
        if (t0 <= frame && frame <= t1) {
            // Same linear rule as in eval_scale, on one component and without a key added at time
            // 0.
            double u = std::abs(t1 - t0) < 1e-9 ? 0 : (frame - t0) / (t1 - t0);
            u = std::clamp(u, 0.0, 1.0);
            return value(kfs[i]) + (value(kfs[i + 1]) - value(kfs[i])) * u;
        }
    }
    return value(kfs.back());
}

double circle_radius(const std::vector<std::vector<QPointF>>& paths) {
    double r = MIN_CIRCLE_RADIUS;
    for (const auto& path : paths)
        for (const QPointF& v : path) r = std::max(r, std::hypot(v.x(), v.y()));
    return r;
}

QPointF LayerTransform::to_composition(QPointF point, const std::vector<double>& scale_now) const {
    // `scale_now` needs at least two entries, in percent; eval_scale returns three. With anchor
    // 10, position 50 and scale 200, x = 15 maps to (15 - 10) * 200 / 100 + 50 = 60.
    return {(point.x() - anchor.x()) * scale_now[0] / 100 + position.x(),
            (point.y() - anchor.y()) * scale_now[1] / 100 + position.y()};
}

std::optional<Animation> parse_animation(const std::string& bytes, ParseError* error) {
    bounded_json::Result parsed = bounded_json::parse(bytes, bounded_json::ANIMATION);
    if (!parsed.ok()) {
        // `error` may be null when the caller does not want the reason, and it is left untouched
        // on success.
        if (error)
            *error = {ParseError::Kind::Unreadable,
                      "animation : " + bounded_json::describe(parsed.failure)};
        return std::nullopt;
    }
    try {
        // The catch takes std::exception rather than SubsetError alone, so exceptions of the JSON
        // library are reported as Outside too.
        return animation_of(parsed.value);
    } catch (const std::exception& e) {
        if (error) *error = {ParseError::Kind::Outside, e.what()};
    }
    return std::nullopt;
}

}  // namespace lottie
