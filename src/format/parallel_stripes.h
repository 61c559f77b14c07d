// The stripe height of streams that decode in parallel: every stripe ends
// with SDRST, so each stripe is a run a decoder may take on its own.
//
// Where the encoder holds the lines of a bi-level lowest layer of at least
// kParallelRuns x kShortestParallelRun rows, the height comes from the page
// itself (chooseParallelStripeRows): kParallelRuns to kMostParallelRuns runs
// whose decode work is as even as the content allows, with the stripe ends
// placed where the contexts' fresh start costs least. Everywhere else (an
// open height, several planes, a layer built as its rows arrive, a short
// layer) the rows are cut into runs of at most kParallelRunRows rows of equal
// height (parallelStripeRows). Shorter stripes cost bytes: every SDRST starts
// the contexts afresh (about 100 bytes in a 300 dpi page's text, more where
// the stripe end cuts through a line of text).
#pragma once

#include <cstdint>

namespace jbig {

inline constexpr uint32_t kParallelRunRows = 512;
// Runs a page is cut into when its height comes from its content: enough for
// the eight threads a page's decode is measured on, and few enough that the
// bytes stay within about 2 % of stripes ending with SDNORM.
inline constexpr uint32_t kParallelRuns = 8;
inline constexpr uint32_t kMostParallelRuns = 10;
inline constexpr uint32_t kShortestParallelRun = 200;

// L0 for a lowest layer of `rows` rows (0xFFFFFFFF: open), from the height alone.
constexpr uint32_t parallelStripeRows(uint32_t rows) {
    if (rows == 0xFFFFFFFFu) return kParallelRunRows;
    const uint64_t runs = (uint64_t(rows) + kParallelRunRows - 1) / kParallelRunRows;
    return uint32_t(runs <= 1 ? (rows == 0 ? 1 : rows) : (uint64_t(rows) + runs - 1) / runs);
}

static_assert(parallelStripeRows(3508) == 502 && parallelStripeRows(512) == 512 && parallelStripeRows(513) == 257);

// L0 of the lowest layer of a parallel stream when the layer has `halvings`
// halvings below an image of `height` rows (0xFFFFFFFF: open), from the
// height alone: what progressive and streaming encodes use.
constexpr uint32_t parallelStripeRowsBelow(uint32_t height, uint32_t halvings) {
    if (height == 0xFFFFFFFFu) return parallelStripeRows(height);
    const uint64_t rows = halvings >= 32 ? 1 : (uint64_t(height) + (uint64_t(1) << halvings) - 1) >> halvings;
    return parallelStripeRows(uint32_t(rows));
}

// True when chooseParallelStripeRows looks at the lines of a bi-level layer
// of this many rows (below it, it gives parallelStripeRows(rows)).
constexpr bool parallelRowsFromContent(uint32_t rows) {
    return rows != 0xFFFFFFFFu && uint64_t(rows) >= uint64_t(kParallelRuns) * kShortestParallelRun &&
           rows <= (uint32_t(1) << 24);
}

// What the choice of a parallel stream's stripe height knows of a bi-level
// layer: running sums over its lines of the decode work and of the colour
// changes (line y's are [y + 1] - [y]; coreAlloc'd, one block).
struct ParallelRowProfile {
    uint64_t* work = nullptr;
    uint64_t* changes = nullptr;
    uint32_t rows = 0;
};

// Builds the profile of `rows` lines of `width` pixels, `stride` bytes apart
// (first pixel in bit 7; padding bits play no part). False when its memory
// cannot be had.
bool buildParallelRowProfile(const uint8_t* lines, uint64_t stride, uint32_t width, uint32_t rows,
                             ParallelRowProfile* profile);
void releaseParallelRowProfile(ParallelRowProfile* profile);

// The candidate heights of a layer of `rows` rows (parallelRowsFromContent):
// every L0 from firstParallelHeight on while parallelHeightFits says so.
uint32_t firstParallelHeight(uint32_t rows);
constexpr bool parallelHeightFits(uint32_t rows, uint32_t L0) {
    return L0 >= kShortestParallelRun && (uint64_t(rows) + L0 - 1) / L0 >= kParallelRuns;
}

// A candidate's price: the time eight threads take on its runs in order
// (each group of eight lasts as long as its largest run), as a share of the
// layer's decode work, and the bytes its stripe ends add (a fresh start
// before text; a cut through a line of text), as a share of the layer's
// bytes (both estimates).
struct ParallelHeightPrice {
    double timeShare;
    double bytesShare;
};
ParallelHeightPrice priceParallelHeight(const ParallelRowProfile& profile, uint32_t L0);

// The figure the choice minimises: the time share weighed up by the extra
// bytes' share (`extraBytes` beyond the stripe ends' own, e.g. an encoder's
// estimate of other costs, as a share of the layer's bytes).
double parallelHeightScore(const ParallelHeightPrice& price, double extraBytes = 0);

// L0 for a bi-level layer of `rows` lines of `width` pixels, `stride` bytes
// apart (first pixel in bit 7, padding bits play no part). Every candidate
// height (kParallelRuns to kMostParallelRuns runs of at least
// kShortestParallelRun rows) is priced (a line's decode work grows with its
// colour changes; a copy of the line above costs almost nothing); the lowest
// score wins, the lower height on a tie. The same lines give the same height
// on every machine. Below parallelRowsFromContent's reach it is
// parallelStripeRows(rows). Returns 0 when its working memory cannot be had.
uint32_t chooseParallelStripeRows(const uint8_t* lines, uint64_t stride, uint32_t width, uint32_t rows);

}  // namespace jbig
