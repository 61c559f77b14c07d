// The resolution-reduction table: 4096 entries of 0 or 1, indexed by
// (bit 11..0) L(X-1,i-1) L(X,i-1) L(X-1,i) H(2X-1..2X+1, 2i-1) H(.., 2i) H(.., 2i+1).
#pragma once

#include <cstdint>

namespace jbig {

// Index bits of the twelve pixels that decide one low-resolution pixel
// (X, i). The high-resolution 3 x 3 window is centred on H(2X, 2i).
namespace reduction_bits {
inline constexpr uint32_t kLowUpLeft = 11, kLowUp = 10, kLowLeft = 9;
// highBit(dx, dy): the bit of H(2X + dx, 2i + dy), dx and dy in -1..1.
constexpr uint32_t highBit(int dx, int dy) { return uint32_t(4 - 3 * dy - dx); }
}  // namespace reduction_bits

// The weighted rule: the high-resolution window weighs 4 at its centre, 2 at
// the four edge neighbours and 1 at the four corners; the low-resolution
// pixels already computed weigh -3 (left and above) and -1 (above left).
// The pixel is black when the sum exceeds 4.5, i.e. is 5 or more.
//
// Known gap: the T.82 table departs from this rule at a set of exceptions
// (kept edges, thin lines and periodic patterns) that are not applied here,
// so this table and the default deterministic-prediction table derived from
// it are this codec's own: streams it writes with DPON in differential
// layers are decoded exactly by this codec, but other decoders apply the
// standard's table.
constexpr uint8_t reductionRule(uint32_t index) {
    using namespace reduction_bits;
    auto h = [index](int dx, int dy) { return int((index >> highBit(dx, dy)) & 1); };
    int sum = 4 * h(0, 0) + 2 * (h(-1, 0) + h(1, 0) + h(0, -1) + h(0, 1)) +
              (h(-1, -1) + h(1, -1) + h(-1, 1) + h(1, 1)) - 3 * int((index >> kLowLeft) & 1) -
              3 * int((index >> kLowUp) & 1) - int((index >> kLowUpLeft) & 1);
    return sum >= 5 ? 1 : 0;
}

struct ReductionTable {
    uint8_t entry[4096];
};

constexpr ReductionTable buildReductionTable() {
    ReductionTable t{};
    for (uint32_t i = 0; i < 4096; ++i) t.entry[i] = reductionRule(i);
    return t;
}

inline constexpr ReductionTable kReductionTable = buildReductionTable();
inline constexpr const uint8_t (&resolutionReductionTable)[4096] = kReductionTable.entry;

}  // namespace jbig
