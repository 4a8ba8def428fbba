/*
 * Composes and plays a timed logo animation on a canvas inside a host widget. start() scales the
 * logo, cuts it into two pieces and runs the first tick itself; later ticks come from single-shot
 * timers, each scheduled by the tick before it. A tick reads the clock, composes a frame for the
 * current phase and passes it to show(). phase_ moves from Run to Fade to VlrFade and returns to
 * Run at the end or on cancel(). start() and the destructor both call cancel() first, so an old
 * chain of timers cannot go on beside a new one or outlive the player.
 */
#include "ui/settings/maker_logo_intro.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "capture/lanczos.h"
#include "core/qt_text.h"
#include "platform/paths.h"
#include "platform/ui_font.h"
#include "ui/resources.h"
#include "ui/theme.h"
#include "ui/widgets/image_canvas.h"

namespace {

// Must not be less than the end of the last movement in compose_dovrel: the left piece starts at
// 1.1 s and takes 0.8 s, so it is complete at 1900 ms and stands still for 50 ms before the fade.
constexpr double BUILD_UP_MS = 1950;
constexpr double LOGO_FADE_MS = 400;
constexpr double MARK_FADE_MS = 450;
// The delays set how often a frame is drawn, not how fast things move, since tick() works out
// positions from the clock.
constexpr int RUN_TICK_MS = 16;
constexpr int FADE_TICK_MS = 22;

// round() with halves to the even neighbour, as the timeline's figures are defined.
int round_even(double x) {
    return static_cast<int>(std::nearbyint(x));
}
// Integer division rounding down, also for negative numerators.
int floor_div(int a, int b) {
    // The built-in division would round toward zero: -3 / 2 gives -1, while this gives -2.
    // Centring code can get here with a negative numerator when the content is larger than its
    // box.
    return static_cast<int>(std::floor(static_cast<double>(a) / b));
}
// Divides by 255 with rounding to nearest, without a division, for v from 0 to 255 * 255. Example:
// v = 32640 gives tmp = 32768, then (128 + 32768) >> 8 = 128, which is 32640 / 255.
int div255(int v) {
    const int tmp = v + 128;
    return ((tmp >> 8) + tmp) >> 8;
}

// The pixel loops in this file read rows as QRgb, so they need this 32-bit layout. A null image
// stays null, which lets callers test for a failed load after the conversion.
QImage to_argb(const QImage& image) {
    return image.format() == QImage::Format_ARGB32 ? image
                                                   : image.convertToFormat(QImage::Format_ARGB32);
}

// Applies fn to the alpha of each pixel of a copy; colours and the source image stay as they were.
// fn must return 0 to 255, because qRgba keeps just the low eight bits and 256 would turn into 0.
template <typename F>
QImage map_alpha(const QImage& src_any, F fn) {
    QImage img = to_argb(src_any).copy();
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = row[x];
            row[x] = qRgba(qRed(p), qGreen(p), qBlue(p), fn(qAlpha(p)));
        }
    }
    return img;
}

// Alpha times a real factor, rounded to nearest (the fades).
QImage scale_alpha(const QImage& src, double f) {
    // Example: alpha 255 with f = 0.5 gives 127.5 + 0.5, so 128. The cap guards against factors
    // above 1.
    return map_alpha(src, [f](int p) { return std::min(255, static_cast<int>(p * f + 0.5)); });
}

// Alpha times a/255, truncated (the right piece's fade-in).
QImage scale_alpha_int(const QImage& src, int a) {
    return map_alpha(src, [a](int p) { return p * a / 255; });
}

// A QImage with a zero side is null and has no pixels to fill, hence the minimum of 1 x 1.
QImage blank_scene(int w, int h) {
    QImage img(std::max(1, w), std::max(1, h), QImage::Format_ARGB32);
    img.fill(QColor(theme::BACKGROUND));
    return img;
}

// What one font file yielded; an empty family records that registering it failed.
struct LoadedFont {
    QString family;
    bool bold = false;
};

// Registers the font file once per process; the toolkit's default font when that fails.
QFont brand_font() {
    // Failures are cached too, so a file that could not be registered is not tried again on the
    // next call.
    static QHash<QString, LoadedFont> cache;
    QFont font;
    if (auto path = vlr_ui_font_path()) {
        auto it = cache.find(*path);
        if (it == cache.end()) {
            LoadedFont loaded;
            const int id = QFontDatabase::addApplicationFont(*path);
            const QStringList families =
                id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList{};
            if (!families.isEmpty()) loaded.family = families.first();
            // The weight is read from the file name, as in "arialbd" or a name containing "bold".
            // Without setBold the family alone would select its regular face.
            const QString base = QFileInfo(*path).completeBaseName().toLower();
            loaded.bold = base.endsWith(QLatin1String("bd")) || base.endsWith(QLatin1Char('b')) ||
                          base.contains(QLatin1String("bold"));
            it = cache.insert(*path, loaded);
        }
        if (!it->family.isEmpty()) {
            font = QFont(it->family);
            font.setBold(it->bold);
        }
    }
    font.setPixelSize(VLR_BRAND_FONT_PX);
    return font;
}

