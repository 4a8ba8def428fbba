/*
 * Checks the logo intro animation through the frames it draws: scene width, easing curves, piece
 * placement, phases, restart, cancellation and loss of the host widget. The fixture points the
 * resource folder at a temporary directory, writes a synthetic logo there and gives the player a
 * clock that moves only when a test says so. Real timer ticks still drive the drawing, so
 * advance_to() sets the time and waits for a new frame. Expected frames come from
 * compose_dovrel(), which draws the scene for a given time without the clock.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "support/settle.h"
#include "support/temp_dir.h"
#include "ui/resources.h"
#include "ui/settings/maker_logo_intro.h"

namespace {

// Fully opaque, so a whole pixel, alpha included, can be compared with it.
constexpr QRgb BG = 0xfff8fafc;

// A logo laid out like the real one: opaque red left piece, transparent gap, opaque green right
// piece; the left piece's right edge and the right piece's top are marked so their placement
// shows in the frames.
QImage make_logo(int w, int h) {
    QImage logo(w, h, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; the fill makes the gap between the pieces transparent.
    logo.fill(Qt::transparent);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Integer arithmetic: for a width of 560, red covers columns 0 to 262 and green starts
            // at 274 + 2 = 276, which leaves 13 transparent columns.
            if (x < w * 47 / 100) logo.setPixel(x, y, qRgba(220, 0, 0, 255));
            if (x >= w * 49 / 100 + 2) logo.setPixel(x, y, qRgba(0, 200, 0, 255));
        }
    }
    return logo;
}

class LogoIntroTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // With its own resource folder, each test decides whether a logo exists. Only the icon
        // needed for the final mark is put there in advance.
        set_resource_dir_for_tests(QString::fromStdString(tmp_.path().string()));
        QFile::copy(QStringLiteral(VELORIN2_SOURCE_DIR "/app/resources/vlr2.ico"),
                    QString::fromStdString((tmp_ / "vlr2.ico").string()));
        host_window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host_window_.get());
        host_ = new QWidget(host_window_.get());
        layout->addWidget(host_);
    }
    void TearDown() override {
        // The player goes first, since it was given pointers to both the host and its window.
        // Resetting a window that a test has already destroyed does nothing.
        player_.reset();
        host_window_.reset();
        set_resource_dir_for_tests(QString());
    }
    void write_logo(const QImage& logo) {
        ASSERT_TRUE(logo.save(QString::fromStdString((tmp_ / "Dovrel.png").string())));
    }
    DovrelLogoIntroPlayer& make_player(int scene_w = 280) {
        // The width is captured by value because the player calls this function after
        // make_player() has returned.
        player_ = std::make_unique<DovrelLogoIntroPlayer>(host_, host_window_.get(),
                                                          [scene_w] { return scene_w; });
        QObject::connect(player_.get(), &DovrelLogoIntroPlayer::finished,
                         [this] { ++completions_; });
        // Set before any test calls start(), so that the timeline begins at the fake time.
        player_->set_clock_for_tests([this] { return now_ms_; });
        return *player_;
    }
    // Moves the fake clock and waits for the next tick to draw.
    void advance_to(double ms) {
        now_ms_ = ms;
        // No events run between the clock change and this count, so the next frame drawn already
        // uses the new time. If ticks have stopped, the wait fails.
        const int before = player_->frames_shown();
        ASSERT_TRUE(test::wait_until([&] { return player_->frames_shown() > before; }));
    }

    test::TempDir tmp_;
    std::unique_ptr<QWidget> host_window_;
    // Owned by host_window_ through Qt's parent relation, and deleted with it.
    QWidget* host_ = nullptr;
    std::unique_ptr<DovrelLogoIntroPlayer> player_;
    // Not zero, so a timeline that used the clock value itself instead of the elapsed time would
    // fail.
    double now_ms_ = 1000;
    int completions_ = 0;
};

TEST(IntroSceneWidth, FollowsWindowWidthWithinBounds) {
    // Widths 0 and 80 give the fallback of 280, while 81 already falls under the lower bound of
    // 220. 400 lies between the bounds and gives 293; from 512 on, the cases stay at 380.
    const std::pair<int, int> cases[] = {{0, 280},   {80, 280},  {81, 220},  {307, 220},
                                         {400, 293}, {512, 380}, {520, 380}, {2000, 380}};
    for (auto [window_w, scene_w] : cases) {
        EXPECT_EQ(intro_scene_width_for_window_width(window_w), scene_w) << window_w;
    }
}

TEST(IntroEasing, ClampsAndEases) {
    // A zero last argument must give 1.0 and not a division by zero; a time before the start gives
    // 0.
    EXPECT_EQ(progress(5, 1, 0), 1.0);
    EXPECT_EQ(progress(0.1, 0.2, 0.7), 0.0);
    // Worked at 0.5: 1 - 0.5² = 0.75, 1 - 0.5³ = 0.875, and 3 · 0.25 - 2 · 0.125 = 0.5. Inputs
    // outside 0 to 1 are clamped; without that, ease_out_cubic(-1) would be -7.
    EXPECT_DOUBLE_EQ(ease_out_quad(0.5), 0.75);
    EXPECT_DOUBLE_EQ(ease_out_cubic(0.5), 0.875);
    EXPECT_DOUBLE_EQ(smoothstep(0.5), 0.5);
    EXPECT_EQ(smoothstep(3), 1.0);
    EXPECT_EQ(ease_out_cubic(-1), 0.0);
}

TEST_F(LogoIntroTest, GeometryOf560x140LogoAt280) {
    write_logo(make_logo(560, 140));
    auto& player = make_player(280);
    ASSERT_TRUE(player.start());
    // The scene keeps the logo's proportions: half the width gives half the height. The left piece
    // ends before column 132 and the right one starts at 137, so five columns lie between them.
    EXPECT_EQ(player.scene_size(), QSize(280, 70));
    EXPECT_EQ(player.left_piece_width(), 132);
    EXPECT_EQ(player.right_piece_x(), 137);
    ASSERT_NE(player.canvas(), nullptr);
    EXPECT_EQ(player.canvas()->size(), QSize(280, 70));

    // First frame: an empty scene.
    const QImage first = player.current_frame();
    for (int x : {10, 133, 200}) EXPECT_EQ(first.pixel(x, 35), BG) << x;

    // The complete bar fills columns 132-134 and rows 14-56, navy at its top, blue at its bottom.
    const QImage done = player.compose_dovrel(0, true);
    EXPECT_EQ(done.pixel(133, 14), qRgba(12, 42, 87, 255));
    EXPECT_EQ(done.pixel(132, 56), qRgba(29, 100, 255, 255));
    // The mask leaves alpha out and compares only the colour across the bar.
    EXPECT_EQ(done.pixel(134, 35) & 0xffffff, done.pixel(133, 35) & 0xffffff);
    for (int y : {13, 57}) EXPECT_EQ(done.pixel(133, y), BG) << y;
    for (int x : {135, 136}) EXPECT_EQ(done.pixel(x, 35), BG) << x;
    EXPECT_EQ(qRed(done.pixel(10, 35)), 220);     // left piece
    EXPECT_EQ(qGreen(done.pixel(200, 35)), 200);  // right piece

    // Just after 0.2 s the right piece starts to show 8 px below its place.
    const QImage rising = player.compose_dovrel(201, false);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(rising.pixel(200, y), BG) << y;
    // The piece is still nearly transparent at 201 ms, so the test asks only that the pixel
    // differs from the background.
    EXPECT_NE(rising.pixel(200, 8), BG);

    // Halfway through its uncovering, the left piece shows only next to the bar.
    const QImage half = player.compose_dovrel(1500, false);
    // The uncovering runs outwards from the bar: column 125 already has its full red while column
    // 5 is still empty.
    EXPECT_EQ(half.pixel(5, 35), BG);
    EXPECT_EQ(qRed(half.pixel(125, 35)), 220);
}

TEST_F(LogoIntroTest, RefusesMissingOrTooSmallLogo) {
    auto& player = make_player();
    EXPECT_FALSE(player.start());  // no file
    // A refused start leaves no canvas widget behind in the host.
    EXPECT_EQ(player.canvas(), nullptr);
    // One dimension at a time is too small, so width and height are each checked on their own.
    for (QSize size : {QSize(15, 140), QSize(560, 7)}) {
        write_logo(make_logo(size.width(), size.height()));
        EXPECT_FALSE(player.start()) << size.width() << "x" << size.height();
        EXPECT_FALSE(player.running());
    }
    // The file exists but cannot be decoded, which must be refused just like a missing one.
    test::write_file(tmp_ / "Dovrel.png", "not an image");
    EXPECT_FALSE(player.start());
}

TEST_F(LogoIntroTest, TimelineFollowsClockThroughStallsAndCompletes) {
    write_logo(make_logo(560, 140));
    auto& player = make_player();
    const double t0 = now_ms_;
    ASSERT_TRUE(player.start());
    advance_to(t0 + 300);
    // Equality with a frame composed for exactly 300 ms shows that drawing depends on elapsed time
    // and not on the number of ticks.
    EXPECT_EQ(player.current_frame(), player.compose_dovrel(300, false));
    // The host stalls for 500 ms: the next frame shows the timeline 500 ms later.
    advance_to(t0 + 800);
    EXPECT_EQ(player.current_frame(), player.compose_dovrel(800, false));
    // The first phase ends at 1950 ms, the fade takes 400 and the fade to the mark 450, so the
    // whole intro lasts 2800 ms.
    advance_to(t0 + 1950);
    EXPECT_EQ(player.phase(), DovrelLogoIntroPlayer::Phase::Fade);
    advance_to(t0 + 1950 + 200);  // halfway through the fade: smoothstep(0.5) = 0.5
    EXPECT_EQ(player.current_frame(), player.compose_dovrel(0, true, 0.5));
    advance_to(t0 + 1950 + 400);
    EXPECT_EQ(player.phase(), DovrelLogoIntroPlayer::Phase::VlrFade);
    // The completion signal waits for the mark to be fully shown; the end of the first fade does
    // not send it.
    EXPECT_EQ(completions_, 0);
    advance_to(t0 + 1950 + 400 + 450);
    EXPECT_FALSE(player.running());
    EXPECT_EQ(completions_, 1);
    // The product mark stays: icon (orange) then the words in brand blue.
    const QImage mark = player.current_frame();
    // Scans the middle row for colour ranges instead of exact values, since scaling and smoothed
    // edges blend the colours.
    bool orange = false, blue = false;
    for (int x = 0; x < 280; ++x) {
        const QColor c = QColor::fromRgba(mark.pixel(x, 35));
        orange |= c.red() > 200 && c.green() < 120 && c.blue() < 60;
        blue |= c.red() < 90 && c.blue() > 70 && c.blue() < 140;
    }
    EXPECT_TRUE(orange);
    EXPECT_TRUE(blue);
    // Nothing more is scheduled.
    const int frames = player.frames_shown();
    now_ms_ += 5000;
    // Runs the event loop in real time, so a timer still active would get to draw and raise the
    // frame count.
    test::run_events_for(100);
    EXPECT_EQ(player.frames_shown(), frames);
}

TEST_F(LogoIntroTest, RestartBeginsAgainOnTheSameCanvas) {
    write_logo(make_logo(560, 140));
    auto& player = make_player();
    ASSERT_TRUE(player.start());
    advance_to(now_ms_ + 1500);
    QWidget* canvas = player.canvas();
    // Started again in mid-run, without a cancel first.
    ASSERT_TRUE(player.start());
    EXPECT_EQ(player.canvas(), canvas);
    EXPECT_EQ(player.phase(), DovrelLogoIntroPlayer::Phase::Run);
    // At 1500 ms the right piece had already appeared here; the background shows that the first
    // frame was drawn again.
    EXPECT_EQ(player.current_frame().pixel(200, 35), BG);
    // A single child means that the canvas was reused, not stacked on the old one.
    EXPECT_EQ(host_->findChildren<QWidget*>().size(), 1);
}

TEST_F(LogoIntroTest, CancelDuringFadeKeepsHalfFadedFrame) {
    write_logo(make_logo(560, 140));
    auto& player = make_player();
    const double t0 = now_ms_;
    ASSERT_TRUE(player.start());
    advance_to(t0 + 2000);
    advance_to(t0 + 2000 + 200);
    // Taken before cancel(), which must leave this exact picture on screen and send no completion.
    const QImage half = player.current_frame();
    player.cancel();
    now_ms_ += 5000;
    test::run_events_for(100);
    EXPECT_EQ(player.current_frame(), half);
    EXPECT_FALSE(player.running());
    EXPECT_EQ(completions_, 0);
}

TEST_F(LogoIntroTest, DestroyedHostStopsTicksWithoutCallback) {
    write_logo(make_logo(560, 140));
    auto& player = make_player();
    ASSERT_TRUE(player.start());
    advance_to(now_ms_ + 500);
    // Destroys the host and the canvas with it, while the player lives on.
    host_window_.reset();
    now_ms_ += 5000;
    test::run_events_for(150);
    // Losing the host is neither a completion nor a cancel: the player still counts as running,
    // sends no signal, and canvas() returns null instead of a dangling pointer.
    EXPECT_TRUE(player.running());
    EXPECT_EQ(completions_, 0);
    EXPECT_EQ(player.canvas(), nullptr);
    player.cancel();  // still safe afterwards
}

}  // namespace
