/*
 * Resizes 32-bit images with a Lanczos-3 filter in two one-dimensional passes, horizontal then
 * vertical. compute_coeffs() works out, for each output position, which source samples count and
 * their integer weights; the row functions then apply them to bytes, in plain or AVX2 form.
 * lanczos_resize() picks the format, premultiplies images with alpha, runs the passes it needs
 * through in_two() and undoes the premultiplication last. The plain and AVX2 forms must stay in
 * step, since the processor decides which one runs.
 */
#include "capture/lanczos.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELORIN2_X86 1
#endif

namespace {

// Weights are scaled by 2^22. A byte takes 8 of the 32 bits and the 2 left over hold the sign and
// the overshoot of the filter's lobes, so a sum such as 255 * 2^22, about 1.07e9, stays within
// int32_t.
constexpr int PRECISION_BITS = 32 - 8 - 2;
constexpr double SUPPORT = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    x *= std::numbers::pi;
    return std::sin(x) / x;
}

double lanczos3(double x) {
    if (-SUPPORT <= x && x < SUPPORT) return sinc(x) * sinc(x / SUPPORT);
    return 0.0;
}

// Per output position: first source index, tap count, and fixed-point weights (ksize apart).
struct Coeffs {
    int ksize = 0;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int32_t> weights;
};

// Maps each output position to a window of source samples. Shrinking 100 samples to 50 gives scale
// 2, support 6 and ksize 13; position 10 has its centre at 21, so its window runs from 15 up to
// but not including 27, which is 12 taps.
Coeffs compute_coeffs(int in_size, int out_size) {
    Coeffs c;
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = scale < 1.0 ? 1.0 : scale;
    const double support = SUPPORT * filter_scale;
    c.ksize = static_cast<int>(std::ceil(support)) * 2 + 1;
    c.first.resize(out_size);
    c.count.resize(out_size);
    c.weights.assign(static_cast<size_t>(out_size) * c.ksize, 0);
    std::vector<double> k(c.ksize);
    for (int xx = 0; xx < out_size; ++xx) {
        const double center = (xx + 0.5) * scale;
        const double ss = 1.0 / filter_scale;
        int xmin = static_cast<int>(center - support + 0.5);
        // Windows are cut at the image edges instead of repeating edge pixels; dividing by ww
        // below makes up for the missing taps.
        if (xmin < 0) xmin = 0;
        int xmax = static_cast<int>(center + support + 0.5);
        if (xmax > in_size) xmax = in_size;
        // From here xmax is a count of taps, no longer an end index.
        xmax -= xmin;
        double ww = 0.0;
        for (int x = 0; x < xmax; ++x) {
            k[x] = lanczos3((x + xmin - center + 0.5) * ss);
            ww += k[x];
        }
        int32_t* w = &c.weights[static_cast<size_t>(xx) * c.ksize];
        for (int x = 0; x < xmax; ++x) {
            // Dividing by the sum makes the weights add up to about 1, so an area of one colour
            // keeps its colour.
            const double v = (ww != 0.0 ? k[x] / ww : k[x]) * (1 << PRECISION_BITS);
            // The cast drops the fraction, so half is added away from zero first: -2.6 becomes
            // -3.1 and then -3.
            w[x] = static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5);
        }
        c.first[xx] = xmin;
        c.count[xx] = xmax;
    }
    return c;
}

