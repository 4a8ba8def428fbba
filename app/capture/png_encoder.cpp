/*
 * Turns a QImage into PNG bytes, using two threads for images of 64 rows or more. encode() gives
 * each half to a slice, where rows are packed to RGB or RGBA, filtered with the cheapest of four
 * choices and deflated. To join the halves into one zlib stream, the first stream is walked block
 * by block to find its final block, that block is marked non-final, and the two Adler-32 sums are
 * combined. Slices live in state_ between calls so that buffers and compressors are reused, which
 * means one encoder can run just one encode() at a time.
 */
#include "capture/png_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The row filters run on every byte of a capture: on Linux x86-64 an AVX2 copy is chosen at load
// time where the processor has it (ifunc), the baseline copy elsewhere. Not in sanitizer builds:
// the ifunc resolver runs before the sanitizer runtime is ready.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define VELORIN2_ROW_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VELORIN2_ROW_KERNEL
#endif

// Rows below this count are not worth a second thread.
constexpr int MIN_ROWS_TO_SPLIT = 64;

// Reads the byte as a signed number and returns its size: 255 counts as 1, 128 as 128. Small sums
// over a row hint at data that deflates well.
inline unsigned signed_abs(uint8_t v) {
    return v < 128 ? v : 256u - v;
}

// Packs one image row into PNG byte order: RGB, or RGBA when `alpha`.
void pack_row(const uint8_t* bgra, int width, bool alpha, uint8_t* out) {
    if (alpha) {
        for (int x = 0; x < width; ++x, bgra += 4, out += 4) {
            out[0] = bgra[2];
            out[1] = bgra[1];
            out[2] = bgra[0];
            out[3] = bgra[3];
        }
    } else {
        for (int x = 0; x < width; ++x, bgra += 4, out += 3) {
            out[0] = bgra[2];
            out[1] = bgra[1];
            out[2] = bgra[0];
        }
    }
}

VELORIN2_ROW_KERNEL unsigned sum_none(const uint8_t* cur, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) s += signed_abs(cur[i]);
    return s;
}

// Differences wrap modulo 256, and a decoder adds them back the same way: 3 - 5 is stored as 254
// and costs 2.
VELORIN2_ROW_KERNEL unsigned filter_up(const uint8_t* cur, const uint8_t* prev, size_t n,
                                       uint8_t* out) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
        s += signed_abs(out[i]);
    }
    return s;
}

VELORIN2_ROW_KERNEL unsigned filter_sub(const uint8_t* cur, size_t n, int bpp, uint8_t* out) {
    unsigned s = 0;
    for (int i = 0; i < bpp; ++i) {
        out[i] = cur[i];
        s += signed_abs(out[i]);
    }
    for (size_t i = bpp; i < n; ++i) {
        out[i] = static_cast<uint8_t>(cur[i] - cur[i - bpp]);
        s += signed_abs(out[i]);
    }
    return s;
}

// Picks the neighbour nearest to a + b - c. With a = 10, b = 20 and c = 12 the target is 18, the
// distances are 8, 2 and 6, and b wins. Ties go to a, then b; a decoder makes the same choice, so
// the order cannot change.
inline uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

VELORIN2_ROW_KERNEL unsigned filter_paeth(const uint8_t* cur, const uint8_t* prev, size_t n,
                                          int bpp, uint8_t* out) {
    unsigned s = 0;
    for (int i = 0; i < bpp; ++i) {
        out[i] = static_cast<uint8_t>(cur[i] - paeth(0, prev[i], 0));
        s += signed_abs(out[i]);
    }
    for (size_t i = bpp; i < n; ++i) {
        out[i] = static_cast<uint8_t>(cur[i] - paeth(cur[i - bpp], prev[i], prev[i - bpp]));
        s += signed_abs(out[i]);
    }
    return s;
}