double steady_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void paste_with_own_alpha(QImage& dst, const QImage& src_any, int x, int y) {
    const QImage src = to_argb(src_any);
    // The loop bounds are the overlap of both images in dst coordinates. With x = -5 the loop
    // starts at dx = 0 and reads source column 5; without overlap the loops do not run.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(dst.width(), x + src.width());
    const int y1 = std::min(dst.height(), y + src.height());
    for (int dy = y0; dy < y1; ++dy) {
        auto* out = reinterpret_cast<QRgb*>(dst.scanLine(dy));
        const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(dy - y));
        for (int dx = x0; dx < x1; ++dx) {
            const QRgb s = in[dx - x];
            const int m = qAlpha(s);
            if (m == 0) continue;
            const QRgb d = out[dx];
            // The weighted sum stays within 255 * 255, the range div255 needs. Alpha is mixed the
            // same way: m = 128 on an opaque pixel gives (255 * 127 + 128 * 128) / 255, so 191 and
            // not 255.
            auto mix = [m](int a, int b) { return div255(a * (255 - m) + b * m); };
            out[dx] = qRgba(mix(qRed(d), qRed(s)), mix(qGreen(d), qGreen(s)),
                            mix(qBlue(d), qBlue(s)), mix(qAlpha(d), m));
        }
    }
}

double clamp01(double x) {
    return std::max(0.0, std::min(1.0, x));
}

double progress(double t, double start, double dur) {
    // A step without duration counts as finished, which also avoids dividing by zero.
    if (dur <= 0) return 1.0;
    return clamp01((t - start) / dur);
}

// Starts fast and slows toward the end: 0.5 gives 0.75.
double ease_out_quad(double t) {
    const double c = clamp01(t);
    return 1 - (1 - c) * (1 - c);
}

// Like the quadratic curve but faster at the start: 0.5 gives 0.875.
double ease_out_cubic(double t) {
    const double c = clamp01(t);
    return 1 - (1 - c) * (1 - c) * (1 - c);
}

// Slow at both ends, so a fade has no visible jerk: 0.25 gives about 0.156, 0.5 gives 0.5.
double smoothstep(double t) {
    const double c = clamp01(t);
    return c * c * (3 - 2 * c);
}

std::optional<QString> vlr_ui_font_path() {
    // The order of the candidates decides; the disk is checked on every call.
    for (const auto& candidate : platform::ui_font_candidates()) {
        const QString path = to_qstring(platform::path_to_utf8(candidate));
        if (QFileInfo(path).isFile()) return path;
    }
    return std::nullopt;
}

QStringList dovrel_logo_paths() {
    const QString name = QStringLiteral("Dovrel.png");
    // The second candidate lies beside the resource directory: with /a/res/Dovrel.png as the
    // first, it is /a/web/uploads/Dovrel.png.
    const QString resource_dir = QFileInfo(resource_path(name)).absolutePath();
    QDir parent(resource_dir);
    parent.cdUp();
    return {resource_path(name),
            QDir(parent.filePath(QStringLiteral("web/uploads"))).filePath(name)};
}

std::optional<QString> resolve_dovrel_logo_path() {
    for (const QString& path : dovrel_logo_paths()) {
        if (QFileInfo(path).isFile()) return path;
    }
    return std::nullopt;
}

int intro_scene_width_for_window_width(int window_inner_w) {
    if (window_inner_w <= 80) return 280;
    // Takes 78 % of the width less 24 px, held between 220 and 380. A width of 400 gives 376 *
    // 0.78 = 293; 600 would give 449 and is cut to 380.
    return std::max(220, std::min(380, static_cast<int>((window_inner_w - 24) * 0.78)));
}

DovrelLogoIntroPlayer::DovrelLogoIntroPlayer(QWidget* parent_host, QWidget* scheduler,
                                             std::function<int()> width_getter, int default_scene_w)
    : host_(parent_host),
      scheduler_(scheduler),
      width_getter_(std::move(width_getter)),
      default_scene_w_(default_scene_w),
      clock_(steady_ms) {}

