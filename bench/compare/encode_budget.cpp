// An encode's memory budget: see encode_budget.h.
#include "compare/encode_budget.h"

#include <algorithm>

#include "support/jbig_runs.h"

namespace jbig::bench {

// Adds up the budget in bytes: a window of S + 3 rows for every plane, at most two halved image
// sizes, and small fixed parts.
uint64_t encodeBudget(const PnmImage& image, int layers, bool fileSave) {
    const uint32_t H = layers > 1 ? uint32_t(layers - 1) : 0;
    const uint64_t P = image.bitsPerPixel;
    uint32_t L0 = std::min<uint32_t>(32, std::max<uint32_t>(3, image.height / 35));
    // With height 3508 and 3 layers, L0 is 32 and S is 128; a fourth layer would make 256, so L0
    // falls to 3 and S to 24.
    if ((uint64_t(L0) << H) > 128) L0 = 3;
    const uint64_t S = uint64_t(L0) << H;
    const uint64_t bpr = (image.width + 7) / 8;
    uint64_t window = P * bpr * (S + 3);
    if (P > 1) window *= 2;                               // packed rows beside the planes
    if (fileSave) window += uint64_t(image.stride) * (S + 3);  // row cache
    uint64_t lower = 0;
    for (uint32_t d = 1; d <= std::min<uint32_t>(H, 2); ++d)
        lower += P * ((halvedSize(image.width, d) + 7) / 8) * halvedSize(image.height, d);
    return window + lower + P * 4096 + halvedSize(image.width, 1) + 8192;
}

}  // namespace jbig::bench
