// Resolution reduction: the next lower layer of a plane by the reduction
// table of T.82, as a whole image or one line at a time.
#pragma once

#include <cstdint>

namespace jbig {

// Reduces a whole plane image of hgt lines of width w (lines ceil(w / 8)
// bytes apart) into ceil(hgt / 2) lines of width ceil(w / 2). Returns 1, or
// kCoreInvalidArgument (nothing written) for null images or w, hgt < 8.
// restartLines (even, 0 = never): every that many high-resolution lines the
// lines above count as white, as they do for a stripe after SDRST, so that
// deterministic prediction stays exact across such stripes.
int32_t reducePlane(const uint8_t* high, uint8_t* low, uint32_t w, uint32_t hgt, uint64_t restartLines = 0);

// One line of the reduction: low-resolution line i from the high-resolution
// lines 2i - 1 (above), 2i (upper) and 2i + 1 (below) and the low-resolution
// line i - 1 (lowAbove). `above` and `lowAbove` are null at the top of the
// image (white lines); the caller passes the upper line again as `below`
// under the last line of an odd height.
struct RowPairReduction {
    const uint8_t* below;
    const uint8_t* upper;
    const uint8_t* above;
    const uint8_t* lowAbove;
    uint8_t* low;
    uint32_t width;  // high-resolution width
};
void reduceRowPair(const RowPairReduction& rows);

}  // namespace jbig
