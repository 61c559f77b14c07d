// The per-pixel lowest-layer line coder: one arithEncode per pixel, its
// context formed from shift registers. The stripe encoder runs the fast
// coder in lowest_line.cpp; this one is the reference it must equal.
#include "arith/arith_encoder.h"
#include "encoder/byte_sink.h"
#include "encoder/encoder_state.h"
#include "encoder/lowest_line.h"

namespace jbig {

namespace {

// Registers: the current line with pixel x at bit 8 and x - n at bit 8 + n;
// lines above with pixel x + d at bit 16 - d.
template <bool kTwoLine, bool kFarAt>
void codeLinePlain(ArithEncoder* enc, ByteSink* sink, const uint8_t* cur, const uint8_t* up1,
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

}  // namespace

LowestLineCoder plainLowestLineCoderFor(bool twoLine, uint32_t tx) {
    const bool far = tx > kNearAtLimit;
    if (twoLine) return far ? codeLinePlain<true, true> : codeLinePlain<true, false>;
    return far ? codeLinePlain<false, true> : codeLinePlain<false, false>;
}

}  // namespace jbig
