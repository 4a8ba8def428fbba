#include "ui/ticket/lottie_success_check.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "capture/lanczos.h"
#include "core/bounded_json.h"
#include "ui/painted_colour.h"
#include "ui/resources.h"
#include "ui/theme.h"

namespace {

using Json = nlohmann::ordered_json;
using lottie_detail::Keyframe;

// Thrown inside this module only; the public functions turn it into a null answer.
struct SubsetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr double MIN_CIRCLE_RADIUS = 132.258;

std::mutex g_mutex;
std::unique_ptr<Json> g_doc;  // the parsed file, once read
// (display size, system palette in high contrast or 0) -> frames; never removed
std::map<std::pair<int, qint64>, std::vector<QImage>> g_frames;
std::string g_last_error;

// Nearest integer, halves to the even neighbour.
long round_even(double v) {
    return std::lrint(std::nearbyint(v));
}

const Json& need(const Json& obj, const char* key) {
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
    if (!(d >= lo && d <= hi)) throw SubsetError(std::string("nombre hors limites : ") + what);
    return static_cast<int>(d);
}

// An integer field compared with small codes ("ty", "ind"): other types and values give -1.
int code_of(const Json& obj, const char* key) {
    const Json& v = obj.contains(key) ? obj.at(key) : Json();
    if (!v.is_number()) return -1;
    const double d = v.get<double>();
    return d >= 0 && d <= 1000 && d == std::trunc(d) ? static_cast<int>(d) : -1;
}

// The parsed file, checked to be the kind of document the renderer reads.
Json parse_document(const std::string& bytes) {
    bounded_json::Result parsed = bounded_json::parse(bytes, bounded_json::kAnimation);
    if (!parsed.ok())
        throw std::runtime_error("animation : " + bounded_json::describe(parsed.failure));
    return std::move(parsed.value);
}

const Json& check_document(const Json& doc) {
    number(need(doc, "w"), "w");
    number(need(doc, "h"), "h");
    if (!need(doc, "layers").is_array()) throw SubsetError("layers doit être une liste");
    return doc;
}

const Json& doc_locked() {
    if (!g_doc) {
        QFile file(resource_path(QStringLiteral("assets/success_check.json")));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("animation illisible : " + file.fileName().toStdString());
        if (file.size() > static_cast<qint64>(bounded_json::kAnimation.max_bytes))
            throw std::runtime_error("animation : trop volumineuse");
        g_doc = std::make_unique<Json>(parse_document(file.readAll().toStdString()));
    }
    return check_document(*g_doc);
}

bool values_animated(const Json& prop) {
    return prop.is_object() && prop.contains("a") && prop.at("a").is_number() &&
           prop.at("a").get<double>() == 1;
}

QPointF static_pair(const Json& prop, const char* what) {
    const Json& k = need(prop, "k");
    if (values_animated(prop) || !k.is_array() || k.size() < 2 || k.size() > 3 || !k[0].is_number())
        throw SubsetError(std::string("valeur statique attendue : ") + what);
    return {number(k[0], what), number(k[1], what)};
}

std::vector<Keyframe> keyframes(const Json& k, const char* what) {
    if (!k.is_array()) throw SubsetError(std::string("liste d'images clés attendue : ") + what);
    std::vector<Keyframe> out;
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

std::vector<double> complete3(std::vector<double> v) {
    while (v.size() < 3) v.push_back(100);
    v.resize(3);
    return v;
}

QColor color_of(const Json& c, const QColor& fallback) {
    if (!c.is_array() || c.size() < 3) return fallback;
    auto comp = [&](int i) {
        const double v = number(c[i], "couleur") * 255;
        return static_cast<int>(std::trunc(std::clamp(v, 0.0, 255.0)));
    };
    return QColor(comp(0), comp(1), comp(2));
}

struct Transform {
    QPointF p, a;
    std::vector<double> s{100, 100, 100};
    QPointF to_comp(QPointF pt) const {
        return {(pt.x() - a.x()) * s[0] / 100 + p.x(), (pt.y() - a.y()) * s[1] / 100 + p.y()};
    }
};

Transform layer_transform(const Json& layer, double frame) {
    const Json& ks = need(layer, "ks");
    Transform tr;
    tr.p = static_pair(need(ks, "p"), "p");
    tr.a = static_pair(need(ks, "a"), "a");
    if (ks.contains("s")) {
        const Json& s = ks.at("s");
        if (values_animated(s)) {
            tr.s = lottie_detail::eval_scale(keyframes(need(s, "k"), "s"), frame);
        } else {
            const Json& k = need(s, "k");
            if (!k.is_array() || k.empty()) throw SubsetError("échelle invalide");
            std::vector<double> v;
            for (const Json& c : k) v.push_back(number(c, "s"));
            tr.s = complete3(v);
        }
    }
    return tr;
}

// A shape's "ty" code; empty when it is not a text.
std::string type_of(const Json& item) {
    const Json& ty = item.is_object() && item.contains("ty") ? item.at("ty") : Json();
    return ty.is_string() ? ty.get<std::string>() : std::string();
}

const Json& items_of(const Json& group) {
    static const Json empty = Json::array();
    const Json& it = group.contains("it") ? group.at("it") : empty;
    return it.is_array() ? it : empty;
}

QPointF group_offset(const Json& group) {
    for (const Json& item : items_of(group))
        if (type_of(item) == "tr") return static_pair(need(item, "p"), "tr.p");
    return {0, 0};
}

std::vector<QPointF> path_vertices(const Json& sh) {
    const Json& ks = need(sh, "ks");
    const Json& k = need(ks, "k");
    if (values_animated(ks) || !k.is_object()) throw SubsetError("chemin animé non pris en charge");
    std::vector<QPointF> out;
    for (const Json& v : need(k, "v")) {
        if (!v.is_array() || v.size() < 2) throw SubsetError("sommet invalide");
        out.emplace_back(number(v[0], "v"), number(v[1], "v"));
    }
    return out;
}

double trim_from_shapes(const Json& shapes, double frame) {
    for (const Json& item : shapes)
        if (type_of(item) == "tm") {
            const Json& k = need(need(item, "e"), "k");
            return lottie_detail::eval_trim_end(keyframes(k, "tm.e"), frame);
        }
    return 100;
}

void render_layer_circle(QImage& img, const Json& layer, double frame) {
    const Transform tr = layer_transform(layer, frame);
    for (const Json& group : need(layer, "shapes")) {
        if (type_of(group) != "gr") continue;
        const QPointF offset = group_offset(group);
        std::vector<std::vector<QPointF>> paths;
        QColor fill{QLatin1String(theme::CHECK_DEFAULT_FILL)};
        for (const Json& item : items_of(group)) {
            const std::string ty = type_of(item);
            if (ty == "sh") paths.push_back(path_vertices(item));
            if (ty == "fl") fill = color_of(need(need(item, "c"), "k"), fill);
        }
        // High contrast: the system's highlight instead of the animation's own colours.
        if (theme::system_colours()) fill = QGuiApplication::palette().color(QPalette::Highlight);
        const double r = lottie_detail::circle_radius(paths);
        const QPointF c = tr.to_comp(offset);
        const double R = r * tr.s[0] / 100;
        QPainter painter(&img);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(c.x() - R, c.y() - R, 2 * R, 2 * R));
    }
}

void render_layer_check(QImage& img, const Json& layer, double frame) {
    const Json& shapes = need(layer, "shapes");
    const double trim = trim_from_shapes(shapes, frame);
    const Transform tr = layer_transform(layer, frame);
    for (const Json& group : shapes) {
        if (type_of(group) != "gr") continue;
        const QPointF offset = group_offset(group);
        std::vector<QPointF> path;
        double width = 20;
        const QColor default_stroke{QLatin1String(theme::CHECK_DEFAULT_STROKE)};
        QColor color = default_stroke;
        for (const Json& item : items_of(group)) {
            const std::string ty = type_of(item);
            if (ty == "sh") path = path_vertices(item);
            if (ty == "st") {
                width =
                    std::trunc(std::clamp(number(need(need(item, "w"), "k"), "st.w"), 0.0, 1000.0));
                color = color_of(need(need(item, "c"), "k"), default_stroke);
            }
        }
        if (path.size() < 2) continue;
        if (theme::system_colours())
            color = QGuiApplication::palette().color(QPalette::HighlightedText);
        for (QPointF& pt : path) pt = tr.to_comp(pt + offset);
        const int w = std::max(1L, round_even(width * (tr.s[0] + tr.s[1]) / 200));
        lottie_detail::draw_trimmed_polyline(img, path, trim, color, w);
    }
}

QImage render_document(const Json& doc, double frame) {
    check_document(doc);
    const int w = whole(doc.at("w"), "w", 1, 4096);
    const int h = whole(doc.at("h"), "h", 1, 4096);
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(theme::painted_colour(theme::CARD, QPalette::Window));
    const Json& layers = doc.at("layers");
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        const Json& layer = *it;
        if (!layer.is_object() || code_of(layer, "ty") != 4) continue;
        const int ind = code_of(layer, "ind");
        if (ind == 2)
            render_layer_circle(img, layer, frame);
        else if (ind == 1)
            render_layer_check(img, layer, frame);
    }
    return img;
}

