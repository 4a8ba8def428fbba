/*
 * Paints the success check from the bundled animation file and keeps ready-made frame lists for
 * each display size. The file is parsed on first need; frames are then painted at the
 * composition's own size, layer by layer, and scaled to the requested size. The parsed animation,
 * the refusal reason, the frame lists and the last error are shared by the global functions, which
 * take g_mutex once and then use helpers that expect it held. The two functions in
 * lottie_success_check work only on their arguments and take no lock.
 */
#include "ui/ticket/lottie_success_check.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "capture/lanczos.h"
#include "core/bounded_json.h"
#include "core/lottie_animation.h"
#include "ui/resources.h"
#include "ui/theme.h"

namespace {

using lottie::Animation;
using lottie::Layer;

// Not recursive: code holding it must not call one of the public functions that lock it again.
std::mutex g_mutex;
// The file, read once: its animation, or why it is outside the subset (kept: the same file is
// not read again). Unset until read, and again after a read or JSON failure.
std::optional<Animation> g_animation;
std::optional<std::string> g_outside;
// (display size, system palette in high contrast or 0) -> frames; never removed
std::map<std::pair<int, qint64>, std::vector<QImage>> g_frames;
// Meaningful right after a null or empty answer; a call served from kept data does not clear it.
std::string g_last_error;

// Nearest integer, halves to the even neighbour.
long round_even(double v) {
    // Relies on the default floating-point rounding mode: 2.5 gives 2 and 3.5 gives 4.
    return std::lrint(std::nearbyint(v));
}

void paint_discs(QImage& image, const Layer& layer, double frame) {
    const std::vector<double> scale = lottie::eval_scale(layer.transform.scale, frame);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    for (const lottie::Disc& disc : layer.discs) {
        const QPointF c = layer.transform.to_composition(disc.centre, scale);
        // Only the horizontal scale counts, so a disc stays round: radius 40 at scale 50 gives 20.
        const double radius = disc.radius * scale[0] / 100;
        QColor fill = disc.fill.value_or(QColor(QLatin1String(theme::CHECK_DEFAULT_FILL)));
        // High contrast: the system's highlight instead of the animation's own colours.
        if (theme::system_colours()) fill = QGuiApplication::palette().color(QPalette::Highlight);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius));
    }
}

void paint_strokes(QImage& image, const Layer& layer, double frame) {
    const double trim = lottie::eval_trim_end(layer.trim_end, frame);
    const std::vector<double> scale = lottie::eval_scale(layer.transform.scale, frame);
    for (const lottie::Stroke& stroke : layer.strokes) {
        std::vector<QPointF> path;
        for (const QPointF& point : stroke.path)
            path.push_back(layer.transform.to_composition(point, scale));
        // Dividing by 200 averages the two scales and turns percent into a factor: width 6 at
        // scales 100 and 50 gives 4.5, rounded to 4. Thin strokes keep at least one pixel.
        const int width = std::max(1L, round_even(stroke.width * (scale[0] + scale[1]) / 200));
        QColor colour = stroke.colour.value_or(QColor(QLatin1String(theme::CHECK_DEFAULT_STROKE)));
        // HighlightedText is the palette's partner of the Highlight used for the discs, so the
        // mark stays readable on them.
        if (theme::system_colours())
            colour = QGuiApplication::palette().color(QPalette::HighlightedText);
        lottie_success_check::draw_trimmed_polyline(image, path, trim, colour, width);
    }
}

