// labels: threads
// The size rule of the screenshot PNG: reductions by 0.85 with floors, each from the previous
// image, and the last PNG when nothing fits. The bound is injected so small images can hit it.
#include <gtest/gtest.h>
#include <QImage>
#include <QPainter>

#include <random>

#include "capture/lanczos.h"
#include "capture/png_encoder.h"
#include "capture/screenshot_manager.h"

namespace {

std::vector<QSize> sizes(std::initializer_list<std::pair<int, int>> list) {
    std::vector<QSize> out;
    for (auto [w, h] : list) out.emplace_back(w, h);
    return out;
}

// Noise so that PNG sizes shrink at every reduction.
QImage noisy(int w, int h) {
    // The generator has a fixed seed, so each call with the same size gives the same pixels and
    // tests can compare PNG bytes between two encodings.
    QImage img(w, h, QImage::Format_RGB32);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        // Each colour channel is six random bits over 0x40, so it lies between 64 and 127. The top
        // byte stays 0xff, as Format_RGB32 expects.
        for (int x = 0; x < w; ++x) line[x] = 0xff000000u | (rng() & 0x3f3f3fu) | 0x404040u;
    }
    return img;
}

TEST(ScreenshotSizeRule, WorkedSequences) {
    // Each size is 0.85 times the one before, cut down to whole pixels: 1632 gives 1387.2, so
    // 1387, and 1387 gives 1178.95, so 1178. The last step would be 613 x 345 and is raised to the
    // floors, 640 x 360.
    EXPECT_EQ(ScreenshotManager::reduction_sizes({1920, 1080}), sizes({{1632, 918},
                                                                       {1387, 780},
                                                                       {1178, 663},
                                                                       {1001, 563},
                                                                       {850, 478},
                                                                       {722, 406},
                                                                       {640, 360}}));
    // The height reaches 360 at the seventh reduction while the width goes on: 1446, 1229, 1044.
    // The list ends after eight reductions with the width still above 640, so reaching both floors
    // is not the only way it ends.
    EXPECT_EQ(ScreenshotManager::reduction_sizes({3840, 1080}), sizes({{3264, 918},
                                                                       {2774, 780},
                                                                       {2357, 663},
                                                                       {2003, 563},
                                                                       {1702, 478},
                                                                       {1446, 406},
                                                                       {1229, 360},
                                                                       {1044, 360}}));
    EXPECT_TRUE(ScreenshotManager::reduction_sizes({640, 360}).empty());
    EXPECT_TRUE(ScreenshotManager::reduction_sizes({300, 200}).empty());  // below both floors
    // A side already below its floor is kept, not raised: the height stays 300, while the width
    // would be 595 and stops at 640.
    EXPECT_EQ(ScreenshotManager::reduction_sizes({700, 300}), sizes({{640, 300}}));
}

TEST(ScreenshotSizeRule, FittingImageIsSentUnchanged) {
    ScreenshotManager manager;
    const QImage img = noisy(800, 450);
    std::vector<QSize> tried;
    const QByteArray png = manager.prepare_for_upload(img, &tried);
    // A single entry shows that the original size was tried first and that no reduction followed
    // it.
    EXPECT_EQ(tried, sizes({{800, 450}}));
    EXPECT_EQ(png, encode_png(img));
}

// Cheap to encode: the rule, not the compression, is under test.
QImage banded(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        // Integer division makes flat cells of 40 x 30 pixels, which compress quickly. The modulo
        // keeps red and green in range on wide images.
        for (int x = 0; x < w; ++x) line[x] = qRgb((x / 40) * 9 % 256, (y / 30) * 7 % 256, 90);
    }
    return img;
}

TEST(ScreenshotSizeRule, NeverFittingFullHdStopsAtTheFloorsWithTheLastPng) {
    ScreenshotManager manager(1);  // nothing fits
    std::vector<QSize> tried;
    const QByteArray png = manager.prepare_for_upload(banded(1920, 1080), &tried);
    // The tried list begins with the original size, which reduction_sizes() leaves out, so it is
    // added here by hand.
    std::vector<QSize> expected = {{1920, 1080}};
    for (QSize s : ScreenshotManager::reduction_sizes({1920, 1080})) expected.push_back(s);
    EXPECT_EQ(tried, expected);
    QImage back;
    ASSERT_TRUE(back.loadFromData(png, "PNG"));
    EXPECT_EQ(back.size(), QSize(640, 360));
}

