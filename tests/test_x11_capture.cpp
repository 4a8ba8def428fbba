// labels: threads
// Capture of the real X screen: the whole desktop at full resolution, a PNG that is exactly the
// grab, buffers reused without disturbing images still in use.
#include <gtest/gtest.h>
#include <QApplication>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <thread>

#include "capture/screenshot_manager.h"
#include "platform/screen_grab.h"
#include "support/programs.h"
#include "support/settle.h"

namespace {

// Paints the root window one colour (no window manager needed).
void set_root_colour(const char* colour) {
    ASSERT_TRUE(test::program_available("xsetroot"));
    ASSERT_TRUE(test::run_program(QStringLiteral("xsetroot"),
                                  {QStringLiteral("-solid"), QLatin1String(colour)}));
}

class X11Capture : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(test::x_display_available()); }
};

TEST_F(X11Capture, WholeScreenAtFullResolutionWithExactBase64) {
    set_root_colour("#102030");
    QWidget marker;
    marker.setStyleSheet(QStringLiteral("background: #ea580c"));
    marker.setGeometry(100, 200, 50, 40);
    marker.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    marker.show();
    test::run_events_for(500);
    ScreenshotManager manager;
    const auto capture = manager.capture();
    ASSERT_TRUE(capture.has_value()) << manager.last_error();
    const QScreen* screen = QApplication::primaryScreen();
    EXPECT_EQ(capture->image.size(), screen->geometry().size() * screen->devicePixelRatio());
    EXPECT_EQ(capture->image.pixel(5, 5), qRgb(0x10, 0x20, 0x30));
    EXPECT_EQ(capture->image.pixel(120, 220), qRgb(0xea, 0x58, 0x0c));

    QImage back;
    ASSERT_TRUE(back.loadFromData(capture->png, "PNG"));
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), capture->image);
}

TEST_F(X11Capture, ReducedPngStillComesWithTheFullResolutionImage) {
    set_root_colour("#334155");
    ScreenshotManager manager(1);
    const auto capture = manager.capture();
    ASSERT_TRUE(capture.has_value()) << manager.last_error();
    EXPECT_EQ(capture->image.width(), QApplication::primaryScreen()->size().width());
    QImage back;
    ASSERT_TRUE(back.loadFromData(capture->png, "PNG"));
    EXPECT_EQ(back.size(), QSize(640, 360));
}

TEST_F(X11Capture, ImagesKeptByTheCallerSurviveLaterCaptures) {
    ScreenshotManager manager;
    set_root_colour("#ff0000");
    auto first = manager.capture();
    ASSERT_TRUE(first.has_value());
    first->png.clear();
    set_root_colour("#00ff00");
    auto second = manager.capture();
    set_root_colour("#0000ff");
    const QImage kept = second->image;
    second.reset();                  // its memory is free again...
    auto third = manager.capture();  // ...and is written again here
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(first->image.pixel(3, 3), qRgb(255, 0, 0));
    EXPECT_EQ(kept.pixel(3, 3), qRgb(0, 255, 0));  // still held: not reused
    EXPECT_EQ(third->image.pixel(3, 3), qRgb(0, 0, 255));
}

// The picture is the grab's own memory: it must stay intact when the grabber lets that memory go,
// grabs again, or is destroyed with its display connection.
TEST_F(X11Capture, PictureOutlivesReleasedBuffersAndItsManager) {
    set_root_colour("#ff0000");
    QImage kept;
    {
        ScreenshotManager manager(ScreenshotManager::MAX_PAYLOAD_BYTES, 0);  // nothing kept warm
        kept = manager.grab();
        ASSERT_FALSE(kept.isNull()) << manager.last_error();
        manager.release_buffers();
        set_root_colour("#00ff00");
        const QImage next = manager.grab();
        ASSERT_FALSE(next.isNull()) << manager.last_error();
        EXPECT_EQ(next.pixel(3, 3), qRgb(0, 255, 0));
    }
    EXPECT_EQ(kept.pixel(3, 3), qRgb(255, 0, 0));
    EXPECT_EQ(kept.pixel(kept.width() - 1, kept.height() - 1), qRgb(255, 0, 0));
}