DovrelLogoIntroPlayer::~DovrelLogoIntroPlayer() {
    // The timers are children of the scheduler, not of the player, and their callbacks use this.
    // They have to be stopped before the player is gone.
    cancel();
}

QWidget* DovrelLogoIntroPlayer::canvas() const {
    return canvas_.data();
}

void DovrelLogoIntroPlayer::set_clock_for_tests(Clock clock) {
    // An empty clock brings back the steady one, so clock_ can be called without a test.
    clock_ = clock ? std::move(clock) : Clock(steady_ms);
}

bool DovrelLogoIntroPlayer::start() {
    cancel();
    if (!resolve_dovrel_logo_path()) return false;
    if (scheduler_alive()) {
        // Let the width getter see the current layout.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (QLayout* layout = scheduler_->layout()) layout->activate();
    }
    assets_ok_ = prepare(scene_w());
    if (!assets_ok_) return false;
    vlr_mark_.reset();
    phase_ = Phase::Run;
    // Taken after prepare(), so the time spent loading and scaling the logo is not cut from the
    // animation.
    t0_ = clock_();
    running_ = true;
    // Called directly, so the first frame is shown before start() returns.
    tick();
    return true;
}

void DovrelLogoIntroPlayer::cancel() {
    running_ = false;
    phase_ = Phase::Run;
    vlr_mark_.reset();
    for (const QPointer<QTimer>& timer : pending_) {
        if (timer) {
            // stop() prevents a further tick right away; deleteLater() alone would leave the timer
            // running until the event loop deletes it.
            timer->stop();
            timer->deleteLater();
        }
    }
    pending_.clear();
}

int DovrelLogoIntroPlayer::scene_w() {
    if (!width_getter_) return default_scene_w_;
    // A getter that throws or answers zero or less must not stop the intro; the default width is
    // used instead.
    try {
        const int w = width_getter_();
        return w > 0 ? w : default_scene_w_;
    } catch (...) {
        return default_scene_w_;
    }
}

bool DovrelLogoIntroPlayer::prepare(int scene_w) {
    const auto path = resolve_dovrel_logo_path();
    if (!path) return false;
    const QImage source = to_argb(QImage(*path));
    if (source.isNull() || source.width() < 16 || source.height() < 8) return false;
    // Keeps the proportions: a 1200 x 400 logo at scene width 280 becomes round(93.3) = 93 px
    // high.
    const int nh =
        std::max(8, round_even(static_cast<double>(source.height()) * scene_w / source.width()));
    const QImage scaled = to_argb(lanczos_resize(source, scene_w, nh));
    if (scaled.isNull()) return false;
    const int w = scaled.width(), h = scaled.height();
    // The columns between the two pieces are dropped and the bar is drawn there. At w = 280 the
    // left piece covers columns 0 to 131 and the right one starts at 137.
    const int sw = std::max(1, round_even(w * 0.47));
    right_x_ = round_even(w * 0.49);
    left_ = scaled.copy(0, 0, sw, h);
    right_ = scaled.copy(right_x_, 0, w - right_x_, h);
    scene_size_ = QSize(w, h);
    ensure_canvas(w, h);
    return true;
}

void DovrelLogoIntroPlayer::ensure_canvas(int w, int h) {
    // A replay reuses the canvas, so a second start() does not add another one to the layout.
    if (canvas_) {
        canvas_->setFixedSize(w, h);
        return;
    }
    // Without a host there is no canvas; frames are still composed and kept in photo_.
    if (!host_) return;
    auto* canvas = new ImageCanvas(host_);
    canvas->setFixedSize(w, h);
    QLayout* layout = host_->layout();
    if (!layout) {
        auto* box = new QVBoxLayout(host_);
        box->setContentsMargins(0, 0, 0, 2);
        box->setSpacing(0);
        box->addWidget(canvas, 0, Qt::AlignHCenter | Qt::AlignTop);
    } else {
        layout->addWidget(canvas);
    }
    canvas->show();
    canvas_ = canvas;
}

