// The pictograms drawn in code: the sending spinner's arcs and the hotline's phone.
#include <QColor>
#include <QImage>
#include <cmath>

#include <gtest/gtest.h>

#include "ui/widgets/pictograms.h"

TEST(SpinnerFrame, ArcsWhereTheAnglesSay) {
    const QImage f = pictograms::loading_spinner_frame(100, 0, 180);
    ASSERT_EQ(f.size(), QSize(100, 100));
    EXPECT_EQ(f.pixel(50, 50), qRgb(255, 255, 255));
    // Ring radius 37 px, main arc 0°→278° clockwise: 3 o'clock and 6 o'clock are brand orange,
    // the gap ends at 12 o'clock (278° reaches just past it).
    auto near = [](QRgb c, QRgb want) {
        return std::abs(qRed(c) - qRed(want)) < 30 && std::abs(qGreen(c) - qGreen(want)) < 30 &&
               std::abs(qBlue(c) - qBlue(want)) < 30;
    };
    const QRgb orange = qRgb(0xea, 0x58, 0x0c), track = qRgb(0xff, 0xed, 0xd5);
    EXPECT_TRUE(near(f.pixel(50 + 35, 50), orange));
    EXPECT_TRUE(near(f.pixel(50, 50 + 35), orange));
    // 300° (upper right) is only track.
    const double a = 300 * M_PI / 180;
    EXPECT_TRUE(near(
        f.pixel(50 + static_cast<int>(36 * std::cos(a)), 50 + static_cast<int>(36 * std::sin(a))),
        track));
}

TEST(PhoneIcon, SizeAndLineColour) {
    const QImage icon = pictograms::phone_combined_icon();
    ASSERT_EQ(icon.size(), QSize(36, 36));
    EXPECT_EQ(qAlpha(icon.pixel(18, 34)), 0);  // the bottom stays empty: the arc spans the top
    EXPECT_GT(qAlpha(icon.pixel(18, 5)), 0);   // top of the arc (radius 13 around 18)
    // The line is the hotline's orange.
    const QColor top = icon.pixelColor(18, 5);
    ASSERT_GT(top.alpha(), 200);
    EXPECT_LT(
        std::abs(top.red() - 0xea) + std::abs(top.green() - 0x58) + std::abs(top.blue() - 0x0c),
        40);
}
