// What leaves the workstation after the review: the bounding box of the screens kept, gaps and
// left-out screens black, black boxes solid in the pixels (also once the size rule has reduced
// the picture), and the screens of a grab that came out flat.
#include <gtest/gtest.h>
#include <QColor>
#include <QImage>

#include "capture/grab_summary.h"
#include "capture/screenshot_edit.h"
#include "capture/screenshot_manager.h"
#include "support/pictures.h"
#include "support/pixel_counts.h"

namespace {

using Mark = ScreenshotEdit::Mark;
const QColor ACCENT(0xea, 0x58, 0x0c);

using test::noise;

// Three monitors side by side, the middle one taller, as an office desk has them.
const std::vector<QRect> DESK = {QRect(0, 120, 400, 300), QRect(400, 0, 500, 420),
                                 QRect(900, 120, 400, 300)};
const QSize DESK_GRAB(1300, 420);

}  // namespace

TEST(ScreenshotEdit, WhatIsSentIsTheBoundingBoxOfTheKeptScreens) {
    const struct {
        const char* name;
        std::vector<bool> left_out;
        QRect expected;
    } cases[] = {
        {"all kept", {}, QRect(QPoint(0, 0), DESK_GRAB)},
        {"right one out", {false, false, true}, QRect(0, 0, 900, 420)},
        {"left one out", {true}, QRect(400, 0, 900, 420)},
        {"middle out: both sides and the gap", {false, true, false}, QRect(0, 120, 1300, 300)},
        {"only the middle", {true, false, true}, QRect(400, 0, 500, 420)},
        {"all out is refused: the whole grab", {true, true, true}, QRect(QPoint(0, 0), DESK_GRAB)},
    };
    for (const auto& c : cases) {
        ScreenshotEdit edit;
        edit.left_out = c.left_out;
        EXPECT_EQ(edit.kept_area(DESK, DESK_GRAB), c.expected) << c.name;
        EXPECT_EQ(edit.apply(noise(DESK_GRAB), DESK, ACCENT).size(), c.expected.size()) << c.name;
    }
}

TEST(ScreenshotEdit, ALeftOutScreenAndTheGapsAroundTheKeptOnesAreBlack) {
    const QImage grab = noise(DESK_GRAB);
    ScreenshotEdit edit;
    edit.left_out = {false, true, false};
    const QImage sent = edit.apply(grab, DESK, ACCENT);
    // The sent picture starts at y = 120 of the grab: the middle screen's place is black, the
    // side screens are the grab's own pixels.
    EXPECT_EQ(test::pixels_not(sent, QRect(400, 0, 500, 300), qRgb(0, 0, 0)), 0);
    EXPECT_EQ(test::differing(sent, grab.copy(0, 120, 1300, 300), QRect(0, 0, 400, 300)), 0);
    EXPECT_EQ(test::differing(sent, grab.copy(0, 120, 1300, 300), QRect(900, 0, 400, 300)), 0);

    // Only the tall middle one and the right one: the corner above the right screen is a gap.
    edit.left_out = {true, false, false};
    const QImage two = edit.apply(grab, DESK, ACCENT);
    EXPECT_EQ(test::pixels_not(two, QRect(500, 0, 400, 120), qRgb(0, 0, 0)), 0);
    EXPECT_EQ(test::differing(two, grab.copy(400, 0, 900, 420), QRect(0, 0, 500, 420)), 0);
}

TEST(ScreenshotEdit, BlackOutIsSolidOverHighlightsAndSurvivesTheSizeRule) {
    const QImage grab = noise(QSize(2400, 1400));
    ScreenshotEdit edit;
    const QRect box(600, 300, 800, 500);
    // A highlight and an arrow drawn across the box afterwards do not show through it.
    edit.shapes = {{Mark::BlackOut, box.topLeft(), box.bottomRight()},
                   {Mark::Highlight, QPoint(500, 200), QPoint(1500, 900)},
                   {Mark::Arrow, QPoint(100, 100), QPoint(1000, 550)}};
    const QImage sent = edit.apply(grab, {}, ACCENT);
    EXPECT_EQ(test::pixels_not(sent, box, qRgb(0, 0, 0)), 0);
    // Far from every mark the picture is the grab's.
    EXPECT_EQ(test::differing(sent, grab, QRect(1700, 1000, 600, 300)), 0);
    // The highlight is in the accent colour.
    EXPECT_EQ(QColor(sent.pixel(1500, 600)).rgb() & 0xffffff, ACCENT.rgb() & 0xffffff);

    // Reduced by the size rule, the box is still black inside (its edge may blend).
    ScreenshotManager small(30'000);
    QImage reduced;
    ASSERT_TRUE(reduced.loadFromData(small.prepare_for_upload(sent), "PNG"));
    ASSERT_LT(reduced.width(), sent.width());
    const double scale = static_cast<double>(reduced.width()) / sent.width();
    const QRect inside(
        static_cast<int>(box.left() * scale) + 3, static_cast<int>(box.top() * scale) + 3,
        static_cast<int>(box.width() * scale) - 6, static_cast<int>(box.height() * scale) - 6);
    EXPECT_EQ(
        test::pixels_not(reduced.convertToFormat(QImage::Format_RGB32), inside, qRgb(0, 0, 0)), 0);
}

TEST(ScreenshotEdit, NothingChangedSendsTheGrabAsItIs) {
    const QImage grab = noise(DESK_GRAB);
    ScreenshotEdit edit;
    edit.left_out = {false, false, false};
    EXPECT_TRUE(edit.unchanged());
    EXPECT_EQ(edit.apply(grab, DESK, ACCENT), grab);
}

TEST(GrabSummary, NamesTheScreensThatCameOutFlat) {
    QImage grab = noise(DESK_GRAB);
    for (int y = 0; y < 420; ++y)
        for (int x = 400; x < 900; ++x) grab.setPixel(x, y, qRgb(0, 0, 0));
    // The fourth byte of a grab is undefined: it does not make a flat screen look busy.
    for (int y = 120; y < 420; ++y)
        for (int x = 900; x < 1300; ++x)
            reinterpret_cast<QRgb*>(grab.scanLine(y))[x] = qRgba(30, 41, 59, (x * y) & 0xff);
    const GrabSummary summary = summarize_grab(grab, DESK, QSize(400, 240));
    EXPECT_EQ(summary.flat_screens, (std::vector<int>{1, 2}));
    EXPECT_EQ(summary.screens, DESK);
    EXPECT_EQ(summary.preview.size(), QSize(400, 129));

    // One pixel of another colour is enough to count as a picture.
    grab.setPixel(650, 419, qRgb(255, 255, 255));
    EXPECT_EQ(summarize_grab(grab, DESK, QSize(400, 240)).flat_screens, (std::vector<int>{2}));
    // A mirrored monitor is one screen; an area listed around the others is none.
    std::vector<QRect> listed = DESK;
    listed.push_back(DESK[1]);
    listed.push_back(QRect(QPoint(0, 0), DESK_GRAB));
    EXPECT_EQ(summarize_grab(grab, listed, QSize(400, 240)).screens, DESK);
    // Without the monitors, the grab is one screen.
    EXPECT_EQ(summarize_grab(grab, {}, QSize(400, 240)).screens,
              (std::vector<QRect>{QRect(QPoint(0, 0), DESK_GRAB)}));
}