// On the usual 24-bit server the pixels come without a copy, and a grab made while they are
// held does not write into them.
TEST_F(X11Capture, HeldPixelsAreNeitherCopiedNorOverwritten) {
    set_root_colour("#123456");
    platform::ScreenGrabber grabber;
    const platform::ScreenGrabber::Storage no_copy = [](int, int, size_t) -> uint8_t* {
        ADD_FAILURE() << "pixels copied";
        return nullptr;
    };
    platform::ScreenPixels held;
    ASSERT_TRUE(grabber.grab(no_copy, held)) << grabber.last_error();
    ASSERT_TRUE(held.lease);
    set_root_colour("#abcdef");
    platform::ScreenPixels later;
    ASSERT_TRUE(grabber.grab(no_copy, later)) << grabber.last_error();
    EXPECT_NE(later.data, held.data);
    const auto pixel = [](const platform::ScreenPixels& p) {
        return reinterpret_cast<const uint32_t*>(p.data)[0] & 0xffffffu;
    };
    EXPECT_EQ(pixel(held), 0x123456u);
    EXPECT_EQ(pixel(later), 0xabcdefu);
}

// Key presses that replace an open window take turns between two buffers: the one the window
// holds stays untouched, and the other, given back by the window before, is grabbed into again
// rather than made anew. Once nothing is held, a trim keeps one.
TEST_F(X11Capture, PressesWhileAWindowHoldsThePictureTakeTurnsBetweenTwoBuffers) {
    platform::ScreenGrabber grabber;
    const platform::ScreenGrabber::Storage no_copy = [](int, int, size_t) -> uint8_t* {
        return nullptr;
    };
    const auto grab = [&](const char* colour) {
        set_root_colour(colour);
        platform::ScreenPixels pixels;
        EXPECT_TRUE(grabber.grab(no_copy, pixels)) << grabber.last_error();
        return pixels;
    };
    platform::ScreenPixels first = grab("#111111");
    const std::uint8_t* first_data = first.data;
    platform::ScreenPixels second = grab("#222222");
    EXPECT_NE(second.data, first_data);
    first = {};  // the first window is gone
    grabber.trim_buffers();
    EXPECT_TRUE(grabber.pixels_held());
    platform::ScreenPixels third = grab("#333333");
    EXPECT_EQ(third.data, first_data);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(second.data)[0] & 0xffffffu, 0x222222u);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(third.data)[0] & 0xffffffu, 0x333333u);
    second = {};
    third = {};
    EXPECT_FALSE(grabber.pixels_held());
}

// The virtual desktop is the bounding box of all monitors.
TEST_F(X11Capture, GrabCoversEveryMonitor) {
    ASSERT_TRUE(test::program_available("xrandr"));
    const QString xrandr = QStringLiteral("xrandr");
    ASSERT_TRUE(
        test::run_program(xrandr, {QStringLiteral("--setmonitor"), QStringLiteral("velorin-a"),
                                   QStringLiteral("800/200x600/150+0+0"), QStringLiteral("none")}));
    ASSERT_TRUE(test::run_program(
        xrandr, {QStringLiteral("--setmonitor"), QStringLiteral("velorin-b"),
                 QStringLiteral("600/150x400/100+800+100"), QStringLiteral("none")}));
    // The server's own monitor would cover the whole root: hide it while the test runs.
    QProcess list;
    list.start(xrandr, {QStringLiteral("--listmonitors")});
    list.waitForFinished(5000);
    const QString monitors = QString::fromUtf8(list.readAllStandardOutput());

    platform::ScreenGrabber grabber;
    std::vector<uint8_t> buffer;
    platform::ScreenPixels pixels;
    const bool ok = grabber.grab(
        [&](int, int h, size_t stride) {
            buffer.resize(stride * h);
            return buffer.data();
        },
        pixels);
    test::run_program(xrandr, {QStringLiteral("--delmonitor"), QStringLiteral("velorin-a")});
    test::run_program(xrandr, {QStringLiteral("--delmonitor"), QStringLiteral("velorin-b")});
    ASSERT_TRUE(ok) << grabber.last_error();
    EXPECT_TRUE(pixels.whole_desktop);
    // With the automatic monitor of the whole root still listed the box is the root itself.
    const QSize root = QApplication::primaryScreen()->virtualSize();
    if (monitors.count(QStringLiteral("\n")) > 3) {
        EXPECT_EQ(QSize(pixels.width, pixels.height), root) << monitors.toStdString();
    } else {
        EXPECT_EQ(QSize(pixels.width, pixels.height), QSize(1400, 600)) << monitors.toStdString();
    }
}

}  // namespace
