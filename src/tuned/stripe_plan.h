// Choice of the stripe height L0 and of every stripe's AT offset from the
// priced blocks of a scan (at_cost_scan.h): for each L0 to try, a shortest
// path over the stripes of each plane picks the candidate per stripe, with
// the stripe's own bits plus the cost of an ATMOVE wherever TX changes, and
// the L0 with the smallest total over all planes wins.
#pragma once

#include <cstdint>

#include "format/parallel_stripes.h"
#include "tuned/at_cost_scan.h"

namespace jbig {

// Priced blocks of one plane: blockBits[block * candidates.count + k].
struct PlaneBlockCosts {
    AtCandidates candidates;
    const uint64_t* blockBits;
};

struct StripeChoice {
    uint32_t L0;           // lines per stripe (the height itself for a single stripe)
    uint32_t stripeCount;
    uint64_t bits;         // estimated size of all stripe data, in bits
};

// Bits a stripe costs beyond its coded pixels (the flush and ESC SDNORM), and
// the bits of an ATMOVE segment.
inline constexpr uint64_t kStripeOverheadBits = 4 * 8;
inline constexpr uint64_t kAtMoveBits = 8 * 8 + 192;

// Picks L0 among blockLines x 2^m (and one stripe for the whole height), or
// takes `fixedL0` when it is not 0 (blockLines must then divide it, or be
// the height when fixedL0 reaches it). height: lines of the layer; blocks =
// ceil(height / blockLines). An L0 of the height or more is one stripe.
// planStripeOffsets prices one L0 and, with tx not null, stores the chosen TX
// of stripe s and plane p at tx[s * planes + p] (room for ceil(height / L0) x
// planes values). Both return 1, kCoreNoMemory or kCoreInvalidArgument.
int32_t chooseStripes(const PlaneBlockCosts* planeCosts, uint32_t planes, uint32_t height,
                      uint32_t blockLines, uint32_t fixedL0, StripeChoice* choice);
int32_t planStripeOffsets(const PlaneBlockCosts* planeCosts, uint32_t planes, uint32_t height,
                          uint32_t blockLines, uint32_t L0, uint8_t* tx, uint64_t* bits);

// Picks L0 for a stream whose stripes end with SDRST and decode side by
// side: among the multiples of blockLines that cut the height into enough
// runs (parallelHeightFits), the one with the lowest parallelHeightScore,
// where the extra bytes are the priced stripes' bits beyond those of one
// stripe (the stripe ends' overhead and AT plans), as a share of them; the
// lower height on a tie. Returns 1, kCoreNoMemory or kCoreInvalidArgument
// (no such multiple).
int32_t chooseParallelStripes(const PlaneBlockCosts* planeCosts, uint32_t planes, uint32_t height,
                              uint32_t blockLines, const ParallelRowProfile& rows, StripeChoice* choice);

}  // namespace jbig
