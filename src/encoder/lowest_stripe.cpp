// Lowest-layer stripe encoder: three-line or two-line template with the
// adaptive template pixel, typical prediction (TPGDON) and the AT choice.
#include "encoder/lowest_stripe.h"

#include <cstring>

#include "arith/arith_encoder.h"
#include "encoder/at_choice.h"
#include "encoder/byte_sink.h"
#include "encoder/encoder_state.h"
#include "encoder/stripe_end.h"
#include "format/bih.h"
#include "format/layers.h"

namespace jbig {

namespace {

inline constexpr uint32_t kTpContextThreeLine = 0x0E5;
inline constexpr uint32_t kTpContextTwoLine = 0x195;
// The current-line register holds pixel x - n at bit 8 + n for n up to 23;
// an AT pixel further left is read from the line itself.
inline constexpr uint32_t kNearAtLimit = 23;

bool allZero(const uint8_t* line, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i)
        if (line[i] != 0) return false;
    return true;
}

// Codes the pixels of one line. up1 / up2 are lines y - 1 and y - 2, null
// when they count as white. Registers: the current line with pixel x at bit 8
// and x - n at bit 8 + n; lines above with pixel x + d at bit 16 - d.
template <bool kTwoLine, bool kFarAt>
void codeLine(ArithEncoder* enc, ByteSink* sink, const uint8_t* cur, const uint8_t* up1,
              const uint8_t* up2, uint32_t w, uint32_t bpl, uint32_t tx) {
    uint32_t c = 0;
    uint32_t a1 = up1 != nullptr ? uint32_t(up1[0]) << 8 : 0;
    uint32_t a2 = (!kTwoLine && up2 != nullptr) ? uint32_t(up2[0]) << 8 : 0;
    // Line-above bits that enter the context directly; with TX 0 the default
    // AT pixel (x + 2, y - 1) is among them.
    const uint32_t upMask = kTwoLine ? (tx == 0 ? 0x3F0u : 0x3E0u) : (tx == 0 ? 0x7Cu : 0x78u);
    const uint32_t atShift = kTwoLine ? 4 : 2;
    for (uint32_t b = 0, x = 0; b < bpl; ++b) {
        c |= cur[b];
        if (b + 1 < bpl) {
            if (up1 != nullptr) a1 |= up1[b + 1];
            if (!kTwoLine && up2 != nullptr) a2 |= up2[b + 1];
        }
        const uint32_t end = (b + 1 < bpl) ? x + 8 : w;
        for (; x < end; ++x) {
            c <<= 1;
            a1 <<= 1;
            uint32_t cx;
            if constexpr (kTwoLine) {
                cx = ((a1 >> 10) & upMask) | ((c >> 9) & 0xF);
            } else {
                a2 <<= 1;
                cx = ((a2 >> 8) & 0x380) | ((a1 >> 12) & upMask) | ((c >> 9) & 3);
            }
            if (tx != 0) {
                uint32_t at;
                if constexpr (kFarAt) at = x >= tx ? pixelAt(cur, x - tx) : 0;
                else at = (c >> (8 + tx)) & 1u;
                cx |= at << atShift;
            }
            arithEncode(enc, cx, (c >> 8) & 1u, sink);
        }
    }
}

using LineCoder = void (*)(ArithEncoder*, ByteSink*, const uint8_t*, const uint8_t*, const uint8_t*,
                           uint32_t, uint32_t, uint32_t);

LineCoder lineCoderFor(bool twoLine, uint32_t tx) {
    const bool far = tx > kNearAtLimit;
    if (twoLine) return far ? codeLine<true, true> : codeLine<true, false>;
    return far ? codeLine<false, true> : codeLine<false, false>;
}

}  // namespace

int32_t encodeLowestStripe(EncoderState* st, uint32_t s, uint32_t plane) {
    const uint32_t H = st->halvings;
    const uint32_t w = ceilShift(st->width, H);
    const uint32_t h = ceilShift(st->height, H);
    const uint32_t bpl = bytesForPixels(w);
    const uint32_t L = st->stripeLines;
    const uint32_t y0 = s * L;
    const uint8_t* first = st->hiRows + ((H == 0 && s != 0) ? 2 * uint64_t(bpl) : 0);
    const bool reset = st->params.stripeEnd == StripeEnd::sdrst;
    const bool twoLine = (st->OPTIONS & kOptLrlTwo) != 0;
    ArithEncoder* enc = &st->coders[plane];
    ByteSink* sink = st->sink;
    uint8_t& tx = st->atOffsets[plane];

    arithStart(enc, s == 0 || reset);
    if (s == 0 || reset) tx = 0;
    uint32_t lines = h - y0 < L ? h - y0 : L;
    auto line = [&](uint32_t k) { return first + uint64_t(k) * bpl; };
    // Line k - j above line k of the stripe, or null when it counts as white.
    auto lineAbove = [&](uint32_t k, uint32_t j) -> const uint8_t* {
        if (y0 + k < j) return nullptr;
        if (k < j && (reset || y0 == 0)) return nullptr;
        return first + (int64_t(k) - int64_t(j)) * int64_t(bpl);
    };

    AtChoice choice;
    startAtChoice(&choice, st->MX, twoLine ? 5 : 3);
    if (st->params.atPolicy != AtPolicy::statistics) {
        const uint32_t above = (reset || y0 == 0) ? 0 : (y0 < 2 ? y0 : 2);
        const AtStripeView view{0,    s,    plane,   w,    bpl,     y0,    lines,  first,
                                above, nullptr, 0,     0,    0,       0,     tx,     st->MX,
                                st->params.lowTemplate, reset};
        const int32_t r = chooseAtByPolicy(&choice, st->params, view, sink);
        if (r < 1) return r;
    }
    // Statistics pass: counted over the first lines until N exceeds 2048.
    const uint32_t countTo = w > 2 ? w - 2 : 0;
    for (uint32_t k = 0; k < lines && !choice.decided; ++k) {
        if (choice.N > 2048) {
            decideAtMove(&choice, tx, k, sink);
            break;
        }
        countAtLine(&choice, line(k), lineAbove(k, 1), w, st->MX, countTo, true);
    }

    // Typicality of the line above the stripe, as the decoder tracks it.
    bool prevTypical = false;
    if (s != 0 && !reset) {
        const uint8_t* last = line(0) - bpl;
        prevTypical = y0 - 1 == 0 ? allZero(last, bpl) : std::memcmp(last, last - bpl, bpl) == 0;
    }
    const bool tpbon = (st->OPTIONS & kOptTpbOn) != 0;
    const uint32_t tpContext = twoLine ? kTpContextTwoLine : kTpContextThreeLine;
    LineCoder coder = lineCoderFor(twoLine, tx);
    for (uint32_t k = 0; k < lines; ++k) {
        if (choice.planned && choice.moveLine == k) {
            tx = choice.moveTx;
            coder = lineCoderFor(twoLine, tx);
        }
        const uint8_t* cur = line(k);
        const uint8_t* up1 = lineAbove(k, 1);
        if (tpbon) {
            const bool typical = up1 == nullptr ? allZero(cur, bpl) : std::memcmp(cur, up1, bpl) == 0;
            arithEncode(enc, tpContext, typical == prevTypical ? 1 : 0, sink);
            prevTypical = typical;
            if (typical) continue;
        }
        coder(enc, sink, cur, up1, lineAbove(k, 2), w, bpl, tx);
    }
    return closeStripe(enc, sink, reset);
}

}  // namespace jbig