TEST(ScreenshotSizeRule, WideScreenKeepsShrinkingItsWidthAtTheHeightFloor) {
    ScreenshotManager manager(1);
    std::vector<QSize> tried;
    const QByteArray png = manager.prepare_for_upload(banded(3840, 1080), &tried);
    // The original plus eight reductions. Index 0 is the original, so index 7 is the seventh
    // reduction, the first one at the height floor.
    ASSERT_EQ(tried.size(), 9u);
    EXPECT_EQ(tried[7], QSize(1229, 360));
    EXPECT_EQ(tried[8], QSize(1044, 360));
    QImage back;
    ASSERT_TRUE(back.loadFromData(png, "PNG"));
    EXPECT_EQ(back.size(), QSize(1044, 360));
}

TEST(ScreenshotSizeRule, StopsAtTheFirstReductionThatFitsExactlyAtTheBound) {
    // Each step starts from the previous reduction, not from the original.
    const QImage img = noisy(900, 500);
    // For 900 x 500 the first two steps are 765 x 425 and 650 x 361, both still above the floors.
    const auto steps = ScreenshotManager::reduction_sizes(img.size());
    QImage chained = lanczos_resize(img, steps[0].width(), steps[0].height());
    chained = lanczos_resize(chained, steps[1].width(), steps[1].height());
    const QByteArray expected = encode_png(chained);

    // The bound is the exact byte count of the second reduction, so a PNG as large as the bound
    // has to count as fitting. With a strict comparison the manager would go on to a third
    // reduction.
    ScreenshotManager manager(expected.size());
    std::vector<QSize> tried;
    const QByteArray png = manager.prepare_for_upload(img, &tried);
    EXPECT_EQ(tried, (std::vector<QSize>{img.size(), steps[0], steps[1]}));
    EXPECT_EQ(png, expected);
}

TEST(ScreenshotSizeRule, EncodingIsAPngAtLevelSix) {
    ScreenshotManager manager;
    const QImage img = noisy(64, 64);
    const QByteArray png = manager.encode_png_bytes(img);
    EXPECT_EQ(png, encode_png(img, 6));
    QImage back;
    ASSERT_TRUE(back.loadFromData(png, "PNG"));
    // Images of different formats do not compare equal, so the decoded PNG is brought back to
    // RGB32 first.
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), img);
}

}  // namespace

// An encoding that fails at any step reaches the caller as a failure: never the PNG of an earlier
// step, which is known to be over the bound.
TEST(ScreenshotSizeRule, FailedEncodingAtAnyStepIsAFailureNotTheLastPng) {
    // Call 1 encodes the original and calls 2 to 4 the first three reductions, so both a failure
    // at once and one after earlier successes are covered.
    for (int failing = 1; failing <= 4; ++failing) {
        SCOPED_TRACE(failing);
        ScreenshotManager manager(1);  // nothing fits: every step is tried
        int calls = 0;
        manager.set_encoder_for_tests([&](const QImage& image) {
            return ++calls == failing ? QByteArray() : encode_png(image, 6);
        });
        std::vector<QSize> tried;
        EXPECT_TRUE(manager.prepare_for_upload(banded(1920, 1080), &tried).isEmpty());
        EXPECT_EQ(calls, failing) << "no step after the failure";
        // The size whose encoding failed is listed too, so the count equals the number of the
        // failing call.
        EXPECT_EQ(tried.size(), static_cast<std::size_t>(failing));
        // The encoder lambda counts through this reference. Without the reset the counter would
        // already be past the failing number and encode() would meet no failure.
        calls = 0;
        EXPECT_TRUE(manager.encode(banded(1920, 1080)).isEmpty());
        EXPECT_EQ(manager.last_error(), "PNG encoding failed");
    }
}