QImage paint(const Animation& animation, double frame) {
    QImage image(animation.width, animation.height, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the fill has to come before the layers.
    image.fill(theme::painted_colour(theme::CARD, QPalette::Window));
    // List order is painting order: a later layer covers an earlier one.
    for (const Layer& layer : animation.layers) {
        if (layer.kind == Layer::Kind::Disc)
            paint_discs(image, layer, frame);
        else
            paint_strokes(image, layer, frame);
    }
    return image;
}

// The animation of the file, read on the first call; nullptr (and g_last_error) on failure.
const Animation* animation_locked() {
    // The caller holds g_mutex. The pointer leads into g_animation and lasts until the test reset.
    if (g_animation) return &*g_animation;
    if (g_outside) {
        // Written again because another failure may have replaced the text since the refusal.
        g_last_error = *g_outside;
        return nullptr;
    }
    QFile file(resource_path(QStringLiteral("assets/success_check.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        g_last_error = "animation illisible : " + file.fileName().toStdString();
        return nullptr;
    }
    // Checked before readAll(), so an oversized file is not loaded into memory.
    if (file.size() > static_cast<qint64>(bounded_json::ANIMATION.max_bytes)) {
        g_last_error = "animation : trop volumineuse";
        return nullptr;
    }
    lottie::ParseError error;
    g_animation = lottie::parse_animation(file.readAll().toStdString(), &error);
    if (g_animation) {
        g_last_error.clear();
        return &*g_animation;
    }
    // Only this kind is remembered; after another parse failure both optionals stay empty and the
    // next call reads again.
    if (error.kind == lottie::ParseError::Kind::Outside) g_outside = error.text;
    g_last_error = error.text;
    return nullptr;
}

}  // namespace

namespace lottie_success_check {

// Whole segments are drawn until the target length is reached, then one partial segment. With
// segments of 30 and 70 and a trim of 50 the target is 50: the first is drawn whole, the second up
// to 20/70 of its length.
void draw_trimmed_polyline(QImage& image, const std::vector<QPointF>& points, double trim,
                           const QColor& colour, int width) {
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
    painter.setPen(QPen(colour, std::max(1, width), Qt::SolidLine, Qt::RoundCap));
    double acc = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const QPointF p = points[i], q = points[i + 1];
        const double len = lengths[i];
        // The tolerance absorbs rounding in the sums, so a trim of 100 draws the last segment
        // whole.
        if (acc + len <= target + 1e-6) {
            painter.drawLine(p, q);
            acc += len;
            continue;
        }
        // A trim ending exactly on a point adds nothing more. Inside, len is above the tolerance,
        // so the division cannot be by zero.
        if (target > acc) {
            const double f = std::clamp((target - acc) / len, 0.0, 1.0);
            painter.drawLine(p, p + (q - p) * f);
        }
        break;
    }
}

QImage render_bytes(const std::string& bytes, double frame, std::string* error) {
    lottie::ParseError failure;
    const std::optional<Animation> animation = lottie::parse_animation(bytes, &failure);
    if (animation) return paint(*animation, frame);
    if (error) *error = failure.text;
    return {};
}

}  // namespace lottie_success_check

const std::vector<QImage>* get_success_check_frames(int display_px) {
    std::lock_guard lock(g_mutex);
    // The palette key makes a changed high-contrast palette produce new frames instead of reusing
    // the old colours.
    const std::pair key{display_px,
                        theme::system_colours() ? QGuiApplication::palette().cacheKey() : 0};
    if (auto it = g_frames.find(key); it != g_frames.end()) return &it->second;
    if (display_px <= 0) {
        g_last_error = "taille d'affichage invalide";
        return nullptr;
    }
    const Animation* animation = animation_locked();
    if (!animation) return nullptr;
    std::vector<QImage> frames;
    frames.reserve(animation->frame_count);
    for (int i = 0; i < animation->frame_count; ++i) {
        // List entry i shows composition frame first_frame + i: a first frame of 10 and a count of
        // 3 give 10, 11 and 12.
        frames.push_back(
            lanczos_resize(paint(*animation, animation->first_frame + i), display_px, display_px));
    }
    // Map entries do not move when others are added, so pointers handed out earlier stay valid.
    return &(g_frames[key] = std::move(frames));
}

std::optional<double> success_check_fps() {
    std::lock_guard lock(g_mutex);
    const Animation* animation = animation_locked();
    if (!animation) return std::nullopt;
    return animation->fps;
}

QImage render_success_check_frame(double frame) {
    std::lock_guard lock(g_mutex);
    const Animation* animation = animation_locked();
    return animation ? paint(*animation, frame) : QImage();
}

std::string success_check_last_error() {
    std::lock_guard lock(g_mutex);
    return g_last_error;
}

// Frame lists handed out before this call are destroyed, so their pointers must not be used
// afterwards.
void reset_success_check_for_tests() {
    std::lock_guard lock(g_mutex);
    g_animation.reset();
    g_outside.reset();
    g_frames.clear();
    g_last_error.clear();
}
