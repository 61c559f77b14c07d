// Differential-layer stripe encoder: the 12-bit differential template with the
// adaptive template pixel, typical prediction for differential layers
// (TPDON) and deterministic prediction (DP) with the default table.
#include "encoder/diff_stripe.h"

#include <cstring>

#include "arith/arith_encoder.h"
#include "encoder/at_choice.h"
#include "encoder/byte_sink.h"
#include "encoder/encoder_state.h"
#include "encoder/stripe_end.h"
#include "format/bih.h"
#include "format/dp_table.h"
#include "format/layers.h"

namespace jbig {

namespace {

inline constexpr uint32_t kTpdContext = 0xC3F;
inline constexpr uint32_t kNearAtLimit = 23;

// Pixels X - 1, X, X + 1 of a low-resolution line as bits 2, 1, 0 (0 outside).
inline uint32_t threeAt(const uint8_t* line, uint32_t X, uint32_t wl) {
    if (line == nullptr) return 0;
    uint32_t v = pixelAt(line, X) << 1;
    if (X > 0) v |= pixelAt(line, X - 1) << 2;
    if (X + 1 < wl) v |= pixelAt(line, X + 1);
    return v;
}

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

// TPDON check of one low-resolution pixel X: its 3 x 3 neighbourhood and the
// 2 x 2 block of lines y (`cur`) and y + 1 (`second`) over it.
inline bool markPixel(const DiffLines& ln, const uint8_t* second, uint32_t X, uint32_t wl, uint8_t* marks) {
    const uint32_t p = threeAt(ln.lowPrev, X, wl), c = threeAt(ln.lowCur, X, wl), n = threeAt(ln.lowNext, X, wl);
    const uint32_t any = p | c | n, all = p & c & n;
    if (any != 0 && all != 7) {
        marks[X] = 2;
        return true;
    }
    // Pixel 2X + 1 of the last pair of an odd width is a padding bit (0),
    // inside the line's last byte; no neighbourhood there is all black.
    const uint32_t x = 2 * X;
    const uint32_t block = (pixelAt(ln.cur, x) << 3) | (pixelAt(ln.cur, x + 1) << 2) | (pixelAt(second, x) << 1) |
                           pixelAt(second, x + 1);
    if (block != (any == 0 ? 0u : 0xFu)) return false;
    marks[X] = any == 0 ? 0 : 1;
    return true;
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
        for (uint32_t X = X0; X < X1; ++X)
            if (!markPixel(ln, second, X, wl, marks)) return false;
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

// Codes one line. Registers: high-resolution lines as in the lowest layer
// (pixel x at bit 8 of the current line, x + d at bit 16 - d above); the
// three low-resolution lines with column X at bit 15, X - 1 at 16, X + 1 at 14.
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
    for (uint32_t x = 0; x < w; ++x) {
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
            // Eight pixels whose four blocks typical prediction settles: no
            // decision, so move all registers on at once.
            if (job.marks != nullptr && x + 8 <= w) {
                uint32_t four;
                std::memcpy(&four, job.marks + (x >> 1), 4);
                if ((four & 0x02020202u) == 0) {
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
        c <<= 1;
        a1 <<= 1;
        a2 <<= 1;
        const uint32_t odd = x & 1;
        const bool predicted = job.marks != nullptr && job.marks[x >> 1] < 2;
        if (!predicted) {
            bool determined = false;
            if (dpEven != nullptr) {
                uint32_t idx = ((rp >> 15) & 3) | ((rc >> 13) & 0xC);
                if (job.yOdd == 0) {
                    idx |= odd ? ((c >> 5) & 0x30) | ((a1 >> 10) & 0x1C0) : ((c >> 5) & 0x10) | ((a1 >> 10) & 0xE0);
                } else {
                    idx |= odd ? ((c >> 5) & 0x30) | ((a1 >> 10) & 0x1C0) | ((a2 >> 7) & 0xE00)
                               : ((c >> 5) & 0x10) | ((a1 >> 10) & 0xE0) | ((a2 >> 7) & 0x700);
                }
                determined = (odd ? dpOdd : dpEven)[idx] < 2;
            }
            if (!determined) {
                uint32_t cx = parity | (odd << 10) | ((a2 >> 11) & 0x20) | ((a1 >> 13) & hiMask) |
                              ((c >> 9) & 3);
                cx |= odd ? ((rn >> 6) & 0x300) | ((rc >> 8) & 0xC0) : ((rn >> 7) & 0x300) | ((rc >> 9) & 0xC0);
                if (tx != 0) {
                    uint32_t at;
                    if constexpr (kFarAt) at = x >= tx ? pixelAt(cur, x - tx) : 0;
                    else at = (c >> (8 + tx)) & 1u;
                    cx |= at << 4;
                }
                arithEncode(job.enc, cx, (c >> 8) & 1u, job.sink);
            }
        }
        if (odd) {
            rp <<= 1;
            rc <<= 1;
            rn <<= 1;
        }
    }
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
        const uint32_t above = (reset || y0 == 0) ? 0 : uint32_t(d == H ? (y0 < 2 ? y0 : 2) : y0);
        const uint32_t lowAbove = (reset || y0 == 0) ? 0 : uint32_t(lowFirst);
        const AtStripeView view{.layer = d, .stripe = s, .plane = plane, .width = w, .bytesPerLine = bpl,
                                .firstLine = uint32_t(y0), .lineCount = lines, .lines = first,
                                .linesAbove = above, .lowLines = lowBase, .lowWidth = wl,
                                .lowBytesPerLine = lbpl, .lowLinesAbove = lowAbove,
                                .lowLinesBelow = uint32_t(hl - lowFirst), .currentTx = tx, .MX = st->MX,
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

}  // namespace jbig
