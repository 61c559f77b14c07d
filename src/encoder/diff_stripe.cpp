// Differential-layer stripe encoder: the 12-bit differential template with the
// adaptive template pixel, typical prediction for differential layers
// (TPDON) and deterministic prediction (DP) with the default table.
// Compiled once per copy of the stripe loops (format/stripe_loops.h).
#include "encoder/diff_stripe.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "arith/arith_encoder.h"
#include "arith/local_encoder.h"
#include "encoder/at_choice.h"
#include "encoder/byte_sink.h"
#include "encoder/encoder_state.h"
#include "encoder/stripe_end.h"
#include "format/bih.h"
#include "format/dp_table.h"
#include "format/layers.h"
#include "encoder/stripe_loops.h"

JBIG_STRIPE_LOOPS_BEGIN

namespace jbig::JBIG_STRIPE_LOOPS {

namespace {

inline constexpr uint32_t kTpdContext = 0xC3F;
inline constexpr uint32_t kNearAtLimit = 23;

// The lines one pair of pixel rows is coded from. Null lines count as white.
struct DiffLines {
    const uint8_t* cur;  // line y
    const uint8_t* up1;  // y - 1
    const uint8_t* up2;  // y - 2
    const uint8_t* lowPrev;  // Y - 1 of layer d - 1
    const uint8_t* lowCur;   // Y
    const uint8_t* lowNext;  // Y + 1, or Y at the last low line of the stripe or layer
};

inline uint8_t byteOr0(const uint8_t* line, uint32_t i, uint32_t n) { return (line != nullptr && i < n) ? line[i] : 0; }

// Columns 8 B - 1 .. 8 B + 8 of a low-resolution line as bits 9 .. 0 (0
// outside the line; the tail bits of its last byte are 0).
inline uint32_t lowWindow(const uint8_t* line, uint32_t B, uint32_t n) {
    if (line == nullptr) return 0;
    return (B > 0 ? (line[B - 1] & 1u) << 9 : 0) | uint32_t(line[B]) << 1 | (B + 1 < n ? line[B + 1] >> 7 : 0);
}

// TPDON scan of lines y and y + 1 (`second`): marks every low-resolution pixel
// whose 3 x 3 neighbourhood is uniform with its colour, 2 otherwise. False as
// soon as a uniform neighbourhood covers a block that is not uniform with it.
// Groups of eight low-resolution pixels that are white around and above
// white blocks (the common case) are settled a byte at a time.
bool scanTypicalPair(const DiffLines& ln, const uint8_t* second, uint32_t w, uint8_t* marks) {
    const uint32_t wl = (w >> 1) + (w & 1), lbpl = bytesForPixels(wl), bpl = bytesForPixels(w);
    for (uint32_t B = 0; B < lbpl; ++B) {
        const uint32_t X0 = 8 * B, X1 = X0 + 8 < wl ? X0 + 8 : wl;
        const uint32_t here = byteOr0(ln.lowPrev, B, lbpl) | ln.lowCur[B] | ln.lowNext[B];
        const uint32_t left = B > 0 ? (byteOr0(ln.lowPrev, B - 1, lbpl) | ln.lowCur[B - 1] | ln.lowNext[B - 1]) & 1 : 0;
        const uint32_t right = B + 1 < lbpl ? (byteOr0(ln.lowPrev, B + 1, lbpl) | ln.lowCur[B + 1] | ln.lowNext[B + 1]) >> 7 : 0;
        if ((here | left | right) == 0) {
            if ((byteOr0(ln.cur, 2 * B, bpl) | byteOr0(ln.cur, 2 * B + 1, bpl) | byteOr0(second, 2 * B, bpl) |
                 byteOr0(second, 2 * B + 1, bpl)) != 0)
                return false;
            for (uint32_t X = X0; X < X1; ++X) marks[X] = 0;
            continue;
        }
        // Per pixel X0 + i, bit 7 - i: its neighbourhood has a black pixel
        // (any) or is all black (all); its block has a black pixel or is all
        // black. Pixel 2X + 1 of the last pair of an odd width is a padding
        // bit (0) inside the line's last byte.
        const uint32_t p = lowWindow(ln.lowPrev, B, lbpl), c = lowWindow(ln.lowCur, B, lbpl),
                       n = lowWindow(ln.lowNext, B, lbpl);
        const uint32_t o = p | c | n, a = p & c & n;
        const uint32_t any = (o | (o >> 1) | (o >> 2)) & 0xFF, all = a & (a >> 1) & (a >> 2) & 0xFF;
        const uint32_t hc = uint32_t(byteOr0(ln.cur, 2 * B, bpl)) << 8 | byteOr0(ln.cur, 2 * B + 1, bpl);
        const uint32_t hs = uint32_t(byteOr0(second, 2 * B, bpl)) << 8 | byteOr0(second, 2 * B + 1, bpl);
        const uint32_t bo = hc | hs, ba = hc & hs;
        uint32_t blockAny = 0, blockAll = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t shift = 14 - 2 * i;
            blockAny |= uint32_t(((bo >> shift) & 3) != 0) << (7 - i);
            blockAll |= uint32_t(((ba >> shift) & 3) == 3) << (7 - i);
        }
        const uint32_t inLine = 0xFFu << (8 - (X1 - X0)) & 0xFF;
        // A white neighbourhood over a block with black, or a black one over
        // a block with white: not typical.
        if (((~any & blockAny) | (all & ~blockAll)) & inLine) return false;
        for (uint32_t X = X0; X < X1; ++X) {
            const uint32_t bit = 0x80u >> (X - X0);
            marks[X] = (any & bit) == 0 ? 0 : (all & bit) != 0 ? 1 : 2;
        }
    }
    return true;
}

struct DiffLineJob {
    ArithEncoder* enc;
    ByteSink* sink;
    const uint8_t* dp;        // default DP table, or null without DPON
    const uint8_t* marks;     // TPDON marks of the pair, or null when not typical
    uint32_t w;
    uint32_t yOdd;            // y & 1
    uint32_t tx;
};

// Whole white bytes. At a byte start (before the registers move on to pixel
// x) the eight contexts of pixels x .. x + 7 read: the current line's x - 2
// and x - 1 (bits 9, 8 of c) and the byte itself (bits 7 .. 0); line y - 1
// columns x - 1 (the default AT pixel) or x, to x + 8 (a1 bits 16 / 15 .. 7);
// line y - 2 columns x .. x + 7 (a2 bits 15 .. 8); the low-resolution lines
// Y and Y + 1 columns X - 1 .. X + 4 (bits 16 .. 11).
inline constexpr uint32_t kCurByteWhite = 0x3FF, kUp1ByteDefault = 0x1FF80, kUp1ByteMoved = 0xFF80,
                          kUp2Byte = 0xFF00, kLowByteWindow = 0x1F800;

// Bits of c holding the adaptive pixels x - tx .. x + 7 - tx left of x, at a
// byte start (x - n at bit 8 + n - 1); 1 <= tx <= kNearAtLimit.
inline uint32_t atByteMask(uint32_t tx) {
    const uint32_t low = tx > 8 ? tx : 8;
    return uint32_t(((uint64_t(1) << (tx + 8)) - 1) & ~((uint64_t(1) << low) - 1));
}

// Typical pairs: from low-resolution pixel X on, the number of pixels whose
// blocks typical prediction settles (marks 0 or 1), counted up to `limit`.
inline uint32_t predictedAhead(const uint8_t* marks, uint32_t X, uint32_t limit) {
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t word;
        std::memcpy(&word, marks + X + n, 8);
        const uint64_t open = word & 0x0202020202020202u;
        if (open != 0)
            return n + (uint32_t(std::endian::native == std::endian::little ? __builtin_ctzll(open)
                                                                            : __builtin_clzll(open)) >> 3);
        n += 8;
    }
    while (n < limit && marks[X + n] < 2) ++n;
    return n;
}

