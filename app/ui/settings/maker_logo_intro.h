#pragma once
// The maker's logo intro: the logo builds up piece by piece (right piece rises, separator bar
// grows, left piece is uncovered), fades out, and the product mark fades in. Frames are composed
// off screen; a monotonic clock sets the timeline, so a slow host drops frames instead of
// stretching the animation. UI thread only.
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QTimer;
class QWidget;

// Product mark geometry, shared with the static mark of the About tab.
inline constexpr int VLR_BRAND_ICON_PX = 52;
inline constexpr int VLR_BRAND_FONT_PX = 22;
inline constexpr int VLR_BRAND_ICON_TEXT_GAP = 10;

// Easing helpers (t in seconds or as a fraction; c = _clamp01(t)).
double _clamp01(double x);
double _progress(double t, double start, double dur);
double _ease_out_quad(double t);
double _ease_out_cubic(double t);
double _smoothstep(double t);

// Pastes `src` onto `dst` at (x, y) with src's own alpha as mask; every channel, alpha
// included, becomes dst * (1 - m) + src * m. Whatever falls outside `dst` is cut off. `dst`
// must be ARGB32.
void paste_with_own_alpha(QImage& dst, const QImage& src, int x, int y);

// First existing bold UI font file, or nullopt.
std::optional<QString> _vlr_ui_font_path();
// Candidate locations of "Dovrel.png", in lookup order.
QStringList dovrel_logo_paths();
// First candidate that is an existing file, or nullopt.
std::optional<QString> resolve_dovrel_logo_path();
// Scene width for a window (or content frame) of that inner width; 280 when not laid out yet.
int intro_scene_width_for_window_width(int window_inner_w);

class DovrelLogoIntroPlayer {
  public:
    enum class Phase { run, fade, vlr_fade };
    // Monotonic time in milliseconds.
    using Clock = std::function<double()>;

    // Draws nothing until start(). `scheduler` is the host window whose timers drive the ticks.
    DovrelLogoIntroPlayer(QWidget* parent_host, QWidget* scheduler,
                          std::function<void()> on_complete = nullptr,
                          std::function<int()> width_getter = nullptr, int default_scene_w = 280);
    ~DovrelLogoIntroPlayer();
    DovrelLogoIntroPlayer(const DovrelLogoIntroPlayer&) = delete;
    DovrelLogoIntroPlayer& operator=(const DovrelLogoIntroPlayer&) = delete;

    // Plays from the first frame; false when the logo file is missing, unreadable or too small.
    bool start();
    // Stops at once; the canvas keeps its last frame and the completion callback is not run.
    void cancel();

    bool running() const { return _running; }
    Phase phase() const { return _phase; }
    QSize scene_size() const { return _scene_size; }
    int left_piece_width() const { return _left.width(); }
    int right_piece_x() const { return _right_x; }
    // The frame on display (null before the first one) and the canvas that shows it.
    const QImage& current_frame() const { return _photo; }
    QWidget* canvas() const;
    int frames_shown() const { return _frames_shown; }

    // Frame of the logo at t_ms (composition only, nothing shown).
    QImage _compose_dovrel(double t_ms, bool final,
                           std::optional<double> fade = std::nullopt) const;
    // Product mark on the background, box_w x box_h.
    QImage _render_vlr_mark(int box_w, int box_h) const;

    void set_clock_for_tests(Clock clock);

  private:
    int _scene_w();
    bool _prepare(int scene_w);
    void _ensure_canvas(int w, int h);
    void _composite_dovrel(double t_ms, bool final, std::optional<double> fade = std::nullopt);
    void _show_vlr_frame(double opacity);
    void _show(QImage frame);
    void _tick();
    void _schedule(int delay_ms);
    bool _scheduler_alive() const;

    QPointer<QWidget> _host;
    QPointer<QWidget> _scheduler;
    std::function<void()> _on_complete;
    std::function<int()> _width_getter;
    int _default_scene_w;
    Clock _clock;

    QPointer<QWidget> _canvas;
    QImage _photo;
    int _frames_shown = 0;
    std::vector<QPointer<QTimer>> _pending;
    bool _running = false;
    Phase _phase = Phase::run;
    bool _assets_ok = false;
    QImage _left, _right;
    int _right_x = 0;
    QSize _scene_size{1, 1};
    std::optional<QImage> _vlr_mark;
    double _t0 = 0, _fade_start = 0, _vlr_fade_start = 0;
};
