// labels: threads
// The resampler must give the same pixels as the reference imaging library (Pillow's LANCZOS),
// since sizes and looks of the reduced screenshots are compared with it.
#include <gtest/gtest.h>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <cstdlib>
#include <random>

#include "capture/lanczos.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace {

// Absolute, so PATH does not choose the interpreter; this one must be able to import Pillow.
const char* PYTHON = "/usr/bin/python3";

// Desktop-like content: flat areas, sharp edges, text, gradients and noise.
QImage make_image(int w, int h, bool alpha, unsigned seed) {
    QImage img(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // The standard fixes the output of mt19937, so a seed gives the same noise on every run.
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int n = static_cast<int>(rng() % 256);
            // Alpha climbs from 0 at the left edge to 255 at the right, plus up to 63 of noise,
            // and wraps at 256: 255 + 63 becomes 62. The max() keeps an image one pixel wide from
            // dividing by zero.
            const int a =
                alpha ? static_cast<int>((x * 255 / std::max(1, w - 1) + n / 4) % 256) : 255;
            line[x] = qRgba((x * 7 + n / 8) % 256, (y * 5) % 256, n, a);
        }
    }
    QPainter painter(&img);
    painter.fillRect(w / 5, h / 5, w / 3, h / 3, QColor(20, 30, 40, alpha ? 128 : 255));
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, w, h), Qt::AlignCenter, QStringLiteral("Ticket 1234 — écran"));
    painter.end();
    return img;
}

// Lets Pillow resize the same pixels in a separate process, with lossless PNG files in between.
// The file names are fixed, so a second call on the same directory overwrites the first. If the
// script leaves no output, the returned image is null and the size check in the caller stops the
// test.
QImage pil_resize(const test::TempDir& tmp, const QImage& src, int w, int h) {
    const QString in = QString::fromStdString((tmp / "in.png").string());
    const QString out = QString::fromStdString((tmp / "out.png").string());
    EXPECT_TRUE(src.save(in, "PNG"));
    const QString script = QStringLiteral(
        "import sys\nfrom PIL import Image\n"
        "Image.open(sys.argv[1]).resize((int(sys.argv[3]), int(sys.argv[4])), Image.LANCZOS)"
        ".save(sys.argv[2])\n");
    QProcess p;
    p.start(QString::fromLatin1(PYTHON),
            {QStringLiteral("-c"), script, in, out, QString::number(w), QString::number(h)});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QImage(out);
}

// Largest per-channel difference of two images of the same size, compared as straight ARGB.
int max_channel_diff(const QImage& a, const QImage& b) {
    // Both go to one layout first, so an RGB32 image compares with alpha 255 and a premultiplied
    // layout does not count as a difference in itself.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    // Walks the bounds of the first image on both, which is why the caller must check the sizes
    // beforehand.
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; ++i) worst = std::max(worst, std::abs(p[i] - q[i]));
    }
    return worst;
}

struct Case {
    int src_w, src_h, dst_w, dst_h;
    bool alpha;
};

class LanczosVsPil : public ::testing::TestWithParam<Case> {};

TEST_P(LanczosVsPil, MatchesReferenceExactly) {
    ASSERT_TRUE(test::program_available("python3:PIL"));
    const Case c = GetParam();
    // Derived from the sizes, so a case keeps its picture: the first one uses 640 * 31 + 306 =
    // 20146.
    const QImage src = make_image(c.src_w, c.src_h, c.alpha, c.src_w * 31 + c.dst_h);
    test::TempDir tmp;
    const QImage ref = pil_resize(tmp, src, c.dst_w, c.dst_h);
    const QImage ours = lanczos_resize(src, c.dst_w, c.dst_h);
    ASSERT_EQ(ours.size(), QSize(c.dst_w, c.dst_h));
    ASSERT_EQ(ref.size(), ours.size());
    EXPECT_EQ(ours.hasAlphaChannel(), c.alpha);
    EXPECT_EQ(max_channel_diff(ours, ref), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, LanczosVsPil,
    ::testing::Values(Case{640, 360, 544, 306, false},  // one 0.85 screenshot step
                      Case{401, 233, 97, 51, false},    // strong reduction, odd sizes
                      Case{64, 48, 200, 150, false},    // enlargement
                      Case{300, 200, 120, 200, false},  // width only
                      Case{300, 200, 300, 77, false},   // height only
                      Case{256, 256, 28, 28, true},     // icon with alpha
                      Case{90, 60, 250, 170, true},     // enlarged with alpha
                      Case{1, 1, 5, 3, false},          // degenerate source
                      Case{333, 3, 10, 1, true}));      // degenerate target

TEST(Lanczos, KeepsFormatFamilyAndRejectsEmptyRequests) {
    const QImage rgb = make_image(40, 30, false, 1);
    EXPECT_FALSE(lanczos_resize(rgb, 20, 15).hasAlphaChannel());
    const QImage argb = make_image(40, 30, true, 2);
    EXPECT_TRUE(lanczos_resize(argb, 20, 15).hasAlphaChannel());
    // A null source or a target side of zero or less yields a null image.
    EXPECT_TRUE(lanczos_resize(QImage(), 20, 15).isNull());
    EXPECT_TRUE(lanczos_resize(rgb, 0, 15).isNull());
    EXPECT_TRUE(lanczos_resize(rgb, 20, -1).isNull());
}

TEST(Lanczos, SameSizeIsACopy) {
    const QImage rgb = make_image(40, 30, false, 3);
    EXPECT_EQ(lanczos_resize(rgb, 40, 30), rgb);
}

TEST(Lanczos, PremultipliedInputIsFilteredWithoutColourBleeding) {
    // A fully transparent red half must not tint the opaque blue half.
    QImage img(20, 10, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    // The painter is a temporary that ends with this statement, so no painter is active on the
    // image when it is resized.
    QPainter(&img).fillRect(10, 0, 10, 10, QColor(0, 0, 255));
    const QImage out = lanczos_resize(img, 7, 4);
    for (int y = 0; y < out.height(); ++y) {
        // The last column is centred at 6.5 * 20 / 7, about 18.6, and the kernel of radius 3
        // reaches about 8.6 either way at this scale. It therefore draws on source columns 10 to
        // 19, all opaque blue, and must stay pure.
        const QRgb px = out.pixel(out.width() - 1, y);
        EXPECT_EQ(qRed(px), 0);
        EXPECT_EQ(qAlpha(px), 255);
    }
}

}  // namespace