QImage render_locked(double frame) {
    return render_document(doc_locked(), frame);
}

int int_field(const Json& doc, const char* key, int fallback) {
    if (!doc.contains(key) || doc.at(key).is_null()) return fallback;
    return whole(doc.at(key), key, -1000000, 1000000);
}

template <typename F>
auto guarded(F&& f, decltype(f()) on_failure) {
    try {
        auto result = f();
        g_last_error.clear();
        return result;
    } catch (const SubsetError& e) {
        g_last_error = e.what();
    } catch (const std::exception& e) {
        // Read or parse failure: forget the file so that the next call reads it again.
        g_doc.reset();
        g_last_error = e.what();
    }
    return on_failure;
}

}  // namespace

namespace lottie_detail {

std::vector<double> eval_scale(const std::vector<Keyframe>& kfs, double frame) {
    if (kfs.empty()) return {100, 100, 100};
    std::vector<std::pair<double, std::vector<double>>> pts;
    for (const Keyframe& k : kfs) pts.emplace_back(k.t, complete3(k.s));
    if (pts.front().first > 0) pts.insert(pts.begin(), {0.0, pts.front().second});
    if (frame <= pts.front().first) return pts.front().second;
    if (frame >= pts.back().first) return pts.back().second;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const auto& [t0, a] = pts[i];
        const auto& [t1, b] = pts[i + 1];
        if (t0 <= frame && frame <= t1) {
            double u = std::abs(t1 - t0) < 1e-9 ? 0 : (frame - t0) / (t1 - t0);
            u = std::clamp(u, 0.0, 1.0);
            std::vector<double> v(3);
            for (int c = 0; c < 3; ++c) v[c] = a[c] + (b[c] - a[c]) * u;
            return v;
        }
    }
    return pts.back().second;
}