// Consecutive zero bytes of (a | b) from byte `from` of lines of `n` bytes
// (null lines are white).
inline uint32_t zeroBytesFrom(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t n) {
    uint32_t j = from;
    while (j + 8 <= n) {
        uint64_t u = 0, v = 0;
        if (a != nullptr) std::memcpy(&u, a + j, 8);
        if (b != nullptr) std::memcpy(&v, b + j, 8);
        if ((u | v) != 0)
            return j - from + (uint32_t(std::endian::native == std::endian::little ? __builtin_ctzll(u | v)
                                                                                    : __builtin_clzll(u | v)) >> 3);
        j += 8;
    }
    while (j < n && ((a != nullptr ? a[j] : 0) | (b != nullptr ? b[j] : 0)) == 0) ++j;
    return j - from;
}

// Whole groups of sixteen pixels that z zero bytes from a group start allow,
// `per` bytes a group, when the last pixel of a stretch also reads the first
// pixel of `line`'s byte after it (0 past the line's end).
inline uint32_t groupsIn(uint32_t z, uint32_t per, const uint8_t* line, uint32_t from, uint32_t n) {
    uint32_t g = z / per;
    if (g > 0 && g * per == z && from + z < n && line != nullptr && (line[from + z] & 0x80) != 0) --g;
    return g;
}