// Expects a sum that already includes the rounding half. The filter's negative lobes can take it
// below 0 or above 255 near sharp edges, so it is clamped instead of wrapping.
inline uint8_t clip8(int32_t v) {
    v >>= PRECISION_BITS;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// 4-byte pixels. Horizontal pass over rows [y0, y1) of the destination.
void resample_rows_h(const uint8_t* src, qsizetype src_bpl, int src_row_offset, uint8_t* dst,
                     qsizetype dst_bpl, int dst_width, const Coeffs& c, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        // Destination row 0 holds source row src_row_offset; the vertical pass takes the same
        // offset off again as row_shift.
        const uint8_t* in = src + (y + src_row_offset) * src_bpl;
        uint8_t* out = dst + y * dst_bpl;
        for (int xx = 0; xx < dst_width; ++xx) {
            const int32_t* w = &c.weights[static_cast<size_t>(xx) * c.ksize];
            const uint8_t* p = in + c.first[xx] * 4;
            int32_t s0 = 1 << (PRECISION_BITS - 1), s1 = s0, s2 = s0, s3 = s0;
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

void resample_rows_v(const uint8_t* src, qsizetype src_bpl, uint8_t* dst, qsizetype dst_bpl,
                     int width, const Coeffs& c, int row_shift, int y0, int y1) {
    for (int yy = y0; yy < y1; ++yy) {
        const int32_t* w = &c.weights[static_cast<size_t>(yy) * c.ksize];
        const int ymin = c.first[yy] - row_shift;
        uint8_t* out = dst + yy * dst_bpl;
        for (int b = 0; b < width * 4; ++b) {
            int32_t s = 1 << (PRECISION_BITS - 1);
            for (int y = 0; y < c.count[yy]; ++y) s += src[(ymin + y) * src_bpl + b] * w[y];
            out[b] = clip8(s);
        }
    }
}

#ifdef VELORIN2_X86
// The same integer arithmetic as above, eight 32-bit lanes at a time: results are identical.
__attribute__((target("avx2"))) void resample_rows_h_avx2(const uint8_t* src, qsizetype src_bpl,
                                                          int src_row_offset, uint8_t* dst,
                                                          qsizetype dst_bpl, int dst_width,
                                                          const Coeffs& c, int y0, int y1) {
    // Copies the first weight to the four lanes of the first pixel and the second weight to those
    // of the next.
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m128i half = _mm_set1_epi32(1 << (PRECISION_BITS - 1));
    for (int y = y0; y < y1; ++y) {
        const uint8_t* in = src + (y + src_row_offset) * src_bpl;
        uint8_t* out = dst + y * dst_bpl;
        for (int xx = 0; xx < dst_width; ++xx) {
            const int32_t* w = &c.weights[static_cast<size_t>(xx) * c.ksize];
            const uint8_t* p = in + c.first[xx] * 4;
            const int n = c.count[xx];
            __m256i acc = _mm256_setzero_si256();
            int x = 0;
            // Runs only while a full pair of taps remains, so the 8-byte loads stay inside the
            // window; an odd last tap is added after the loop.
            for (; x + 1 < n; x += 2) {
                const __m256i px = _mm256_cvtepu8_epi32(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x * 4)));
                const __m256i k = _mm256_permutevar8x32_epi32(
                    _mm256_castsi128_si256(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + x))),
                    spread);
                acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(px, k));
            }
            __m128i sum =
                _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
            sum = _mm_add_epi32(sum, half);
            if (x < n) {
                int32_t last;
                std::memcpy(&last, p + x * 4, 4);
                const __m128i px = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(last));
                sum = _mm_add_epi32(sum, _mm_mullo_epi32(px, _mm_set1_epi32(w[x])));
            }
            sum = _mm_srai_epi32(sum, PRECISION_BITS);
            // The saturating packs clamp to 0-255, which matches clip8().
            sum = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
            const int32_t v = _mm_cvtsi128_si32(sum);
            std::memcpy(out + xx * 4, &v, 4);
        }
    }
}