double eval_trim_end(const std::vector<Keyframe>& kfs, double frame) {
    if (kfs.empty()) return 100;
    auto value = [](const Keyframe& k) { return k.s.empty() ? 0.0 : k.s[0]; };
    if (frame <= kfs.front().t) return value(kfs.front());
    if (frame >= kfs.back().t) return value(kfs.back());
    for (std::size_t i = 0; i + 1 < kfs.size(); ++i) {
        const double t0 = kfs[i].t, t1 = kfs[i + 1].t;
        if (t0 <= frame && frame <= t1) {
            double u = std::abs(t1 - t0) < 1e-9 ? 0 : (frame - t0) / (t1 - t0);
            u = std::clamp(u, 0.0, 1.0);
            return value(kfs[i]) + (value(kfs[i + 1]) - value(kfs[i])) * u;
        }
    }
    return value(kfs.back());
}

void draw_trimmed_polyline(QImage& image, const std::vector<QPointF>& points, double trim,
                           const QColor& color, int width) {
    if (trim <= 0 || points.size() < 2) return;
    std::vector<double> lengths;
    double total = 0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const QPointF d = points[i + 1] - points[i];
        lengths.push_back(std::hypot(d.x(), d.y()));
        total += lengths.back();
    }
    if (total < 1e-6) return;
    const double target = total * std::clamp(trim, 0.0, 100.0) / 100;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(color, std::max(1, width), Qt::SolidLine, Qt::RoundCap));
    double acc = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const QPointF p = points[i], q = points[i + 1];
        const double len = lengths[i];
        if (acc + len <= target + 1e-6) {
            painter.drawLine(p, q);
            acc += len;
            continue;
        }
        if (target > acc) {
            const double f = std::clamp((target - acc) / len, 0.0, 1.0);
            painter.drawLine(p, p + (q - p) * f);
        }
        break;
    }
}

QImage render_bytes(const std::string& bytes, double frame, std::string* error) {
    try {
        return render_document(parse_document(bytes), frame);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return {};
}

double circle_radius(const std::vector<std::vector<QPointF>>& paths) {
    double r = MIN_CIRCLE_RADIUS;
    for (const auto& path : paths)
        for (const QPointF& v : path) r = std::max(r, std::hypot(v.x(), v.y()));
    return r;
}

}  // namespace lottie_detail

const std::vector<QImage>* get_success_check_frames(int display_px) {
    std::lock_guard lock(g_mutex);
    const std::pair key{display_px,
                        theme::system_colours() ? QGuiApplication::palette().cacheKey() : 0};
    if (auto it = g_frames.find(key); it != g_frames.end()) return &it->second;
    if (display_px <= 0) {
        g_last_error = "taille d'affichage invalide";
        return nullptr;
    }
    return guarded(
        [&]() -> const std::vector<QImage>* {
            const Json& doc = doc_locked();
            const int ip = int_field(doc, "ip", 0);
            const int op = int_field(doc, "op", 60);
            const int n = std::max(1, op - ip);
            if (n > 10000) throw SubsetError("trop d'images");
            std::vector<QImage> frames;
            frames.reserve(n);
            for (int i = 0; i < n; ++i)
                frames.push_back(lanczos_resize(render_locked(ip + i), display_px, display_px));
            return &(g_frames[key] = std::move(frames));
        },
        nullptr);
}

std::optional<double> success_check_fps() {
    std::lock_guard lock(g_mutex);
    return guarded(
        [&]() -> std::optional<double> {
            const Json& doc = doc_locked();
            if (!doc.contains("fr") || doc.at("fr").is_null()) return 30.0;
            return number(doc.at("fr"), "fr");
        },
        std::nullopt);
}

QImage render_success_check_frame(double frame) {
    std::lock_guard lock(g_mutex);
    return guarded([&] { return render_locked(frame); }, QImage());
}

std::string success_check_last_error() {
    std::lock_guard lock(g_mutex);
    return g_last_error;
}

void reset_success_check_for_tests() {
    std::lock_guard lock(g_mutex);
    g_doc.reset();
    g_frames.clear();
    g_last_error.clear();
}
