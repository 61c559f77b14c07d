// Line coders of the lowest-layer stripe encoder: the pixels of one line
// under the three-line or two-line template with the adaptive pixel at
// offset tx, coded into the stripe's arithmetic coder.
#pragma once

#include <cstdint>

namespace jbig {

struct ArithEncoder;
struct ByteSink;

// Codes pixels 0 .. w-1 of `cur` (bpl bytes per line). up1 / up2 are the
// lines above, null when they count as white (up2 is not read by the
// two-line template); tx is the adaptive pixel's offset to the left, 0 for
// its default place.
using LowestLineCoder = void (*)(ArithEncoder* enc, ByteSink* sink, const uint8_t* cur, const uint8_t* up1,
                                 const uint8_t* up2, uint32_t w, uint32_t bpl, uint32_t tx);

// The line coder the stripe encoder runs: registers in locals for the whole
// line, white bytes (and runs of them) under context 0 in one step.
LowestLineCoder lowestLineCoderFor(bool twoLine, uint32_t tx);
// One decision per pixel through arithEncode, nothing else: the reference
// that the fast coder must match byte for byte.
LowestLineCoder plainLowestLineCoderFor(bool twoLine, uint32_t tx);

// The current-line register holds pixel x - n at bit 8 + n for n up to 23;
// an adaptive pixel further left is read from the line itself.
inline constexpr uint32_t kNearAtLimit = 23;

}  // namespace jbig