// Bytes b, b - 1 and b - 2 of a line at bits 15 .. 8, 23 .. 16 and 31 .. 24
// (0 before the line's start, past its end, and for a null line): a line
// register as the loop holds it at a byte start before reading ahead.
inline uint32_t registerAt(const uint8_t* line, uint32_t b, uint32_t bytes) {
    if (line == nullptr) return 0;
    uint32_t v = 0;
    for (uint32_t k = 0; k < 3 && k <= b; ++k)
        if (b - k < bytes) v |= uint32_t(line[b - k]) << (8 + 8 * k);
    return v;
}

// Codes one line. Registers: high-resolution lines as in the lowest layer
// (pixel x at bit 8 of the current line, x + d at bit 16 - d above); the
// three low-resolution lines with column X at bit 15, X - 1 at 16, X + 1 at 14.
// The coder's registers and the context states are held in locals for the
// whole line; only a byte take-out leaves the loop.
template <bool kFarAt>
void codeDiffLine(const DiffLineJob& job, const DiffLines& ln) {
    const uint32_t w = job.w, bpl = bytesForPixels(w);
    const uint32_t wl = (w >> 1) + (w & 1), lbpl = bytesForPixels(wl);
    const uint8_t* cur = ln.cur;
    uint32_t c = 0;
    uint32_t a1 = ln.up1 != nullptr ? uint32_t(ln.up1[0]) << 8 : 0;
    uint32_t a2 = ln.up2 != nullptr ? uint32_t(ln.up2[0]) << 8 : 0;
    uint32_t rp = ln.lowPrev != nullptr ? uint32_t(ln.lowPrev[0]) << 8 : 0;
    uint32_t rc = uint32_t(ln.lowCur[0]) << 8;
    uint32_t rn = uint32_t(ln.lowNext[0]) << 8;
    const uint32_t tx = job.tx;
    const uint32_t hiMask = tx == 0 ? 0x1Cu : 0x0Cu;  // with TX 0, (x - 1, y - 1) is the AT pixel
    const uint32_t parity = job.yOdd << 11;
    const uint8_t* dpEven = job.dp != nullptr ? job.dp + kDpSection[2 * job.yOdd] : nullptr;
    const uint8_t* dpOdd = job.dp != nullptr ? job.dp + kDpSection[2 * job.yOdd + 1] : nullptr;
    const uint8_t* marks = job.marks;
    // The coder's registers in locals for the whole line: a decision that
    // renormalises shifts them in place and leaves the loop only for a byte
    // take-out.
    LocalEncoder le;
    le.load(*job.enc);
    uint8_t* const states = le.ctx;
    uint32_t& A = le.A;
    // White bytes are taken whole only where every pixel is coded: no DP, no
    // adaptive pixel read from the line itself.
    const bool whiteRuns = dpEven == nullptr && !kFarAt;
    const uint32_t up1Mask = tx == 0 ? kUp1ByteDefault : kUp1ByteMoved;
    const uint32_t curMask = kCurByteWhite | (tx != 0 && !kFarAt ? atByteMask(tx) : 0);
    // Before a pair: x - 2 .. x + 1 and the adaptive pixels x - tx, x + 1 - tx;
    // the line above from x - 1 (the default AT pixel) or x to x + 2.
    const uint32_t pairBehind = 0x3C0u | (tx != 0 && !kFarAt ? 3u << (6 + tx) : 0u);
    const uint32_t pairUp1 = tx == 0 ? 0x1E000u : 0xE000u;
    // Before a long stretch: x - 2, x - 1 and every adaptive pixel behind x.
    const uint32_t longBehind = 0x300u | (tx != 0 && !kFarAt ? uint32_t(((uint64_t(1) << tx) - 1) << 8) : 0u);
    // Moves the registers on to pixel x and codes it unless deterministic
    // prediction settles it.
    auto pixel = [&]<uint32_t kOdd>(uint32_t x, std::integral_constant<uint32_t, kOdd>) {
        c <<= 1;
        a1 <<= 1;
        a2 <<= 1;
        if (dpEven != nullptr) {
            uint32_t idx = ((rp >> 15) & 3) | ((rc >> 13) & 0xC);
            if (job.yOdd == 0) {
                idx |= kOdd ? ((c >> 5) & 0x30) | ((a1 >> 10) & 0x1C0) : ((c >> 5) & 0x10) | ((a1 >> 10) & 0xE0);
            } else {
                idx |= kOdd ? ((c >> 5) & 0x30) | ((a1 >> 10) & 0x1C0) | ((a2 >> 7) & 0xE00)
                            : ((c >> 5) & 0x10) | ((a1 >> 10) & 0xE0) | ((a2 >> 7) & 0x700);
            }
            if ((kOdd ? dpOdd : dpEven)[idx] < 2) return;
        }
        uint32_t cx = parity | (kOdd << 10) | ((a2 >> 11) & 0x20) | ((a1 >> 13) & hiMask) | ((c >> 9) & 3);
        cx |= kOdd ? ((rn >> 6) & 0x300) | ((rc >> 8) & 0xC0) : ((rn >> 7) & 0x300) | ((rc >> 9) & 0xC0);
        if (tx != 0) {
            uint32_t at;
            if constexpr (kFarAt) at = x >= tx ? pixelAt(cur, x - tx) : 0;
            else at = (c >> (8 + tx)) & 1u;
            cx |= at << 4;
        }
        le.encode(cx, (c >> 8) & 1u, job.sink);
    };
    for (uint32_t x = 0; x < w; ++x) {
        if ((x & 15) == 0 && x + 32 <= w) {
            // Whole groups of sixteen pixels: those typical prediction settles
            // in a typical pair, or white ones under white templates coded in
            // two-context steps. Then the registers are taken up again from
            // the lines.
            uint32_t groups = 0;
            const uint32_t b = x >> 3, B = x >> 4, room = (w - x) >> 4;
            if (marks != nullptr) {
                if (marks[x >> 1] < 2) groups = std::min(room, predictedAhead(marks, x >> 1, (wl - (x >> 1)) & ~7u) >> 3);
            } else if (whiteRuns && (c & longBehind) == 0 && ((a1 & (tx == 0 ? 0x10000u : 0u)) | ((rc | rn) & 0x10000u)) == 0) {
                const uint32_t zc = zeroBytesFrom(cur, nullptr, b, bpl);
                const uint32_t zh = zeroBytesFrom(ln.up1, ln.up2, b, bpl);
                const uint32_t zl = zeroBytesFrom(ln.lowCur, ln.lowNext, B, lbpl);
                uint32_t g = std::min({room, zc / 2, groupsIn(zh, 2, ln.up1, b, bpl), groupsIn(zl, 1, ln.lowCur, B, lbpl),
                                       groupsIn(zl, 1, ln.lowNext, B, lbpl)});
                if (g >= 2) {
                    const uint32_t se = states[parity], so = states[parity | 0x400];
                    const uint32_t unit = 8 * (uint32_t(LSZ[se & 0x7F]) + LSZ[so & 0x7F]);
                    if (((se | so) >> 7) == 0 && A >= 0x8000 + unit) {
                        g = std::min(g, (A - 0x8000) / unit);
                        A -= g * unit;
                        groups = g;
                    }
                }
            }
            if (groups > 0) {
                x += 16 * groups;
                if (x >= w) break;
                const uint32_t nb = x >> 3, nB = x >> 4;
                c = registerAt(cur, nb - 1, bpl);  // bytes b - 1, b - 2, b - 3: x - 1 at bit 8
                a1 = registerAt(ln.up1, nb, bpl) & 0xFFFF00u;
                a2 = registerAt(ln.up2, nb, bpl) & 0xFFFF00u;
                rp = registerAt(ln.lowPrev, nB, lbpl) & 0xFFFF00u;
                rc = registerAt(ln.lowCur, nB, lbpl) & 0xFFFF00u;
                rn = registerAt(ln.lowNext, nB, lbpl) & 0xFFFF00u;
            }
        }
        if ((x & 7) == 0) {
            const uint32_t b = x >> 3;
            c |= cur[b];
            if (b + 1 < bpl) {
                if (ln.up1 != nullptr) a1 |= ln.up1[b + 1];
                if (ln.up2 != nullptr) a2 |= ln.up2[b + 1];
            }
            if ((x & 15) == 0) {
                const uint32_t B = (x >> 4) + 1;
                if (B < lbpl) {
                    if (ln.lowPrev != nullptr) rp |= ln.lowPrev[B];
                    rc |= ln.lowCur[B];
                    rn |= ln.lowNext[B];
                }
            }
            if (x + 8 <= w) {
                bool skip = false;
                uint32_t four = 0x02020202u;
                if (marks != nullptr) std::memcpy(&four, marks + (x >> 1), 4);
                // Eight pixels whose four blocks typical prediction settles: no
                // decision, so move all registers on at once.
                if ((four & 0x02020202u) == 0) {
                    skip = true;
                } else if (whiteRuns && four == 0x02020202u &&
                           ((c & curMask) | (a1 & up1Mask) | (a2 & kUp2Byte) | ((rc | rn) & kLowByteWindow)) == 0) {
                    // Eight white pixels under two white contexts (they differ
                    // only in the column parity): if both predict white and the
                    // interval stays at 0x8000 or above, each decision only
                    // takes its LPS size off A, as arithEncode would.
                    const uint32_t se = states[parity], so = states[parity | 0x400];
                    const uint32_t a = A - 4u * (uint32_t(LSZ[se & 0x7F]) + LSZ[so & 0x7F]);
                    if (((se | so) >> 7) == 0 && int32_t(a) >= 0x8000) {
                        A = a;
                        skip = true;
                    }
                }
                if (skip) {
                    c <<= 8;
                    a1 <<= 8;
                    a2 <<= 8;
                    rp <<= 4;
                    rc <<= 4;
                    rn <<= 4;
                    x += 7;  // the loop adds the eighth
                    continue;
                }
            }
        }
        // One pair of pixels (x even, x + 1) over low-resolution pixel X:
        // settled by typical prediction, or two white pixels under the two
        // white contexts of the pair (x - 2 .. x + 1 and the adaptive pixels
        // of this line, x - 1 or x to x + 2 above, x and x + 1 two lines up,
        // X - 1 .. X + 1 of the low lines Y and Y + 1) taken in one step, or
        // coded one by one.
        uint32_t se = 0, so = 0;
        if (marks != nullptr && marks[x >> 1] < 2) {
            c <<= 2;
            a1 <<= 2;
            a2 <<= 2;
        } else if (whiteRuns && x + 1 < w &&
                   ((c & pairBehind) | (a1 & pairUp1) | (a2 & 0xC000u) | ((rc | rn) & 0x1C000u)) == 0 &&
                   (((se = states[parity]) | (so = states[parity | 0x400])) >> 7) == 0 &&
                   int32_t(A - LSZ[se & 0x7F] - LSZ[so & 0x7F]) >= 0x8000) {
            A -= LSZ[se & 0x7F] + LSZ[so & 0x7F];
            c <<= 2;
            a1 <<= 2;
            a2 <<= 2;
        } else {
            pixel(x, std::integral_constant<uint32_t, 0>{});
            if (x + 1 < w) pixel(x + 1, std::integral_constant<uint32_t, 1>{});
        }
        rp <<= 1;
        rc <<= 1;
        rn <<= 1;
        ++x;  // the loop adds the second
    }
    le.store(*job.enc);
}

}  // namespace

