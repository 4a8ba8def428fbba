#pragma once
// The maker's logo intro: the logo builds up piece by piece (right piece rises, separator bar
// grows, left piece is uncovered), fades out, and the product mark fades in. Frames are composed
// off screen; a monotonic clock sets the timeline, so a slow host drops frames instead of
// stretching the animation. UI thread only.
#include <QImage>
#include <QObject>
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

// Easing helpers (t in seconds or as a fraction; c = clamp01(t)).
double clamp01(double x);
double progress(double t, double start, double dur);
double ease_out_quad(double t);
double ease_out_cubic(double t);
double smoothstep(double t);

// Pastes `src` onto `dst` at (x, y) with src's own alpha as mask; every channel, alpha
// included, becomes dst * (1 - m) + src * m. Whatever falls outside `dst` is cut off. `dst`
// must be ARGB32.
void paste_with_own_alpha(QImage& dst, const QImage& src, int x, int y);

// First existing bold UI font file, or nullopt.
std::optional<QString> vlr_ui_font_path();
// Candidate locations of "Dovrel.png", in lookup order.
QStringList dovrel_logo_paths();
// First candidate that is an existing file, or nullopt.
std::optional<QString> resolve_dovrel_logo_path();
// Scene width for a window (or content frame) of that inner width; 280 when not laid out yet.
int intro_scene_width_for_window_width(int window_inner_w);

class DovrelLogoIntroPlayer : public QObject {
    Q_OBJECT

  public:
    enum class Phase { Run, Fade, VlrFade };
    // Monotonic time in milliseconds (a test seam).
    using Clock = std::function<double()>;

    // Draws nothing until start(). `scheduler` is the host window whose timers drive the ticks;
    // `width_getter` answers the scene width at each start (a query, asked when needed).
    DovrelLogoIntroPlayer(QWidget* parent_host, QWidget* scheduler,
                          std::function<int()> width_getter = nullptr, int default_scene_w = 280);
    ~DovrelLogoIntroPlayer() override;
    DovrelLogoIntroPlayer(const DovrelLogoIntroPlayer&) = delete;
    DovrelLogoIntroPlayer& operator=(const DovrelLogoIntroPlayer&) = delete;

    // Plays from the first frame; false when the logo file is missing, unreadable or too small.
    bool start();
    // Stops at once; the canvas keeps its last frame and `finished` is not emitted.
    void cancel();

    bool running() const { return running_; }
    Phase phase() const { return phase_; }
    QSize scene_size() const { return scene_size_; }
    int left_piece_width() const { return left_.width(); }
    int right_piece_x() const { return right_x_; }
    // The frame on display (null before the first one) and the canvas that shows it.
    const QImage& current_frame() const { return photo_; }
    QWidget* canvas() const;
    int frames_shown() const { return frames_shown_; }

    // Frame of the logo at t_ms (composition only, nothing shown).
    QImage compose_dovrel(double t_ms, bool final, std::optional<double> fade = std::nullopt) const;
    // Product mark on the background, box_w x box_h.
    QImage render_vlr_mark(int box_w, int box_h) const;

    void set_clock_for_tests(Clock clock);

  Q_SIGNALS:
    // The animation played to its end (not after cancel()).
    void finished();

  private:
    int scene_w();
    bool prepare(int scene_w);
    void ensure_canvas(int w, int h);
    void composite_dovrel(double t_ms, bool final, std::optional<double> fade = std::nullopt);
    void show_vlr_frame(double opacity);
    void show(QImage frame);
    void tick();
    void schedule(int delay_ms);
    bool scheduler_alive() const;

    QPointer<QWidget> host_;
    QPointer<QWidget> scheduler_;
    std::function<int()> width_getter_;
    int default_scene_w_;
    Clock clock_;

    QPointer<QWidget> canvas_;
    QImage photo_;
    int frames_shown_ = 0;
    std::vector<QPointer<QTimer>> pending_;
    bool running_ = false;
    Phase phase_ = Phase::Run;
    bool assets_ok_ = false;
    QImage left_, right_;
    int right_x_ = 0;
    QSize scene_size_{1, 1};
    std::optional<QImage> vlr_mark_;
    double t0_ = 0, fade_start_ = 0, vlr_fade_start_ = 0;
};
