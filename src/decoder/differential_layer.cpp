// Differential-layer decoding: each pixel of layer d is implied by typical
// prediction (TPDON), by deterministic prediction from the reduction rule,
// or decoded under a twelve-bit context mixing six pixels of layer d with
// four of layer d - 1. decodeStripeLayered dispatches between this and the
// lowest-layer procedure.
#include "decoder/decoder_state.h"
#include "decoder/inline_decision.h"
#include "decoder/stripe_routines.h"
#include "format/bih.h"
#include "format/dp_table.h"

namespace jbig {

namespace {

inline constexpr uint32_t kTpContextDiff = 0xC3F;
inline constexpr uint32_t kRegisterReach = 32;
inline constexpr uint32_t kLowWindow = 0x1C000;  // columns X - 1, X, X + 1 of a low register

struct DiffRegs {
    uint32_t cur, up1, up2, lowPrev, lowCur, lowNext;
};

// The deterministic-prediction index of pixel (y, x) within its phase section.
inline uint32_t dpIndex(uint32_t phase, const DiffRegs& r) {
    const uint32_t low = ((r.lowPrev >> 15) & 1) | ((r.lowPrev >> 15) & 2) | ((r.lowCur >> 13) & 4) |
                         ((r.lowCur >> 13) & 8);
    const uint32_t up1 = r.up1, up2 = r.up2, cur = r.cur;
    switch (phase) {
    case 0:  // y even, x even
        return low | ((cur & 1) << 4) | (((up1 >> 14) & 1) << 5) | (((up1 >> 15) & 3) << 6);
    case 1:  // y even, x odd
        return low | ((cur & 3) << 4) | (((up1 >> 15) & 7) << 6);
    case 2:  // y odd, x even
        return low | ((cur & 1) << 4) | (((up1 >> 14) & 1) << 5) | (((up1 >> 15) & 3) << 6) |
               (((up2 >> 14) & 7) << 8);
    default:  // y odd, x odd
        return low | ((cur & 3) << 4) | (((up1 >> 15) & 7) << 6) | (((up2 >> 15) & 7) << 9);
    }
}

}  // namespace

uint32_t decodeDifferentialStripe(DecoderState* st, const uint8_t* bytes, uint32_t count, uint32_t d) {
    const uint32_t plane = planeCounter(st);
    const uint32_t stripe = stripeCounter(st);
    uint8_t* image = st->layerBuf[plane][d];
    const uint8_t* lowImage = st->layerBuf[plane][d - 1];
    if (image == nullptr || lowImage == nullptr) return 0;
    ArithDecoder& dec = st->coders[plane][d];
    dec.inputPos = bytes;
    dec.inputEnd = bytes + (count & 0xFFFF);
    uint32_t& tx = st->atTx[plane][d];
    uint8_t& lntp = st->lntp[plane][d];
    const bool reset = st->resetSeen[plane][d] != 0;
    const bool tpOn = (st->OPTIONS & kOptTpdOn) != 0;
    const uint8_t* dp = (st->OPTIONS & kOptDpOn) ? st->dpTable : nullptr;

    const uint32_t width = layerWidth(st, d), height = layerHeight(st, d);
    const uint32_t bpl = rowBytesFor(width);
    const uint32_t lowHeight = layerHeight(st, d - 1);
    const uint32_t bplLow = rowBytesFor(layerWidth(st, d - 1));
    // Rows of a full stripe of this layer (unbounded by the height: the
    // last low-resolution row of a stripe is found from it).
    const uint64_t stripeRows = d >= 32 ? uint64_t(height) * 2 : uint64_t(st->L0) << d;
    const uint64_t first = stripeRows * stripe;
    const uint32_t lastByteStart = 8 * bpl - 8;
    const uint32_t lastLowByteStart = 8 * bplLow - 8;

    if (st->lineX == 0 && st->lineInStripe == 0 && (stripe == 0 || reset)) {
        tx = 0;
        if (st->tpPending) lntp = 1;
    }
    LocalCoder lc;
    lc.load(dec);
    while (st->lineInStripe < stripeRows && first + st->lineInStripe < height) {
        const uint32_t k = st->lineInStripe;
        const uint32_t y = uint32_t(first + k);
        const uint32_t Y = y >> 1;
        uint8_t* row = image + uint64_t(y) * bpl;
        const uint8_t* up1Row = (k >= 1 || (y >= 1 && !reset)) ? row - bpl : nullptr;
        const uint8_t* up2Row = (k >= 2 || (y >= 2 && !reset)) ? row - 2 * uint64_t(bpl) : nullptr;
        const uint8_t* lowCurRow = lowImage + uint64_t(Y) * bplLow;
        const uint8_t* lowPrevRow = (k >= 2 || (y >= 2 && !reset)) ? lowCurRow - bplLow : nullptr;
        const bool lastLowRow = (k >> 1) + 1 >= (stripeRows >> 1) || Y + 1 >= lowHeight;
        const uint8_t* lowNextRow = lastLowRow ? lowCurRow : lowCurRow + bplLow;
        DiffRegs r;
        if (st->lineX == 0) {
            for (int32_t i = 0; i < st->atMoveCount; ++i)
                if (st->atMoveLine[i] == k) tx = st->atMoveTx[i];
            if (tpOn && st->tpPending) {
                const int32_t v = lc.decide(kTpContextDiff);
                if (v < 0) break;
                lntp = uint8_t(v);
                st->tpPending = 0;
            }
            r.cur = 0;
            r.up1 = up1Row ? uint32_t(up1Row[0]) << 8 : 0;
            r.up2 = up2Row ? uint32_t(up2Row[0]) << 8 : 0;
            r.lowPrev = lowPrevRow ? uint32_t(lowPrevRow[0]) << 8 : 0;
            r.lowCur = uint32_t(lowCurRow[0]) << 8;
            r.lowNext = uint32_t(lowNextRow[0]) << 8;
        } else {
            r = {st->savedRegs[0], st->savedRegs[1], st->savedRegs[2],
                 st->savedRegs[3], st->savedRegs[4], st->savedRegs[5]};
        }
        // Per-row constants in locals: row and state byte stores may alias the state.
        const uint32_t rowTx = tx;
        const bool rowTypical = tpOn && lntp == 0;
        const uint32_t rowPhase = (y & 1) << 1;
        const uint32_t rowContext = (y & 1) << 11;
        uint32_t x = st->lineX;
        bool suspended = false;
        while (x < width) {
            if ((x & 15) == 0 && (x >> 1) < lastLowByteStart) {
                const uint32_t next = (x >> 4) + 1;
                if (lowPrevRow) r.lowPrev |= lowPrevRow[next];
                r.lowCur |= lowCurRow[next];
                r.lowNext |= lowNextRow[next];
            }
            if ((x & 7) == 0 && x < lastByteStart) {
                const uint32_t next = (x >> 3) + 1;
                if (up1Row) r.up1 |= up1Row[next];
                if (up2Row) r.up2 |= up2Row[next];
            }
            const uint32_t odd = x & 1;
            int32_t bit = -1;
            if (rowTypical) {
                const uint32_t any = (r.lowPrev | r.lowCur | r.lowNext) & kLowWindow;
                const uint32_t all = r.lowPrev & r.lowCur & r.lowNext & kLowWindow;
                if (any == 0) bit = 0;
                else if (all == kLowWindow) bit = 1;
            }
            if (bit < 0 && dp != nullptr) {
                const uint32_t phase = rowPhase | odd;
                const uint8_t e = dp[kDpSection[phase] + dpIndex(phase, r)];
                if (e < 2) bit = e;
            }
            if (bit < 0) {
                uint32_t at;
                if (rowTx == 0) at = (r.up1 >> 16) & 1;
                else if (rowTx <= 2) at = 0;
                else if (rowTx <= kRegisterReach) at = (r.cur >> (rowTx - 1)) & 1;
                else at = x >= rowTx ? (row[(x - rowTx) >> 3] >> (7 - ((x - rowTx) & 7))) & 1 : 0;
                const uint32_t lowBits = odd ? ((r.lowNext >> 6) & 0x300) | ((r.lowCur >> 8) & 0xC0)
                                             : ((r.lowNext >> 7) & 0x300) | ((r.lowCur >> 9) & 0xC0);
                const uint32_t cx = rowContext | (odd << 10) | lowBits | (((r.up2 >> 15) & 1) << 5) |
                                    (at << 4) | ((r.up1 >> 12) & 0x0C) | (r.cur & 3);
                bit = lc.decide(cx);
                if (bit < 0) { suspended = true; break; }
            }
            r.cur = (r.cur << 1) | uint32_t(bit);
            r.up1 <<= 1;
            r.up2 <<= 1;
            if (odd) {
                r.lowPrev <<= 1;
                r.lowCur <<= 1;
                r.lowNext <<= 1;
            }
            ++x;
            if ((x & 7) == 0) row[(x >> 3) - 1] = uint8_t(r.cur);
        }
        if (suspended) {
            st->lineX = x;
            const uint32_t regs[6] = {r.cur, r.up1, r.up2, r.lowPrev, r.lowCur, r.lowNext};
            for (int i = 0; i < 6; ++i) st->savedRegs[i] = regs[i];
            break;
        }
        if ((width & 7) != 0) row[width >> 3] = uint8_t(r.cur << (8 - (width & 7)));
        st->lineX = 0;
        if (y & 1) st->tpPending = 1;
        ++st->lineInStripe;
    }
    lc.store(dec);
    return uint32_t(dec.inputPos - bytes);
}

uint32_t decodeStripeLayered(DecoderState* st, const uint8_t* bytes, uint32_t count, const LoadRequest*) {
    const uint32_t d = layerCounter(st);
    if (d > 0) return decodeDifferentialStripe(st, bytes, count, d);
    uint8_t* image = st->layerBuf[planeCounter(st)][0];
    if (image == nullptr) return 0;
    const uint32_t width = layerWidth(st, 0);
    const uint64_t first = uint64_t(st->L0) * stripeCounter(st);
    return decodeLowestStripe(st, bytes, count, image + first * rowBytesFor(width), width, layerHeight(st, 0));
}

}  // namespace jbig