// Layers the left piece, the bar and the right piece on a plain background. With final set, t_ms
// is ignored and the pieces stand at their end positions.
QImage DovrelLogoIntroPlayer::compose_dovrel(double t_ms, bool final,
                                             std::optional<double> fade) const {
    const int w = scene_size_.width(), h = scene_size_.height();
    const double t = t_ms / 1000.0;
    double u_right = 1, u_bar = 1, u_left = 1;
    int dy = 0, a_right = 255;
    if (!final) {
        // Times are in seconds: the right piece moves from 0.2 to 0.9, the bar grows from 0.75 to
        // 1.05, the left piece appears from 1.1 to 1.9.
        u_right = ease_out_cubic(progress(t, 0.2, 0.7));
        u_bar = ease_out_quad(progress(t, 0.75, 0.3));
        u_left = ease_out_quad(progress(t, 1.1, 0.8));
        // The right piece starts lower by 18 px per 600 px of scene width, so 8 px at w = 280, and
        // rises to 0.
        dy = round_even(18 * (w / 600.0) * (1 - u_right));
        a_right = static_cast<int>(255 * u_right);
    }
    QImage frame = blank_scene(w, h);

    const int sw = left_.width();
    if (u_left > 0 && sw > 0) {
        // Uncovers the left piece from the bar outward: its rightmost columns are pasted at their
        // final place. With sw = 132 and u_left = 0.5, columns 66 to 131 are shown.
        const int vis = std::min(sw, std::max(1, round_even(sw * u_left)));
        paste_with_own_alpha(frame, left_.copy(sw - vis, 0, vis, left_.height()), sw - vis, 0);
    }

    if (u_bar > 0) {
        const int cx = static_cast<int>(w * 0.475);
        const int bw = std::max(2, round_even(w * 0.005));
        const int bh = round_even(h * 0.6 * u_bar);
        // The bar grows up and down from the middle. With h = 93 and u_bar = 1, bh is 56, so y0 =
        // 46 - 28 = 18 and y1 = 74.
        const int y0 = floor_div(h, 2) - floor_div(bh, 2), y1 = floor_div(h, 2) + floor_div(bh, 2);
        const int x0 = cx - floor_div(bw, 2), x1 = cx + floor_div(bw, 2);
        const int alpha = static_cast<int>(255 * u_bar);
        // One less than the number of steps, so the last step reaches ratio 1 and the full bottom
        // colour; at least 1, to keep the division below valid.
        const int span = std::max(1, y1 - y0 - 1);
        const QColor top(theme::MAKER_NAVY), bottom(theme::MAKER_BLUE);
        auto shade = [](int from, int to, double ratio) {
            return round_even(from + (to - from) * ratio);
        };
        for (int yi = y0; yi < y1; ++yi) {
            const double ratio = static_cast<double>(yi - y0) / span;
            const QRgb colour = qRgba(shade(top.red(), bottom.red(), ratio),
                                      shade(top.green(), bottom.green(), ratio),
                                      shade(top.blue(), bottom.blue(), ratio), alpha);
            // Both corners included; pixels are replaced, not blended.
            for (int y = std::max(0, yi); y <= std::min(h - 1, yi + 1); ++y) {
                auto* row = reinterpret_cast<QRgb*>(frame.scanLine(y));
                for (int x = std::max(0, x0); x <= std::min(w - 1, x1); ++x) row[x] = colour;
            }
        }
    }

    if (a_right > 0 && !right_.isNull()) {
        paste_with_own_alpha(frame, a_right < 255 ? scale_alpha_int(right_, a_right) : right_,
                             right_x_, dy);
    }

    // From 0.998 up the frame counts as opaque and is not copied. Below that the alpha of the
    // whole frame is scaled, background included.
    if (fade && *fade < 0.998) frame = scale_alpha(frame, clamp01(*fade));
    return frame;
}

// Centres icon, word and digit as one row. Without a readable icon file the text alone is centred.
QImage DovrelLogoIntroPlayer::render_vlr_mark(int box_w, int box_h) const {
    QImage image = blank_scene(box_w, box_h);
    QImage icon;
    const QString icon_path = app_icon_path();
    if (QFileInfo(icon_path).isFile()) {
        const QImage raw = to_argb(QImage(icon_path));
        if (!raw.isNull()) icon = lanczos_resize(raw, VLR_BRAND_ICON_PX, VLR_BRAND_ICON_PX);
    }
    const QFont font = brand_font();
    const QFontMetrics fm(font);
    const QString word = QStringLiteral("Velorin"), digit = QStringLiteral("2");
    // Ink boxes relative to the ascender line, as text drawn "from the top" measures them.
    const QRect box1 = fm.tightBoundingRect(word).translated(0, fm.ascent());
    const QRect box2 = fm.tightBoundingRect(digit).translated(0, fm.ascent());
    const int w1 = box1.width(), w2 = box2.width();
    const int text_h = std::max(box1.height(), box2.height());
    int total = w1 + w2;
    if (!icon.isNull()) total += VLR_BRAND_ICON_PX + VLR_BRAND_ICON_TEXT_GAP;
    int x = std::max(0, floor_div(box_w - total, 2));
    if (!icon.isNull()) {
        paste_with_own_alpha(image, icon, x, floor_div(box_h - VLR_BRAND_ICON_PX, 2));
        x += VLR_BRAND_ICON_PX + VLR_BRAND_ICON_TEXT_GAP;
    }
    // Subtracting box1.top() centres the visible ink instead of the font's line box: the top of
    // the word's ink lands at (box_h - text_h) / 2.
    const int ty = floor_div(box_h - text_h, 2) - box1.top();
    const int baseline = ty + fm.ascent();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(QColor(theme::BRAND_BLUE));
    painter.drawText(x, baseline, word);
    painter.setPen(QColor(theme::ACCENT));
    painter.drawText(x + w1, baseline, digit);
    painter.end();
    return to_argb(image);
}