int32_t encodeDiffStripe(EncoderState* st, uint32_t s, uint32_t d, uint32_t plane) {
    const uint32_t H = st->halvings;
    const uint32_t w = ceilShift(st->width, H - d), h = ceilShift(st->height, H - d);
    const uint32_t bpl = bytesForPixels(w);
    const uint32_t wl = (w >> 1) + (w & 1), hl = (h >> 1) + (h & 1), lbpl = bytesForPixels(wl);
    const uint64_t Ld = uint64_t(st->stripeLines) << d;
    const uint64_t y0 = s * Ld;
    const uint32_t lines = uint32_t(h - y0 < Ld ? h - y0 : Ld);
    const uint8_t* first = st->hiRows + ((d == H && s != 0) ? 2 * uint64_t(bpl) : 0);
    const uint8_t* lowBase = st->loRows;  // line y0 / 2 of layer d - 1
    const uint64_t lowFirst = y0 >> 1;
    const bool reset = st->params.stripeEnd == StripeEnd::sdrst;
    ArithEncoder* enc = &st->coders[plane];
    ByteSink* sink = st->sink;
    uint8_t& tx = st->atOffsets[plane];

    arithStart(enc, s == 0 || reset);
    if (s == 0 || reset) tx = 0;

    auto line = [&](uint32_t k) { return first + uint64_t(k) * bpl; };
    auto lowLine = [&](uint64_t Y) { return lowBase + (int64_t(Y) - int64_t(lowFirst)) * int64_t(lbpl); };
    auto linesFor = [&](uint32_t k) {
        const uint64_t y = y0 + k, Y = y >> 1;
        DiffLines ln;
        ln.cur = line(k);
        ln.up1 = (y >= 1 && (k >= 1 || !reset)) ? ln.cur - bpl : nullptr;
        ln.up2 = (y >= 2 && (k >= 2 || !reset)) ? ln.cur - 2 * uint64_t(bpl) : nullptr;
        ln.lowCur = lowLine(Y);
        ln.lowPrev = (Y >= 1 && (k >= 2 || !reset)) ? lowLine(Y - 1) : nullptr;
        const bool lastLow = (k >> 1) + 1 >= (Ld >> 1) || Y + 1 >= hl;
        ln.lowNext = lastLow ? ln.lowCur : lowLine(Y + 1);
        return ln;
    };

    AtChoice choice;
    startAtChoice(&choice, st->MX, 3);
    if (st->params.atPolicy != AtPolicy::statistics) {
        const bool window = d == H || st->stripeWindows != 0;
        const uint32_t above = (reset || y0 == 0) ? 0 : uint32_t(window ? (y0 < 2 ? y0 : 2) : y0);
        const uint32_t lowAbove =
            (reset || y0 == 0) ? 0 : uint32_t(st->stripeWindows != 0 ? (lowFirst < 2 ? lowFirst : 2) : lowFirst);
        const uint32_t lowBelow =
            uint32_t(st->stripeWindows != 0 ? std::min<uint64_t>(hl - lowFirst, Ld >> 1) : hl - lowFirst);
        const AtStripeView view{.layer = d, .stripe = s, .plane = plane, .width = w, .bytesPerLine = bpl,
                                .firstLine = uint32_t(y0), .lineCount = lines, .lines = first,
                                .linesAbove = above, .lowLines = lowBase, .lowWidth = wl,
                                .lowBytesPerLine = lbpl, .lowLinesAbove = lowAbove,
                                .lowLinesBelow = lowBelow, .currentTx = tx, .MX = st->MX,
                                .lowTemplate = st->params.lowTemplate, .resetEachStripe = reset};
        const int32_t r = chooseAtByPolicy(&choice, st->params, view, sink);
        if (r < 1) return r;
    }
    for (uint32_t k = 0; k < lines && !choice.decided; ++k) {
        if (choice.N > 2048) {
            decideAtMove(&choice, tx, k, sink);
            break;
        }
        const DiffLines ln = linesFor(k);
        countAtLine(&choice, ln.cur, ln.up1, w, st->MX, w, false);
    }

    const bool tpdon = (st->OPTIONS & kOptTpdOn) != 0;
    DiffLineJob job{enc, sink, (st->OPTIONS & kOptDpOn) != 0 ? st->dpTable : nullptr, nullptr, w, 0, tx};
    for (uint32_t k = 0; k < lines; ++k) {
        if (choice.planned && choice.moveLine == k) tx = choice.moveTx;
        const DiffLines ln = linesFor(k);
        job.yOdd = uint32_t((y0 + k) & 1);
        job.tx = tx;
        if (tpdon && (k & 1) == 0) {
            const uint8_t* second = y0 + k + 1 < h ? line(k + 1) : ln.cur;
            const bool typical = scanTypicalPair(ln, second, w, st->tpdMarks);
            arithEncode(enc, kTpdContext, typical ? 0 : 1, sink);
            job.marks = typical ? st->tpdMarks : nullptr;
        }
        if (tx > kNearAtLimit) codeDiffLine<true>(job, ln);
        else codeDiffLine<false>(job, ln);
    }
    return closeStripe(enc, sink, reset);
}

extern const EncoderLoops kEncoderLoops = {lowestLineCoderFor, encodeDiffStripe};

}  // namespace jbig::JBIG_STRIPE_LOOPS

JBIG_STRIPE_LOOPS_END
