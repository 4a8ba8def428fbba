// Pixel loops: optimised even in debug builds, or tests and captures crawl.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__OPTIMIZE__)
#pragma GCC optimize("O2")
#endif

#include "lanczos.h"

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Fraction bits of the weights. A full sample at weight 1 is 255 * 2^22, about 1.07e9, half the
// int32_t range; the rest is headroom for sums that overshoot because some weights are negative.
constexpr int kPrecisionBits = 32 - 8 - 2;
constexpr double kSupport = 3.0;

double sinc(double x) {
    // The limit at zero; the formula below would divide 0 by 0.
    if (x == 0.0) return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}

double lanczos3(double x) {
    if (-kSupport <= x && x < kSupport) return sinc(x) * sinc(x / kSupport);
    return 0.0;
}

// Per output position: first source index, tap count, and fixed-point weights (ksize apart).
struct Coeffs {
    int ksize = 0;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int32_t> weights;
};

// Maps each output position back to the source, weighs the source pixels around it with the
// Lanczos kernel and scales the weights to a sum of about 1 << kPrecisionBits. Both sizes must be
// positive.
Coeffs compute_coeffs(int in_size, int out_size) {
    Coeffs c;
    const double scale = static_cast<double>(in_size) / out_size;
    // When shrinking, the kernel widens with the scale so that every source pixel contributes;
    // when enlarging it keeps its natural width. 400 to 100 gives scale 4, support 12 and ksize
    // 25; 200 to 400 gives support 3 and ksize 7.
    const double filter_scale = scale < 1.0 ? 1.0 : scale;
    const double support = kSupport * filter_scale;
    c.ksize = static_cast<int>(std::ceil(support)) * 2 + 1;
    c.first.resize(out_size);
    c.count.resize(out_size);
    c.weights.assign(static_cast<size_t>(out_size) * c.ksize, 0);
    std::vector<double> k(c.ksize);
    for (int xx = 0; xx < out_size; ++xx) {
        const double center = (xx + 0.5) * scale;
        const double ss = 1.0 / filter_scale;
        // The window is cut at the image edges. For 400 to 100 and xx = 0, center is 2: xmin goes
        // from -9 to 0 and xmax is 14, so 14 of the 25 slots are used.
        int xmin = static_cast<int>(center - support + 0.5);
        if (xmin < 0) xmin = 0;
        int xmax = static_cast<int>(center + support + 0.5);
        if (xmax > in_size) xmax = in_size;
        // From here on xmax is a tap count, no longer an end index.
        xmax -= xmin;
        double ww = 0.0;
        for (int x = 0; x < xmax; ++x) {
            k[x] = lanczos3((x + xmin - center + 0.5) * ss);
            ww += k[x];
        }
        int32_t* w = &c.weights[static_cast<size_t>(xx) * c.ksize];
        for (int x = 0; x < xmax; ++x) {
            // Dividing by the sum keeps brightness steady, also where the window was cut at an
            // edge. The cast below truncates, so half a unit is added away from zero first.
            const double v = (ww != 0.0 ? k[x] / ww : k[x]) * (1 << kPrecisionBits);
            w[x] = static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
        }
        c.first[xx] = xmin;
        c.count[xx] = xmax;
    }
    return c;
}

// Negative weights can push a result below 0 or above 255, so it is clamped rather than left to
// wrap in the byte.
inline uint8_t clip8(int32_t v) {
    v >>= kPrecisionBits;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// 4-byte pixels. Horizontal pass over rows [y0, y1) of the destination.
void resample_rows_h(const uint8_t* src, qsizetype src_bpl, int src_row_offset, uint8_t* dst,
                     qsizetype dst_bpl, int dst_width, const Coeffs& c, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        // Destination row 0 corresponds to source row src_row_offset, since rows the vertical pass
        // does not read are left out.
        const uint8_t* in = src + (y + src_row_offset) * src_bpl;
        uint8_t* out = dst + y * dst_bpl;
        for (int xx = 0; xx < dst_width; ++xx) {
            const int32_t* w = &c.weights[static_cast<size_t>(xx) * c.ksize];
            const uint8_t* p = in + c.first[xx] * 4;
            // Starting at one half makes the shift in clip8 round to nearest.
            int32_t s0 = 1 << (kPrecisionBits - 1), s1 = s0, s2 = s0, s3 = s0;
            for (int x = 0; x < c.count[xx]; ++x) {
                s0 += p[x * 4 + 0] * w[x];
                s1 += p[x * 4 + 1] * w[x];
                s2 += p[x * 4 + 2] * w[x];
                s3 += p[x * 4 + 3] * w[x];
            }
            out[xx * 4 + 0] = clip8(s0);
            out[xx * 4 + 1] = clip8(s1);
            out[xx * 4 + 2] = clip8(s2);
            out[xx * 4 + 3] = clip8(s3);
        }
    }
}

