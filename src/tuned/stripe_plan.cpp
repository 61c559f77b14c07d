// L0 and per-stripe AT offsets from priced blocks: see stripe_plan.h.
#include "tuned/stripe_plan.h"

#include "encoder/encoder_memory.h"
#include "format/layers.h"
#include "format/core_result.h"

namespace jbig {

namespace {

// Shortest path over the stripes of one plane. Stripe 0 starts with TX 0, so
// any other first choice pays an ATMOVE too. back: stripes x count bytes.
uint64_t planPlane(const PlaneBlockCosts& pc, uint32_t blocks, uint32_t blocksPerStripe,
                   uint32_t stripes, uint8_t* back, uint8_t* txOut, uint32_t txStride) {
    const uint32_t count = pc.candidates.count;
    // best[k] is the lowest cost of the stripes so far when the latest one uses candidate k. next
    // is kept apart because every k still needs all of the previous stripe's values.
    uint64_t best[128] = {}, next[128] = {};
    for (uint32_t s = 0; s < stripes; ++s) {
        const uint32_t b0 = s * blocksPerStripe;
        // The last stripe may be short: 10 blocks at 4 per stripe give 0-4, 4-8 and 8-10.
        const uint32_t b1 = b0 + blocksPerStripe < blocks ? b0 + blocksPerStripe : blocks;
        for (uint32_t k = 0; k < count; ++k) {
            uint64_t own = kStripeOverheadBits;
            for (uint32_t b = b0; b < b1; ++b) own += pc.blockBits[uint64_t(b) * count + k];
            uint64_t from;
            uint32_t arg = k;
            if (s == 0) {
                from = pc.candidates.tx[k] == 0 ? 0 : kAtMoveBits;
            } else {
                // Keeping the candidate costs no ATMOVE, and the strict comparison below keeps it
                // on a tie. With best = {1000, 700} and 256 bits per move, candidate 0 is reached
                // from candidate 1 at 956.
                from = best[k];
                for (uint32_t j = 0; j < count; ++j)
                    if (best[j] + kAtMoveBits < from) {
                        from = best[j] + kAtMoveBits;
                        arg = j;
                    }
            }
            next[k] = from + own;
            // Stores an index into the candidates, not a TX; it is below 128, so a byte holds it.
            back[uint64_t(s) * count + k] = uint8_t(arg);
        }
        for (uint32_t k = 0; k < count; ++k) best[k] = next[k];
    }
    uint32_t k = 0;
    for (uint32_t j = 1; j < count; ++j)
        if (best[j] < best[k]) k = j;
    const uint64_t total = best[k];
    // Walks back from the cheapest end: k is stripe s's candidate, and its back entry names the
    // one stripe s - 1 used on that path.
    if (txOut != nullptr)
        for (uint32_t s = stripes; s-- > 0;) {
            txOut[uint64_t(s) * txStride] = pc.candidates.tx[k];
            k = back[uint64_t(s) * count + k];
        }
    return total;
}

}  // namespace

int32_t planStripeOffsets(const PlaneBlockCosts* planeCosts, uint32_t planes, uint32_t height,
                          uint32_t blockLines, uint32_t L0, uint8_t* tx, uint64_t* bits) {
    // A single stripe need not be a multiple of blockLines: height 100 with blocks of 32 lines may
    // use L0 = 100, its last block being short.
    const bool single = L0 >= height;
    if (planes == 0 || height == 0 || blockLines == 0 || L0 == 0 || (!single && L0 % blockLines != 0))
        return kCoreInvalidArgument;
    const uint32_t blocks = ceilDiv(height, blockLines);
    const uint32_t perStripe = single ? blocks : L0 / blockLines;
    // For height 100, blockLines 8 and L0 32 this is 13 blocks, 4 per stripe, so 4 stripes.
    const uint32_t stripes = ceilDiv(blocks, perStripe);
    // 128 entries per stripe cover the largest candidate list. The planes use the table in turn,
    // each filling the entries it reads.
    uint8_t* back = allocArray<uint8_t>(uint64_t(stripes) * 128);
    if (back == nullptr) return kCoreNoMemory;
    uint64_t total = 0;
    // Planes are planned independently and their costs added. Starting at tx + p with a stride of
    // `planes` puts stripe s of plane p at tx[s * planes + p].
    for (uint32_t p = 0; p < planes; ++p)
        total += planPlane(planeCosts[p], blocks, perStripe, stripes, back,
                           tx != nullptr ? tx + p : nullptr, planes);
    freeBlock(back);
    *bits = total;
    return kCoreOk;
}

int32_t chooseStripes(const PlaneBlockCosts* planeCosts, uint32_t planes, uint32_t height,
                      uint32_t blockLines, uint32_t fixedL0, StripeChoice* choice) {
    if (fixedL0 != 0) {
        const uint32_t L0 = fixedL0 < height ? fixedL0 : height;
        uint64_t bits = 0;
        const int32_t r = planStripeOffsets(planeCosts, planes, height, blockLines, L0, nullptr, &bits);
        if (r != kCoreOk) return r;
        *choice = StripeChoice{L0, ceilDiv(height, L0), bits};
        return kCoreOk;
    }
    bool have = false;
    // Height 100 with blockLines 32 tries 32, 64 and then 100 as one stripe. The 64-bit counter
    // cannot wrap before it reaches the height, and a zero blockLines or height ends the loop
    // through the error return.
    for (uint64_t lines = blockLines;; lines *= 2) {
        const bool single = lines >= height;
        const uint32_t L0 = single ? height : uint32_t(lines);
        uint64_t bits = 0;
        const int32_t r = planStripeOffsets(planeCosts, planes, height, blockLines, L0, nullptr, &bits);
        if (r != kCoreOk) return r;
        // Heights rise, so a tie keeps the smaller L0. `have` guards the first pass, when *choice
        // holds nothing to compare with.
        if (!have || bits < choice->bits) {
            *choice = StripeChoice{L0, ceilDiv(height, L0), bits};
            have = true;
        }
        if (single) break;
    }
    return kCoreOk;
}

int32_t chooseParallelStripes(const PlaneBlockCosts* planeCosts, uint32_t planes, uint32_t height,
                              uint32_t blockLines, const ParallelRowProfile& rows, StripeChoice* choice) {
    if (blockLines == 0 || rows.rows != height) return kCoreInvalidArgument;
    // The whole height as one stripe is the baseline for the extra bits below.
    uint64_t single = 0;
    int32_t r = planStripeOffsets(planeCosts, planes, height, blockLines, height, nullptr, &single);
    if (r != kCoreOk) return r;
    bool have = false;
    double bestScore = 0;
    // Rounded up to a multiple of blockLines, as planStripeOffsets rejects other heights that cut
    // the image: 50 with blocks of 16 becomes 64.
    const uint32_t first = ceilDiv(firstParallelHeight(height), blockLines) * blockLines;
    for (uint32_t L0 = first; parallelHeightFits(height, L0); L0 += blockLines) {
        uint64_t bits = 0;
        r = planStripeOffsets(planeCosts, planes, height, blockLines, L0, nullptr, &bits);
        if (r != kCoreOk) return r;
        // 103000 bits against a baseline of 100000 give 0.03. The share can be negative when
        // changing offsets between stripes saves more than the stripe ends and moves cost.
        const double extra = single > 0 ? (double(bits) - double(single)) / double(single) : 0;
        const double score = parallelHeightScore(priceParallelHeight(rows, L0), extra);
        if (!have || score < bestScore) {
            *choice = StripeChoice{L0, ceilDiv(height, L0), bits};
            bestScore = score;
            have = true;
        }
    }
    // When no height fits, *choice is left untouched.
    return have ? kCoreOk : kCoreInvalidArgument;
}

}  // namespace jbig