// ---- Joining two raw deflate streams into one ----
// libdeflate ends every stream with a final block. To chain the second half after the first,
// the first half's last block must lose its BFINAL bit, and the stream must be brought back to
// a byte boundary with an empty stored block (a zlib "sync flush" marker). Finding that last
// block needs a walk over the block structure: the walker below decodes Huffman symbols without
// producing output.

struct BitCursor {
    const uint8_t* data;  // padded with at least 8 readable bytes past `size`
    size_t size;
    size_t pos = 0;  // in bits

    // Deflate fills bytes from the low bit up, so the next bit of the stream ends up as bit 0.
    // Eight bytes are loaded whatever n is, hence the padding after data.
    uint32_t peek(int n) const {
        uint64_t v;
        std::memcpy(&v, data + (pos >> 3), 8);
        return static_cast<uint32_t>((v >> (pos & 7)) & ((uint64_t{1} << n) - 1));
    }
    uint32_t take(int n) {
        const uint32_t v = peek(n);
        pos += n;
        return v;
    }
    bool overrun() const { return pos > size * 8; }
};

// Decodes canonical Huffman codes. count_ holds how many codes each length has and symbol_ lists
// the symbols by length, then by value; fast_ answers codes of up to 9 bits with one lookup.
// build() must succeed before decode() is used.
class Huffman {
  public:
    // Canonical code from code lengths; false for an over-subscribed code.
    bool build(const uint8_t* lengths, int n) {
        std::fill(std::begin(count_), std::end(count_), 0);
        for (int i = 0; i < n; ++i) ++count_[lengths[i]];
        count_[0] = 0;
        int left = 1;
        for (int len = 1; len <= 15; ++len) {
            // Codes still free at this length. Three codes of length 1 give 2 - 3 = -1, more than
            // can exist; a code left incomplete is accepted.
            left = left * 2 - count_[len];
            if (left < 0) return false;
        }
        uint16_t offs[16];
        offs[1] = 0;
        for (int len = 1; len < 15; ++len) offs[len + 1] = offs[len] + count_[len];
        for (int i = 0; i < n; ++i) {
            if (lengths[i]) symbol_[offs[lengths[i]]++] = static_cast<uint16_t>(i);
        }
        // Fast table for codes up to kFastBits, indexed by the next stream bits.
        std::fill(std::begin(fast_), std::end(fast_), 0);
        int code = 0, index = 0;
        for (int len = 1; len <= FAST_BITS; ++len) {
            for (int k = 0; k < count_[len]; ++k, ++code, ++index) {
                int rev = 0;
                // Codes arrive with their top bit first while peek() puts the first bit lowest, so
                // the code is reversed. Code 01 of length 2 becomes 10, and slots 2, 6, 10 and so
                // on get it, whatever bits follow.
                for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1) << (len - 1 - b);
                for (int fill = rev; fill < (1 << FAST_BITS); fill += 1 << len) {
                    // A length of at least 1 keeps each entry non-zero, so 0 means no short code.
                    fast_[fill] = static_cast<uint16_t>((symbol_[index] << 4) | len);
                }
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, or -1 for an invalid code.
    int decode(BitCursor& in) const {
        const uint16_t e = fast_[in.peek(FAST_BITS)];
        if (e) {
            in.pos += e & 15;
            return e >> 4;
        }
        // Longer codes are read bit by bit from the start. At each length, first is the lowest
        // code and index the place of its symbol in symbol_; a code within count of first is a
        // match.
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= 15; ++len) {
            code |= static_cast<int>(in.take(1));
            const int count = count_[len];
            if (code - count < first) return symbol_[index + (code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

  private:
    static constexpr int FAST_BITS = 9;
    uint16_t count_[16] = {};
    uint16_t symbol_[320] = {};
    uint16_t fast_[1 << FAST_BITS] = {};
};

constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

bool read_dynamic_tables(BitCursor& in, Huffman& lit, Huffman& dist) {
    static constexpr uint8_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
    const int nlen = static_cast<int>(in.take(5)) + 257;
    const int ndist = static_cast<int>(in.take(5)) + 1;
    const int ncode = static_cast<int>(in.take(4)) + 4;
    // Large enough for the highest counts the header can give, 288 + 32. The array first holds the
    // lengths for lencode and is then overwritten, which works since build() keeps its own tables.
    uint8_t lengths[320] = {};
    for (int i = 0; i < ncode; ++i)
        lengths[CODE_LENGTH_ORDER[i]] = static_cast<uint8_t>(in.take(3));
    Huffman lencode;
    if (!lencode.build(lengths, 19)) return false;
    int index = 0;
    while (index < nlen + ndist) {
        const int sym = lencode.decode(in);
        if (sym < 0 || in.overrun()) return false;
        if (sym < 16) {
            lengths[index++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t value = 0;
        int repeat;
        if (sym == 16) {
            if (index == 0) return false;
            value = lengths[index - 1];
            repeat = 3 + static_cast<int>(in.take(2));
        } else if (sym == 17) {
            repeat = 3 + static_cast<int>(in.take(3));
        } else {
            repeat = 11 + static_cast<int>(in.take(7));
        }
        // A repeat may cross from the literal lengths into the distance lengths but not past their
        // end.
        if (index + repeat > nlen + ndist) return false;
        while (repeat--) lengths[index++] = value;
    }
    std::fill(lengths + index, lengths + 320, 0);
    uint8_t dist_lengths[30] = {};
    std::copy(lengths + nlen, lengths + nlen + ndist, dist_lengths);
    return lit.build(lengths, nlen) && dist.build(dist_lengths, 30);
}

// Finds where the final block starts and where the stream's last block ends, in bits.
bool find_final_block(BitCursor in, size_t& final_header, size_t& end) {
    // Fixed blocks carry no tables, so these two codes are built once and shared by later calls.
    static const Huffman FIXED_LITERALS = [] {
        uint8_t l[288];
        std::fill(l, l + 144, 8);
        std::fill(l + 144, l + 256, 9);
        std::fill(l + 256, l + 280, 7);
        std::fill(l + 280, l + 288, 8);
        Huffman h;
        h.build(l, 288);
        return h;
    }();
    static const Huffman FIXED_DISTANCES = [] {
        uint8_t l[30];
        std::fill(l, l + 30, 5);
        Huffman h;
        h.build(l, 30);
        return h;
    }();
    for (;;) {
        const size_t header = in.pos;
        const bool last = in.take(1) != 0;
        const uint32_t type = in.take(2);
        if (type == 0) {
            // A stored block starts its length on a byte boundary. With the header at bit 0, pos
            // goes from 3 to 8, a length of 5 is read up to 24, and the complement and data take
            // it to 80, or 10 bytes.
            in.pos = (in.pos + 7) & ~size_t{7};
            const uint32_t len = in.take(16);
            in.pos += 16 + static_cast<size_t>(len) * 8;
        } else if (type == 1 || type == 2) {
            Huffman dyn_lit, dyn_dist;
            if (type == 2 && !read_dynamic_tables(in, dyn_lit, dyn_dist)) return false;
            const Huffman& lit = type == 1 ? FIXED_LITERALS : dyn_lit;
            const Huffman& dist = type == 1 ? FIXED_DISTANCES : dyn_dist;
            for (;;) {
                // Symbols below 256 are literals, 256 ends the block and higher ones start a
                // match: extra length bits, a distance code, extra distance bits. Just their sizes
                // matter here, as no output is made.
                const int sym = lit.decode(in);
                if (sym < 0 || in.overrun()) return false;
                if (sym < 256) continue;
                if (sym == 256) break;
                if (sym > 285) return false;
                in.pos += LENGTH_EXTRA[sym - 257];
                const int d = dist.decode(in);
                if (d < 0 || d > 29) return false;
                // Codes 0 to 3 have no extra bits; code 10 has 4 and code 29 has 13.
                in.pos += d < 4 ? 0 : d / 2 - 1;
            }
        } else {
            return false;
        }
        if (in.overrun()) return false;
        if (last) {
            final_header = header;
            end = in.pos;
            return true;
        }
    }
}

// adler32 of A followed by B, from the two checksums and B's length.
uint32_t adler32_combine(uint32_t a1, uint32_t a2, size_t len2) {
    constexpr uint32_t ADLER_BASE = 65521;
    // Both checksums start from 1, so one 1 is taken off sum1, and B's second sum grows by its
    // length times A's first sum less one. For bytes 97 and 98, a1 holds 98 and 98, a2 holds 99
    // and 99, and the result is 196 and 294, as for both in one go. ADLER_BASE is added before
    // subtracting to keep the unsigned values from going below zero.
    const uint32_t rem = static_cast<uint32_t>(len2 % ADLER_BASE);
    uint32_t sum1 = a1 & 0xffff;
    uint32_t sum2 = static_cast<uint32_t>((static_cast<uint64_t>(rem) * sum1) % ADLER_BASE);
    sum1 += (a2 & 0xffff) + ADLER_BASE - 1;
    sum2 += ((a1 >> 16) & 0xffff) + ((a2 >> 16) & 0xffff) + ADLER_BASE - rem;
    if (sum1 >= ADLER_BASE) sum1 -= ADLER_BASE;
    if (sum1 >= ADLER_BASE) sum1 -= ADLER_BASE;
    if (sum2 >= (ADLER_BASE << 1)) sum2 -= (ADLER_BASE << 1);
    if (sum2 >= ADLER_BASE) sum2 -= ADLER_BASE;
    return sum1 | (sum2 << 16);
}

// Appends the first stream with its final block made non-final, followed by an empty stored
// block that ends on a byte boundary. False when the stream cannot be walked.
bool append_non_final(QByteArray& out, const uint8_t* data, size_t size) {
    size_t final_header = 0, end = 0;
    if (!find_final_block(BitCursor{data, size}, final_header, end)) return false;
    // Three zero bits (BFINAL=0, BTYPE=stored) after the last block, then byte alignment.
    const size_t aligned = (end + 3 + 7) / 8;
    const qsizetype start = out.size();
    // The three header bits may need one byte more than the stream has: an end at bit 21 fits in 3
    // bytes, an end at bit 22 needs 4.
    out.append(reinterpret_cast<const char*>(data),
               static_cast<qsizetype>(std::min(size, aligned)));
    out.resize(start + static_cast<qsizetype>(aligned), '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(out.data() + start);
    bytes[final_header >> 3] &= static_cast<uint8_t>(~(1u << (final_header & 7)));
    const size_t last = end >> 3;
    // Clears what follows the last block in its byte, so the new block's header bits are zero: an
    // end at bit 21 keeps the low five bits of byte 2.
    if (last < aligned) bytes[last] &= static_cast<uint8_t>((1u << (end & 7)) - 1);
    for (size_t i = last + 1; i < aligned; ++i) bytes[i] = 0;
    out.append("\x00\x00\xff\xff", 4);
    return true;
}

void put_u32(QByteArray& out, uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    out.append(b, 4);
}

void put_chunk(QByteArray& out, const char* type, const uint8_t* data, size_t size) {
    put_u32(out, static_cast<uint32_t>(size));
    const qsizetype start = out.size();
    out.append(type, 4);
    if (size) out.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The checksum covers the type and the data, not the length before them.
    const uint32_t crc =
        libdeflate_crc32(0, out.constData() + start, static_cast<size_t>(out.size() - start));
    put_u32(out, crc);
}

}  // namespace

struct PngEncoder::State {
    // One half of the image: rows [y0, y1) filtered, then deflated on its own thread.
    struct Slice {
        libdeflate_compressor* compressor = nullptr;
        int level = 0;
        std::vector<uint8_t> filtered;
        std::vector<uint8_t> compressed;
        std::vector<uint8_t> rows[2];  // packed current and previous row
        std::vector<uint8_t> candidates[3];
        size_t compressed_size = 0;
        uint32_t adler = 1;

        ~Slice() { libdeflate_free_compressor(compressor); }

        bool ensure_compressor(int lvl) {
            if (compressor && level == lvl) return true;
            libdeflate_free_compressor(compressor);
            compressor = libdeflate_alloc_compressor(lvl);
            level = lvl;
            return compressor != nullptr;
        }
    };
    Slice slices[2];

    static void filter_rows(const QImage& img, bool alpha, int y0, int y1, Slice& s) {
        const int bpp = alpha ? 4 : 3;
        const size_t n = static_cast<size_t>(img.width()) * bpp;
        // Each row gets one extra byte in front for its filter type.
        s.filtered.resize((n + 1) * static_cast<size_t>(y1 - y0));
        for (auto& r : s.rows) r.resize(n);
        for (auto& c : s.candidates) c.resize(n);
        uint8_t* cur = s.rows[0].data();
        uint8_t* prev = s.rows[1].data();
        if (y0 > 0) {
            // The second half still filters its first row against the row above, taken from the
            // image, so the rows come out as if done in one go and neither thread waits for the
            // other.
            pack_row(img.constScanLine(y0 - 1), img.width(), alpha, prev);
        } else {
            std::fill(prev, prev + n, 0);
        }
        uint8_t* out = s.filtered.data();
        for (int y = y0; y < y1; ++y, out += n + 1) {
            pack_row(img.constScanLine(y), img.width(), alpha, cur);
            // Same order and tie-breaking as the reference encoder: none, up, sub, paeth.
            const uint8_t* best = cur;
            uint8_t type = 0;
            // An all-zero row cannot be beaten, so the other filters are skipped once sum is 0.
            // Strict comparison keeps the earlier filter on a tie.
            unsigned sum = sum_none(cur, n);
            if (sum > 0) {
                const unsigned s_up = filter_up(cur, prev, n, s.candidates[0].data());
                if (s_up < sum) sum = s_up, best = s.candidates[0].data(), type = 2;
            }
            if (sum > 0) {
                const unsigned s_sub = filter_sub(cur, n, bpp, s.candidates[1].data());
                if (s_sub < sum) sum = s_sub, best = s.candidates[1].data(), type = 1;
            }
            if (sum > 0) {
                const unsigned s_pa = filter_paeth(cur, prev, n, bpp, s.candidates[2].data());
                if (s_pa < sum) sum = s_pa, best = s.candidates[2].data(), type = 4;
            }
            out[0] = type;
            std::memcpy(out + 1, best, n);
            // Filters compare with the row above as packed, not as filtered.
            std::swap(cur, prev);
        }
    }

    static bool deflate_slice(Slice& s, int level) {
        if (!s.ensure_compressor(level)) return false;
        // The 16 bytes are room for BitCursor to read past the end; the call below is not told of
        // them, so no output lands there.
        s.compressed.resize(libdeflate_deflate_compress_bound(s.compressor, s.filtered.size()) +
                            16);
        s.compressed_size =
            libdeflate_deflate_compress(s.compressor, s.filtered.data(), s.filtered.size(),
                                        s.compressed.data(), s.compressed.size() - 16);
        s.adler = libdeflate_adler32(1, s.filtered.data(), s.filtered.size());
        return s.compressed_size > 0;
    }
};

PngEncoder::PngEncoder() : state_(std::make_unique<State>()) {}
PngEncoder::~PngEncoder() = default;

// Frees the buffers and compressors kept from earlier calls; the fresh State leaves the encoder
// ready for use.
void PngEncoder::release() {
    state_ = std::make_unique<State>();
}

QByteArray PngEncoder::encode(const QImage& image, int level) {
    if (image.isNull()) return {};
    level = std::clamp(level, 0, 12);
    const bool alpha = image.hasAlphaChannel();
    const QImage::Format wanted = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QImage img = image.format() == wanted ? image : image.convertToFormat(wanted);
    const int h = img.height();

    const bool split = h >= MIN_ROWS_TO_SPLIT;
    const int mid = split ? h / 2 : h;
    auto work = [&](int index, int y0, int y1) {
        State::Slice& s = state_->slices[index];
        State::filter_rows(img, alpha, y0, y1, s);
        return State::deflate_slice(s, level);
    };
    bool ok_second = true;
    std::thread second;
    if (split) second = std::thread([&] { ok_second = work(1, mid, h); });
    const bool ok_first = work(0, 0, mid);
    // Joined before any return: the thread uses locals by reference, and ok_second can be read
    // only after it ends.
    if (second.joinable()) second.join();
    if (!ok_first || !ok_second) return {};

    QByteArray png;
    const auto& s0 = state_->slices[0];
    const auto& s1 = state_->slices[1];
    png.reserve(static_cast<qsizetype>(s0.compressed_size + (split ? s1.compressed_size : 0)) +
                128);
    png.append("\x89PNG\r\n\x1a\n", 8);
    uint8_t ihdr[13];
    const uint32_t w32 = static_cast<uint32_t>(img.width()), h32 = static_cast<uint32_t>(h);
    // Width and height with the high byte first, 8 bits per channel, then colour type 6 for RGBA
    // or 2 for RGB.
    const uint8_t head[13] = {static_cast<uint8_t>(w32 >> 24),
                              static_cast<uint8_t>(w32 >> 16),
                              static_cast<uint8_t>(w32 >> 8),
                              static_cast<uint8_t>(w32),
                              static_cast<uint8_t>(h32 >> 24),
                              static_cast<uint8_t>(h32 >> 16),
                              static_cast<uint8_t>(h32 >> 8),
                              static_cast<uint8_t>(h32),
                              8,
                              static_cast<uint8_t>(alpha ? 6 : 2),
                              0,
                              0,
                              0};
    std::memcpy(ihdr, head, sizeof ihdr);
    put_chunk(png, "IHDR", ihdr, sizeof ihdr);

    // IDAT: one zlib stream made of the halves' raw deflate data.
    const qsizetype chunk = png.size();
    put_u32(png, 0);
    png.append("IDAT", 4);
    png.append(static_cast<char>(0x78));
    // The second header byte tells the level range; each value makes the two bytes, read as one
    // number, a multiple of 31, as zlib requires.
    png.append(static_cast<char>(level >= 7 ? 0xDA : level >= 6 ? 0x9C : level >= 2 ? 0x5E : 0x01));
    if (split) {
        if (!append_non_final(png, s0.compressed.data(), s0.compressed_size)) return {};
        png.append(reinterpret_cast<const char*>(s1.compressed.data()),
                   static_cast<qsizetype>(s1.compressed_size));
        put_u32(png, adler32_combine(s0.adler, s1.adler, s1.filtered.size()));
    } else {
        png.append(reinterpret_cast<const char*>(s0.compressed.data()),
                   static_cast<qsizetype>(s0.compressed_size));
        put_u32(png, s0.adler);
    }
    // Leaves out the 4 length and 4 type bytes; the CRC below takes in the type, hence + 4.
    const uint32_t idat_size = static_cast<uint32_t>(png.size() - chunk - 8);
    for (int i = 0; i < 4; ++i) png[chunk + i] = static_cast<char>(idat_size >> (24 - 8 * i));
    put_u32(png, libdeflate_crc32(0, png.constData() + chunk + 4, idat_size + 4));
    put_chunk(png, "IEND", nullptr, 0);
    return png;
}

QByteArray encode_png(const QImage& image, int level) {
    PngEncoder encoder;
    return encoder.encode(image, level);
}
