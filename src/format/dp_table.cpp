// The default deterministic-prediction table, derived from the
// resolution-reduction table.
//
// Index of a section, bit 0 first: low (Y-1, X), low (Y-1, X-1), low (Y, X),
// low (Y, X-1), then the high-resolution pixels of the window that precede
// the pixel in coding order, nearest first (see kKnown). The pixel is one of
// the four of the 2 x 2 block under low (Y, X); its phase is (y & 1, x & 1).
#include "format/dp_table.h"

#include "format/reduction_table.h"

namespace jbig {
namespace {

struct Offset {
    int dx, dy;  // relative to the window centre H(2X, 2Y)
};

struct Phase {
    Offset pixel;
    int knownCount;
    Offset known[8];  // index bits 4, 5, ...
};

// Phases in section order (0,0), (0,1), (1,0), (1,1). The known pixels are
// (y, x-1), (y, x-2) / (y-1, x+1), (y-1, x), ... translated into the window.
constexpr Phase kPhases[4] = {
    {{0, 0}, 4, {{-1, 0}, {1, -1}, {0, -1}, {-1, -1}}},
    {{1, 0}, 5, {{0, 0}, {-1, 0}, {1, -1}, {0, -1}, {-1, -1}}},
    {{0, 1}, 7, {{-1, 1}, {1, 0}, {0, 0}, {-1, 0}, {1, -1}, {0, -1}, {-1, -1}}},
    {{1, 1}, 8, {{0, 1}, {-1, 1}, {1, 0}, {0, 0}, {-1, 0}, {1, -1}, {0, -1}, {-1, -1}}},
};

struct DpTable {
    uint8_t entry[kDpTableSize];
};

constexpr uint8_t deriveEntry(const Phase& phase, uint32_t index) {
    using namespace reduction_bits;
    const uint32_t lowUp = index & 1, lowUpLeft = (index >> 1) & 1, lowSelf = (index >> 2) & 1,
                   lowLeft = (index >> 3) & 1;
    uint32_t base = (lowUpLeft << kLowUpLeft) | (lowUp << kLowUp) | (lowLeft << kLowLeft);
    uint32_t knownMask = 0;
    for (int k = 0; k < phase.knownCount; ++k) {
        uint32_t bit = highBit(phase.known[k].dx, phase.known[k].dy);
        knownMask |= 1u << bit;
        base |= ((index >> (4 + k)) & 1) << bit;
    }
    const uint32_t pixelBit = highBit(phase.pixel.dx, phase.pixel.dy);
    const uint32_t freeMask = 0x1FFu & ~knownMask;  // unknown window pixels, the pixel among them
    bool seen[2] = {false, false};
    // Enumerate every subset of freeMask.
    uint32_t sub = 0;
    do {
        uint32_t full = base | sub;
        if (resolutionReductionTable[full] == lowSelf) seen[(full >> pixelBit) & 1] = true;
        sub = (sub - freeMask) & freeMask;
    } while (sub != 0);
    if (seen[0] != seen[1]) return seen[1] ? 1 : 0;
    return kDpNotDetermined;
}

constexpr DpTable deriveDpTable() {
    DpTable t{};
    for (int p = 0; p < 4; ++p) {
        const uint32_t entries = 1u << (4 + kPhases[p].knownCount);
        for (uint32_t i = 0; i < entries; ++i) t.entry[kDpSection[p] + i] = deriveEntry(kPhases[p], i);
    }
    return t;
}

static_assert(kDpSection[1] - kDpSection[0] == 1u << (4 + kPhases[0].knownCount));
static_assert(kDpSection[2] - kDpSection[1] == 1u << (4 + kPhases[1].knownCount));
static_assert(kDpSection[3] - kDpSection[2] == 1u << (4 + kPhases[2].knownCount));
static_assert(kDpTableSize - kDpSection[3] == 1u << (4 + kPhases[3].knownCount));

constexpr DpTable kDefaultDpTable = deriveDpTable();

}  // namespace

const uint8_t (&defaultDpTable)[kDpTableSize] = kDefaultDpTable.entry;

}  // namespace jbig
