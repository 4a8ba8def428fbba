// labels: threads
// The PNG writer: files any decoder reads back pixel for pixel, one valid zlib stream even when
// the halves are deflated in parallel, and the same row filters as the reference encoder.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <random>

#include "capture/png_encoder.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace {

// Draws repeatable screenshot-like images, encodes them and checks the result in two ways: parse
// and inflate take the PNG apart by hand, and Qt loads it back for a pixel comparison. The same
// seed gives the same noise, so a failing size can be run again unchanged. The last test puts the
// filtered rows of this encoder beside those of Pillow. Comparing after inflating leaves out
// differences in the deflate step, so only the choice and result of the row filters count.
QImage desktop_like(int w, int h, bool alpha, unsigned seed) {
    QImage img(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    img.fill(QColor(0xf8, 0xfa, 0xfc));
    QPainter p(&img);
    p.fillRect(0, 0, w, std::min(h, 24), QColor(0x1e, 0x3a, 0x5f));
    p.setPen(QColor(0x33, 0x41, 0x55));
    for (int y = 30; y < h; y += 16) {
        p.drawText(4, y, QStringLiteral("$ ls -la /var/log  # journal %1").arg(y));
    }
    p.end();
    std::mt19937 rng(seed);
    // A photo-like noisy patch, with varying alpha when the image has some.
    for (int y = h / 2; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = w / 2; x < w; ++x) {
            const int n = static_cast<int>(rng() % 64);
            line[x] = qRgba(100 + n, (x + y) % 256, 200 - n, alpha ? (x * 3 + n) % 256 : 255);
        }
    }
    return img;
}

// crc_ok starts true and one bad chunk turns it false for good; ends_with_iend starts false and
// needs an IEND chunk that stops exactly at the last byte.
struct Chunks {
    QByteArray ihdr, idat;
    bool crc_ok = true, ends_with_iend = false;
};

Chunks parse(const QByteArray& png) {
    Chunks c;
    EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n"));
    qsizetype pos = 8;
    auto u32 = [&](qsizetype at) {
        const auto* b = reinterpret_cast<const uchar*>(png.constData() + at);
        return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    };
    // A chunk takes at least 12 bytes: length, type and CRC of 4 bytes each, with the data between
    // type and CRC.
    while (pos + 12 <= png.size()) {
        const uint32_t len = u32(pos);
        const QByteArray type = png.mid(pos + 4, 4);
        const QByteArray data = png.mid(pos + 8, len);
        const uint32_t crc = u32(pos + 8 + len);
        // The PNG checksum covers the type and the data but not the length field, hence the start
        // at pos + 4 and the len + 4 bytes.
        c.crc_ok = c.crc_ok && crc == libdeflate_crc32(0, png.constData() + pos + 4, len + 4);
        if (type == "IHDR") c.ihdr = data;
        // PNG lets one zlib stream run across several IDAT chunks, so the pieces are joined in
        // file order before inflating.
        if (type == "IDAT") c.idat += data;
        if (type == "IEND") c.ends_with_iend = pos + 12 == png.size();
        pos += 12 + len;
    }
    return c;
}

// Inflates the zlib stream strictly (adler32 checked), as the size of the raw data must be known.
QByteArray inflate(const QByteArray& zlib, size_t raw_size) {
    QByteArray out(static_cast<qsizetype>(raw_size), '\0');
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t actual = 0;
    const auto r =
        libdeflate_zlib_decompress(d, zlib.constData(), zlib.size(), out.data(), raw_size, &actual);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
    // Given a place for the actual size, libdeflate reports success even when the output is
    // shorter than the buffer, so the length needs this check of its own.
    EXPECT_EQ(actual, raw_size);
    return out;
}

struct Case {
    int w, h;
    bool alpha;
};

class PngRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(PngRoundTrip, DecodesToTheSamePixelsThroughOneValidZlibStream) {
    const Case c = GetParam();
    const QImage src = desktop_like(c.w, c.h, c.alpha, static_cast<unsigned>(c.w * c.h));
    PngEncoder encoder;
    const QByteArray png = encoder.encode(src);
    ASSERT_FALSE(png.isEmpty());

    const Chunks chunks = parse(png);
    EXPECT_TRUE(chunks.crc_ok);
    EXPECT_TRUE(chunks.ends_with_iend);
    ASSERT_EQ(chunks.ihdr.size(), 13);
    EXPECT_EQ(chunks.ihdr[9], c.alpha ? 6 : 2);  // RGBA / RGB
    EXPECT_EQ(static_cast<uchar>(chunks.idat[0]), 0x78);
    // Each row has one filter byte before its pixels: 17x64 without alpha gives 17 * 3 + 1 = 52
    // bytes a row and 3328 in all.
    const size_t row = static_cast<size_t>(c.w) * (c.alpha ? 4 : 3) + 1;
    inflate(chunks.idat, row * c.h);

    QImage back;
    ASSERT_TRUE(back.loadFromData(png, "PNG"));
    const auto fmt = c.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    EXPECT_EQ(back.convertToFormat(fmt), src.convertToFormat(fmt));

    // The encoder reuses its buffers: a second, different image must not be polluted.
    const QImage other = desktop_like(c.w / 2 + 1, c.h / 2 + 1, c.alpha, 7);
    // The same encoder object is used on purpose: after 1920x1080 comes 961x541, so leftovers from
    // the larger image would show here.
    ASSERT_TRUE(back.loadFromData(encoder.encode(other), "PNG"));
    EXPECT_EQ(back.convertToFormat(fmt), other.convertToFormat(fmt));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip,
                         ::testing::Values(Case{1, 1, false}, Case{3, 2, true},
                                           Case{17, 63, false},    // one slice
                                           Case{17, 64, false},    // two slices
                                           Case{640, 360, false},  // screenshot floor
                                           Case{333, 257, true}, Case{1920, 1080, false},
                                           Case{2, 3000, false}));

TEST(PngEncoder, FlatImageAndPremultipliedInput) {
    QImage flat(800, 600, QImage::Format_RGB32);
    flat.fill(Qt::white);
    QImage back;
    ASSERT_TRUE(back.loadFromData(encode_png(flat), "PNG"));
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), flat);

    QImage pm(100, 80, QImage::Format_ARGB32_Premultiplied);
    pm.fill(QColor(200, 100, 50, 128));
    ASSERT_TRUE(back.loadFromData(encode_png(pm), "PNG"));
    // Qt's own conversion to straight alpha is the yardstick, so the encoder has to undo the
    // premultiplication with the same rounding.
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32),
              pm.convertToFormat(QImage::Format_ARGB32));
    EXPECT_TRUE(encode_png(QImage()).isEmpty());
}

TEST(PngEncoder, ChoosesTheSameRowFiltersAsPillow) {
    ASSERT_TRUE(test::program_available("python3:PIL"));
    test::TempDir tmp;
    const QImage src = desktop_like(500, 300, false, 11);
    const QString in = QString::fromStdString((tmp / "in.png").string());
    const QString out = QString::fromStdString((tmp / "pil.png").string());
    // This PNG only carries the pixels to Pillow; being lossless, it gives both encoders the same
    // input.
    ASSERT_TRUE(src.save(in, "PNG"));
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys\nfrom PIL import Image\n"
                            "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], "
                            "compress_level=6)"),
             in, out});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // 1501 bytes a row times 300 rows is 450300; inflate expects exactly this size from both
    // streams.
    const size_t raw = (500 * 3 + 1) * 300;
    const QByteArray theirs = inflate(parse(f.readAll()).idat, raw);
    const QByteArray ours = inflate(parse(encode_png(src)).idat, raw);
    EXPECT_TRUE(theirs == ours) << "filtered rows differ";
}

}  // namespace
