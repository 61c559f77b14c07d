// Lowest-layer stripe encoder: three-line or two-line template with the
// adaptive template pixel, typical prediction (TPGDON) and the AT choice.
#include "encoder/lowest_stripe.h"

#include <cstring>

#include "arith/arith_encoder.h"
#include "encoder/at_choice.h"
#include "encoder/byte_sink.h"
#include "encoder/encoder_state.h"
#include "encoder/lowest_line.h"
#include "encoder/stripe_loops.h"
#include "encoder/stripe_end.h"
#include "format/bih.h"
#include "format/layers.h"

namespace jbig {

namespace {

// Context in which each line's typical-prediction decision is coded, one value per template. Both
// lie inside the 10-bit range of the pixel contexts, so these decisions share adaptive state with
// pixels that form the same value.
inline constexpr uint32_t kTpContextThreeLine = 0x0E5;
inline constexpr uint32_t kTpContextTwoLine = 0x195;

bool allZero(const uint8_t* line, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i)
        if (line[i] != 0) return false;
    return true;
}

}  // namespace

int32_t encodeLowestStripe(EncoderState* st, uint32_t s, uint32_t plane) {
    const uint32_t H = st->halvings;
    const uint32_t w = ceilShift(st->width, H);
    const uint32_t h = ceilShift(st->height, H);
    const uint32_t bpl = bytesForPixels(w);
    const uint32_t L = st->stripeLines;
    const uint32_t y0 = s * L;
    // For H = 0 and s > 0, hiRows starts two rows above the stripe. Otherwise it is the stripe's
    // first row, and any rows above lie in memory before it.
    const uint8_t* first = st->hiRows + ((H == 0 && s != 0) ? 2 * uint64_t(bpl) : 0);
    const bool reset = st->params.stripeEnd == StripeEnd::sdrst;
    const bool twoLine = (st->OPTIONS & kOptLrlTwo) != 0;
    ArithEncoder* enc = &st->coders[plane];
    ByteSink* sink = st->sink;
    uint8_t& tx = st->atOffsets[plane];

    arithStart(enc, s == 0 || reset);
    if (s == 0 || reset) tx = 0;
    // The last stripe may be short: h = 100 and L = 64 give stripe 1 y0 = 64 and 36 lines.
    uint32_t lines = h - y0 < L ? h - y0 : L;
    auto line = [&](uint32_t k) { return first + uint64_t(k) * bpl; };
    // Line k - j above line k of the stripe, or null when it counts as white.
    auto lineAbove = [&](uint32_t k, uint32_t j) -> const uint8_t* {
        if (y0 + k < j) return nullptr;
        // After a reset, rows of the previous stripe count as white even though they are still in
        // memory.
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
        // Tested before a line is counted, so the move takes effect at the first line after N
        // passed 2048. The loop ends before any decision is coded into the same sink.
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
        // Row 0 has no row above it, so it is compared with white; this happens only for L = 1 and
        // s = 1. Any later row needs two rows in front of the stripe.
        prevTypical = y0 - 1 == 0 ? allZero(last, bpl) : std::memcmp(last, last - bpl, bpl) == 0;
    }
    const bool tpbon = (st->OPTIONS & kOptTpbOn) != 0;
    const uint32_t tpContext = twoLine ? kTpContextTwoLine : kTpContextThreeLine;
    const auto coderFor = encoderLoopsOf(*st).lineCoderFor;
    LowestLineCoder coder = coderFor(twoLine, tx);
    for (uint32_t k = 0; k < lines; ++k) {
        if (choice.planned && choice.moveLine == k) {
            // tx refers to the plane's entry in atOffsets, so the moved offset carries into the
            // next stripe unless that one resets. The coder was picked for the old offset and must
            // be picked again.
            tx = choice.moveTx;
            coder = coderFor(twoLine, tx);
        }
        const uint8_t* cur = line(k);
        const uint8_t* up1 = lineAbove(k, 1);
        if (tpbon) {
            const bool typical = up1 == nullptr ? allZero(cur, bpl) : std::memcmp(cur, up1, bpl) == 0;
            // The decision says whether typicality is unchanged from the line before, not whether
            // the line is typical. Starting from false, lines typical, typical, not typical code
            // 0, 1, 0.
            arithEncode(enc, tpContext, typical == prevTypical ? 1 : 0, sink);
            prevTypical = typical;
            // A typical line equals the one above, so no pixels are coded; prevTypical must
            // already be updated here.
            if (typical) continue;
        }
        coder(enc, sink, cur, up1, lineAbove(k, 2), w, bpl, tx);
    }
    return closeStripe(enc, sink, reset);
}

}  // namespace jbig
