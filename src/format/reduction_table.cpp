// Compile-time checks of the resolution-reduction table.
#include "format/reduction_table.h"

namespace jbig {
namespace {

using reduction_bits::highBit;

static_assert(highBit(-1, -1) == 8 && highBit(1, -1) == 6 && highBit(0, 0) == 4 && highBit(1, 1) == 0);

constexpr bool isFact(uint32_t index) {
    for (const ReductionFact& f : kReductionFacts)
        if (f.index == index) return true;
    return false;
}

// Every entry that is not one of the established facts follows the weighted
// rule, and every fact departs from it (a fact equal to the rule is no fact).
constexpr bool ruleHoldsOutsideTheFacts() {
    for (uint32_t i = 0; i < 4096; ++i)
        if (!isFact(i) && resolutionReductionTable[i] != reductionRule(i)) return false;
    for (const ReductionFact& f : kReductionFacts)
        if (f.index > 0xFFF || f.value > 1 || f.value == reductionRule(f.index) ||
            resolutionReductionTable[f.index] != f.value)
            return false;
    return true;
}
static_assert(ruleHoldsOutsideTheFacts());

// White stays white and black stays black.
static_assert(resolutionReductionTable[0] == 0);
static_assert(resolutionReductionTable[0xFFF] == 1);
// A lone black high-resolution pixel at the centre survives; one at an edge
// or a corner does not.
static_assert(resolutionReductionTable[1u << highBit(0, 0)] == 1);
static_assert(resolutionReductionTable[1u << highBit(1, 0)] == 0);
static_assert(resolutionReductionTable[1u << highBit(1, 1)] == 0);
// The centre with its right edge neighbour is black; the centre under a
// black low-resolution neighbour to the left is not; a white window under
// black low-resolution neighbours stays white.
static_assert(resolutionReductionTable[(1u << highBit(0, 0)) | (1u << highBit(1, 0))] == 1);
static_assert(resolutionReductionTable[(1u << highBit(0, 0)) | (1u << reduction_bits::kLowLeft)] == 0);
static_assert(resolutionReductionTable[(1u << reduction_bits::kLowUpLeft) | (1u << reduction_bits::kLowUp) |
                                       (1u << reduction_bits::kLowLeft)] == 0);

}  // namespace
}  // namespace jbig
