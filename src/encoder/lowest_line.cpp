// The lowest-layer line coder the stripe encoder runs: the coder's registers
// in locals for the whole line, context bits in shift registers, the common
// decision inline, white bytes under context 0 (up to eight at a time) and
// black bytes inside black areas coded in one step each.
// Compiled once per copy of the stripe loops (format/stripe_loops.h).
#include "encoder/lowest_line.h"

#include <bit>
#include <cstring>
#include <utility>

#include "arith/arith_encoder.h"
#include "arith/local_encoder.h"
#include "encoder/byte_sink.h"
#include "encoder/encoder_state.h"
#include "encoder/stripe_loops.h"

JBIG_STRIPE_LOOPS_BEGIN

namespace jbig::JBIG_STRIPE_LOOPS {

namespace {

// White bytes. At the start of byte b, before its first shift, the registers
// hold the current line with pixel x = 8b at bit 7 (byte b in bits 0..7, x - n
// at bit 7 + n) and the lines above with pixel x + d at bit 15 - d (bytes b
// and b + 1 in bits 0..15, x - n at bit 15 + n). When the byte is white and
// every template pixel its eight contexts read is white (those inside the
// byte are the byte's own white pixels), the eight contexts are all 0; if context 0 predicts white
// with room in the interval for eight decisions without renormalisation, the
// eight decisions take eight LPS sizes off A and change nothing else. Black
// bytes inside black areas are taken alike under the all-ones context.

// Line-above bits the eight contexts read: x - 2 .. x + 9 under the
// three-line template (x + 8 without the default AT pixel x + 2), x - 3 ..
// x + 9 under the two-line one; the line two above: x - 1 .. x + 8.
template <bool kTwoLine>
constexpr uint32_t up1RunMask(bool defaultAt) {
    if constexpr (kTwoLine) return defaultAt ? 0x7FFC0u : 0x7FF80u;
    return defaultAt ? 0x3FFC0u : 0x3FF80u;
}
inline constexpr uint32_t kUp2RunMask = 0x1FF80u;
// The context whose template pixels are all black (either template, the
// adaptive pixel anywhere in the registers).
inline constexpr uint32_t kAllBlackContext = 0x3FF;

// Current-line bits: the byte itself, x - 1 .. x - 2 (three-line) or x - 4
// (two-line) and, with the adaptive pixel moved, x - 1 .. x - tx.
template <bool kTwoLine>
uint32_t curRunMask(uint32_t tx) {
    const uint32_t mask = 0xFFu | (kTwoLine ? 0xF00u : 0x300u);
    return tx != 0 ? mask | (((1u << tx) - 1) << 8) : mask;
}

// Number of whole bytes from b on (at most 8) in which the current line and
// the lines above from b + 1 on are all white; needs b + 9 <= bpl.
template <bool kTwoLine>
[[gnu::always_inline]] inline uint32_t whiteBytesAhead(const uint8_t* cur, const uint8_t* up1,
                                                       const uint8_t* up2, uint32_t b) {
    uint64_t any, word;
    std::memcpy(&any, cur + b, 8);
    if (up1 != nullptr) { std::memcpy(&word, up1 + b + 1, 8); any |= word; }
    if (!kTwoLine && up2 != nullptr) { std::memcpy(&word, up2 + b + 1, 8); any |= word; }
    if (any == 0) return 8;
    return uint32_t(std::endian::native == std::endian::little ? std::countr_zero(any)
                                                               : std::countl_zero(any)) >> 3;
}

// Shifts a register by 8 m bits, m up to 8.
inline uint32_t shiftBytes(uint32_t r, uint32_t m) { return m >= 4 ? 0 : r << (8 * m); }

// Where the adaptive pixel lies: at its default place among the line-above
// bits (TX 0: the context needs no extra step per pixel), moved within the
// current-line register, or further left.
enum class AtPlace { standard, near, far };

// Codes pixel x, k places after the start of its byte (k < 8), from the
// registers as they stand at that start: the current line with pixel x - k at
// bit 7, the lines above with x - k + d at bit 15 - d. upMask picks the
// line-above bits that enter the context directly.
template <bool kTwoLine, AtPlace kAt>
[[gnu::always_inline]] inline void codePixel(LocalEncoder& le, ByteSink* sink, uint32_t c, uint32_t a1,
                                             uint32_t a2, uint32_t k, uint32_t upMask, const uint8_t* cur,
                                             uint32_t x, uint32_t tx) {
    uint32_t cx;
    if constexpr (kTwoLine) {
        cx = ((a1 >> (9 - k)) & upMask) | ((c >> (8 - k)) & 0xF);
    } else {
        cx = ((a2 >> (7 - k)) & 0x380) | ((a1 >> (11 - k)) & upMask) | ((c >> (8 - k)) & 3);
    }
    if constexpr (kAt != AtPlace::standard) {
        uint32_t at;
        if constexpr (kAt == AtPlace::far) at = x >= tx ? pixelAt(cur, x - tx) : 0;
        else at = (c >> (7 - k + tx)) & 1u;
        cx |= at << (kTwoLine ? 4 : 2);
    }
    le.encodeBit7(cx, c << k, sink);
}

template <bool kTwoLine, AtPlace kAt>
void codeLine(ArithEncoder* enc, ByteSink* sink, const uint8_t* cur, const uint8_t* up1, const uint8_t* up2,
              uint32_t w, uint32_t bpl, uint32_t tx) {
    constexpr bool kFarAt = kAt == AtPlace::far;
    if constexpr (kAt == AtPlace::standard) tx = 0;
    LocalEncoder le;
    le.load(*enc);
    uint32_t c = 0;
    uint32_t a1 = up1 != nullptr ? uint32_t(up1[0]) << 8 : 0;
    uint32_t a2 = (!kTwoLine && up2 != nullptr) ? uint32_t(up2[0]) << 8 : 0;
    // Line-above bits that enter the context directly; with TX 0 the default
    // AT pixel (x + 2, y - 1) is among them.
    const uint32_t upMask = kTwoLine ? (tx == 0 ? 0x3F0u : 0x3E0u) : (tx == 0 ? 0x7Cu : 0x78u);
    const uint32_t up1Run = up1RunMask<kTwoLine>(tx == 0);
    const uint32_t curRun = kFarAt ? 0 : curRunMask<kTwoLine>(tx);
    uint32_t b = 0, x = 0;
    while (b < bpl) {
        c |= cur[b];
        if (b + 1 < bpl) {
            if (up1 != nullptr) a1 |= up1[b + 1];
            if (!kTwoLine && up2 != nullptr) a2 |= up2[b + 1];
        }
        // A far adaptive pixel lies outside the registers: no byte steps.
        // Template pixels of the byte's eight contexts that are black (and,
        // below, white): one test each, not one per line.
        const uint32_t blackAround = (c & curRun) | (a1 & up1Run) | (kTwoLine ? 0 : a2 & kUp2RunMask);
        if (!kFarAt && x + 8 <= w && blackAround == 0) {
            const uint32_t m = b + 9 <= bpl ? whiteBytesAhead<kTwoLine>(cur, up1, up2, b) : 0;
            if (m >= 2 && le.encodeMpsRun(0, 8 * m, 0)) {
                // Every byte of the run and of the lines above it is white:
                // the registers are what m bytes of single steps leave.
                c = shiftBytes(c, m);
                a1 = shiftBytes(a1, m);
                if (!kTwoLine) a2 = shiftBytes(a2, m);
                b += m;
                x += 8 * m;
                continue;
            }
            if (le.encodeMpsRun(0, 8, 0)) {
                c <<= 8;
                a1 <<= 8;
                if (!kTwoLine) a2 <<= 8;
                ++b;
                x += 8;
                continue;
            }
        } else if (!kFarAt && x + 8 <= w &&
                   ((~c & curRun) | (~a1 & up1Run) | (kTwoLine ? 0 : ~a2 & kUp2RunMask)) == 0 &&
                   le.encodeMpsRun(kAllBlackContext, 8, 1)) {
            // The mirror image: a black byte whose template pixels are all
            // black codes eight black decisions under the all-ones context.
            c <<= 8;
            a1 <<= 8;
            if (!kTwoLine) a2 <<= 8;
            ++b;
            x += 8;
            continue;
        }
        if (b + 1 < bpl) {
            // A whole byte, its eight pixels unrolled: each reads the
            // registers at a fixed offset, and they shift once at its end.
            [&]<uint32_t... k>(std::integer_sequence<uint32_t, k...>) {
                (codePixel<kTwoLine, kAt>(le, sink, c, a1, a2, k, upMask, cur, x + k, tx), ...);
            }(std::make_integer_sequence<uint32_t, 8>{});
            c <<= 8;
            a1 <<= 8;
            if (!kTwoLine) a2 <<= 8;
            x += 8;
        } else {
            for (; x < w; ++x) {
                codePixel<kTwoLine, kAt>(le, sink, c, a1, a2, 0, upMask, cur, x, tx);
                c <<= 1;
                a1 <<= 1;
                if (!kTwoLine) a2 <<= 1;
            }
        }
        ++b;
    }
    le.store(*enc);
}

}  // namespace

LowestLineCoder lowestLineCoderFor(bool twoLine, uint32_t tx) {
    if (tx == 0) return twoLine ? codeLine<true, AtPlace::standard> : codeLine<false, AtPlace::standard>;
    if (tx > kNearAtLimit) return twoLine ? codeLine<true, AtPlace::far> : codeLine<false, AtPlace::far>;
    return twoLine ? codeLine<true, AtPlace::near> : codeLine<false, AtPlace::near>;
}

}  // namespace jbig::JBIG_STRIPE_LOOPS

JBIG_STRIPE_LOOPS_END