void DovrelLogoIntroPlayer::composite_dovrel(double t_ms, bool final, std::optional<double> fade) {
    show(compose_dovrel(t_ms, final, fade));
}

void DovrelLogoIntroPlayer::show_vlr_frame(double opacity) {
    // Rendered once per run and then reused, as it needs file access, scaling and text drawing
    // while the fade needs just a new alpha.
    if (!vlr_mark_) vlr_mark_ = render_vlr_mark(scene_size_.width(), scene_size_.height());
    QImage base = blank_scene(scene_size_.width(), scene_size_.height());
    const double op = clamp01(opacity);
    paste_with_own_alpha(base, op < 0.998 ? scale_alpha(*vlr_mark_, op) : *vlr_mark_, 0, 0);
    show(std::move(base));
}

void DovrelLogoIntroPlayer::show(QImage frame) {
    photo_ = std::move(frame);
    ++frames_shown_;
    // The cast holds because ensure_canvas() is the one place that sets canvas_, and it stores an
    // ImageCanvas.
    if (auto* canvas = static_cast<ImageCanvas*>(canvas_.data())) canvas->set_image(photo_);
}

bool DovrelLogoIntroPlayer::scheduler_alive() const {
    return !scheduler_.isNull();
}

void DovrelLogoIntroPlayer::schedule(int delay_ms) {
    if (!scheduler_alive()) return;
    // The timer belongs to the scheduler window: when the window goes, its ticks go with it.
    auto* timer = new QTimer(scheduler_.data());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer] {
        // The fired timer leaves the list before tick() adds the next one, and entries whose timer
        // was already deleted are dropped with it.
        std::erase_if(pending_, [timer](const QPointer<QTimer>& p) { return p == timer || !p; });
        timer->deleteLater();
        tick();
    });
    pending_.emplace_back(timer);
    timer->start(delay_ms);
}

void DovrelLogoIntroPlayer::tick() {
    if (!running_) return;
    if (!scheduler_alive()) return;  // host gone: stay put, no callback
    const double now = clock_();
    switch (phase_) {
        case Phase::Run: {
            const double elapsed = now - t0_;
            if (elapsed >= BUILD_UP_MS) {
                composite_dovrel(elapsed, true, 1.0);
                phase_ = Phase::Fade;
                fade_start_ = now;
                schedule(FADE_TICK_MS);
            } else {
                composite_dovrel(elapsed, false);
                schedule(RUN_TICK_MS);
            }
            return;
        }
        case Phase::Fade: {
            const double k = (now - fade_start_) / LOGO_FADE_MS;
            // smoothstep clamps k, so a late tick with k above 1 still gives opacity 0. At 200 ms
            // k is 0.5 and the logo is half faded.
            composite_dovrel(0, true, 1 - smoothstep(k));
            if (k >= 1) {
                vlr_mark_.reset();
                phase_ = Phase::VlrFade;
                vlr_fade_start_ = now;
                show_vlr_frame(0);
            }
            schedule(FADE_TICK_MS);
            return;
        }
        case Phase::VlrFade: {
            const double k2 = (now - vlr_fade_start_) / MARK_FADE_MS;
            // Drawn before the end test, so the last frame has the mark at full opacity even when
            // the tick comes late.
            show_vlr_frame(smoothstep(k2));
            if (k2 < 1) {
                schedule(FADE_TICK_MS);
                return;
            }
            // The state is reset before the signal, so a receiver sees running() as false and may
            // call start() again; no member is used after the emit.
            running_ = false;
            phase_ = Phase::Run;
            vlr_mark_.reset();
            try {
                Q_EMIT finished();
            } catch (...) {
                // A failing receiver must not break the host's event loop.
            }
            return;
        }
    }
}