__attribute__((target("avx2"))) void resample_rows_v_avx2(const uint8_t* src, qsizetype src_bpl,
                                                          uint8_t* dst, qsizetype dst_bpl,
                                                          int width, const Coeffs& c, int row_shift,
                                                          int y0, int y1) {
    const __m256i half = _mm256_set1_epi32(1 << (PRECISION_BITS - 1));
    // The packs work within each 128-bit half and leave the 4-byte groups as 0, 2, 4, 6, 1, 3, 5,
    // 7; this order puts them back in sequence.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const int bytes = width * 4;
    for (int yy = y0; yy < y1; ++yy) {
        const int32_t* w = &c.weights[static_cast<size_t>(yy) * c.ksize];
        const uint8_t* base = src + (c.first[yy] - row_shift) * src_bpl;
        const int n = c.count[yy];
        uint8_t* out = dst + yy * dst_bpl;
        int b = 0;
        for (; b + 32 <= bytes; b += 32) {
            __m256i a0 = half, a1 = half, a2 = half, a3 = half;
            for (int y = 0; y < n; ++y) {
                const uint8_t* p = base + y * src_bpl + b;
                const __m256i k = _mm256_set1_epi32(w[y]);
                const __m256i p0 =
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
                const __m256i p1 =
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8)));
                const __m256i p2 =
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)));
                const __m256i p3 =
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 24)));
                a0 = _mm256_add_epi32(a0, _mm256_mullo_epi32(p0, k));
                a1 = _mm256_add_epi32(a1, _mm256_mullo_epi32(p1, k));
                a2 = _mm256_add_epi32(a2, _mm256_mullo_epi32(p2, k));
                a3 = _mm256_add_epi32(a3, _mm256_mullo_epi32(p3, k));
            }
            const __m256i lo = _mm256_packs_epi32(_mm256_srai_epi32(a0, PRECISION_BITS),
                                                  _mm256_srai_epi32(a1, PRECISION_BITS));
            const __m256i hi = _mm256_packs_epi32(_mm256_srai_epi32(a2, PRECISION_BITS),
                                                  _mm256_srai_epi32(a3, PRECISION_BITS));
            const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b), packed);
        }
        // The bytes that do not fill a vector: a width of 10 is 40 bytes, 32 done above and 8
        // here.
        for (; b < bytes; ++b) {
            int32_t s = 1 << (PRECISION_BITS - 1);
            for (int y = 0; y < n; ++y) s += base[y * src_bpl + b] * w[y];
            out[b] = clip8(s);
        }
    }
}

bool has_avx2() {
    static const bool SUPPORTED = __builtin_cpu_supports("avx2");
    return SUPPORTED;
}
#else
bool has_avx2() {
    return false;
}
#endif

// Runs f over [0, n), on two threads from 64 rows up. The ranges do not overlap, so f may write
// its own rows without a lock; join() comes before the return because the thread uses f and n by
// reference.
template <typename F>
void in_two(int n, F&& f) {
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
    // For a = 200 and b = 128, t is 25728 and the result 100, as 25600 / 255 is 100.39.
    const unsigned t = a * b + 128;
    return static_cast<uint8_t>(((t >> 8) + t) >> 8);
}

// Weights colour by alpha before filtering. The non-const scanLine() detaches img first, so the
// caller's image, which may share these pixels, is left unchanged.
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
            // Zero alpha has nothing to divide by, and at 255 the colours are already right.
            if (a == 0 || a == 255) continue;
            for (int i = 0; i < 3; ++i) {
                // Filter overshoot can leave a colour above its alpha: 120 with alpha 100 gives
                // 306, held to 255.
                const unsigned v = 255u * p[i] / a;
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
    if (alpha) premultiply(in);

    const Coeffs ch = compute_coeffs(in.width(), width);
    const Coeffs cv = compute_coeffs(in.height(), height);
    // The source rows the vertical pass reads. With this support the first window is cut at row 0
    // and the last at the bottom edge, so tmp has full height; the branch that takes *vsrc when
    // the height is unchanged relies on that.
    const int first_row = cv.first.front();
    const int last_row = cv.first.back() + cv.count.back();

    QImage tmp;
    const QImage* vsrc = &in;
    int row_shift = 0;
    if (width != in.width()) {
        tmp = QImage(width, last_row - first_row, in.format());
        in_two(tmp.height(), [&](int y0, int y1) {
            (has_avx2() ? resample_rows_h_avx2 : resample_rows_h)(
                in.constBits(), in.bytesPerLine(), first_row, tmp.bits(), tmp.bytesPerLine(), width,
                ch, y0, y1);
        });
        vsrc = &tmp;
        row_shift = first_row;
    }
    QImage out;
    if (height != in.height()) {
        out = QImage(width, height, in.format());
        in_two(height, [&](int y0, int y1) {
            (has_avx2() ? resample_rows_v_avx2 : resample_rows_v)(
                vsrc->constBits(), vsrc->bytesPerLine(), out.bits(), out.bytesPerLine(), width, cv,
                row_shift, y0, y1);
        });
    } else {
        out = *vsrc;
    }
    if (alpha) unpremultiply(out);
    return out;
}