// All four channels of a pixel share the same weights, so a row is handled as width * 4
// independent bytes. row_shift turns source row numbers into rows of the cropped intermediate
// image.
void resample_rows_v(const uint8_t* src, qsizetype src_bpl, uint8_t* dst, qsizetype dst_bpl,
                     int width, const Coeffs& c, int row_shift, int y0, int y1) {
    for (int yy = y0; yy < y1; ++yy) {
        const int32_t* w = &c.weights[static_cast<size_t>(yy) * c.ksize];
        const int ymin = c.first[yy] - row_shift;
        uint8_t* out = dst + yy * dst_bpl;
        for (int b = 0; b < width * 4; ++b) {
            int32_t s = 1 << (kPrecisionBits - 1);
            for (int y = 0; y < c.count[yy]; ++y) s += src[(ymin + y) * src_bpl + b] * w[y];
            out[b] = clip8(s);
        }
    }
}

template <typename F>
void in_two(int n, F&& f) {
    // Small jobs stay on the calling thread. Larger ones are split, so f must write only to its
    // own rows; the join keeps the captured references valid until both halves are done.
    if (n < 64) {
        f(0, n);
        return;
    }
    const int half = n / 2;
    std::thread t([&] { f(half, n); });
    f(0, half);
    t.join();
}

// Fixed-point division by 255 with rounding, as used for alpha premultiplication.
inline uint8_t mul_div_255(unsigned a, unsigned b) {
    // Example: 255 * 255 + 128 = 65153, then (254 + 65153) >> 8 = 255.
    const unsigned t = a * b + 128;
    return static_cast<uint8_t>(((t >> 8) + t) >> 8);
}

// Weights colours by alpha before filtering, so the colour of transparent pixels does not bleed
// into visible edges.
void premultiply(QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        uint8_t* p = img.scanLine(y);
        for (int x = 0; x < img.width(); ++x, p += 4) {
            const unsigned a = p[3];
            p[0] = mul_div_255(p[0], a);
            p[1] = mul_div_255(p[1], a);
            p[2] = mul_div_255(p[2], a);
        }
    }
}

void unpremultiply(QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        uint8_t* p = img.scanLine(y);
        for (int x = 0; x < img.width(); ++x, p += 4) {
            const unsigned a = p[3];
            // Alpha 0 would divide by zero, and alpha 255 leaves the colours as they are.
            if (a == 0 || a == 255) continue;
            for (int i = 0; i < 3; ++i) {
                const unsigned v = 255u * p[i] / a;
                // Filtering can leave a colour above its alpha: 120 at alpha 100 gives 306,
                // clamped to 255.
                p[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        }
    }
}

}  // namespace

QImage lanczos_resize(const QImage& src, int width, int height) {
    if (src.isNull() || width <= 0 || height <= 0) return {};
    const bool alpha = src.hasAlphaChannel();
    QImage in = src.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (width == in.width() && height == in.height()) return in.copy();
    // Writing through scanLine detaches the image first, so src stays unchanged even if the
    // conversion shared its pixels.
    if (alpha) premultiply(in);

    const Coeffs ch = compute_coeffs(in.width(), width);
    const Coeffs cv = compute_coeffs(in.height(), height);
    // The windows move down with the output row, so the first and last ones bound the source rows
    // the vertical pass reads. Only those are resampled horizontally.
    const int first_row = cv.first.front();
    const int last_row = cv.first.back() + cv.count.back();

    QImage tmp;
    const QImage* vsrc = &in;
    int row_shift = 0;
    if (width != in.width()) {
        tmp = QImage(width, last_row - first_row, in.format());
        in_two(tmp.height(), [&](int y0, int y1) {
            resample_rows_h(in.constBits(), in.bytesPerLine(), first_row, tmp.bits(),
                            tmp.bytesPerLine(), width, ch, y0, y1);
        });
        vsrc = &tmp;
        row_shift = first_row;
    }
    QImage out;
    if (height != in.height()) {
        out = QImage(width, height, in.format());
        in_two(height, [&](int y0, int y1) {
            resample_rows_v(vsrc->constBits(), vsrc->bytesPerLine(), out.bits(),
                            out.bytesPerLine(), width, cv, row_shift, y0, y1);
        });
    } else {
        // At equal height the vertical windows still span row 0 to the last row, so tmp holds the
        // whole picture.
        out = *vsrc;
    }
    if (alpha) unpremultiply(out);
    return out;
}
