// chooseParallelStripeRows: the stripe height of a parallel stream from the
// lines of its bi-level lowest layer.
#include "format/parallel_stripes.h"

#include <cstring>

#include "format/core_memory.h"

namespace jbig {

namespace {

// A line's decode work in colour changes: a line coded pixel by pixel costs
// about as much as this many changes more than its changes, a line that
// typical prediction copies from the line above about one.
inline constexpr uint64_t kCodedLineWork = 6;
inline constexpr uint64_t kCopiedLineWork = 1;
// The bytes a stripe end adds, in colour changes (a page's code takes about a
// fifth of a byte per change): the contexts' fresh start costs about
// kFreshStartChanges plus a fortieth of the changes in the kLearningRows rows
// after it; a stripe end below a line that is not blank cuts through a line
// of text, whose first two lines then lose the lines above them.
inline constexpr uint64_t kFreshStartChanges = 190;
inline constexpr uint32_t kLearningRows = 200;
inline constexpr uint64_t kLearningShare = 40;
// How many times a share of extra bytes weighs against the same share of
// decode time: the bytes are the goal that binds first.
inline constexpr double kBytesWeight = 16;

// Colour changes along a line (starting from white), padding bits left out.
uint64_t colourChanges(const uint8_t* line, uint32_t width) {
    const uint32_t full = width / 64;
    uint64_t changes = 0, carry = 0;
    for (uint32_t i = 0; i < full; ++i) {
        uint64_t w;
        std::memcpy(&w, line + uint64_t(i) * 8, 8);
        w = __builtin_bswap64(w);
        changes += uint64_t(__builtin_popcountll(w ^ ((w >> 1) | (carry << 63))));
        carry = w & 1;
    }
    const uint32_t rest = width % 64;
    if (rest != 0) {
        uint64_t w = 0;
        const uint8_t* tail = line + uint64_t(full) * 8;
        for (uint32_t b = 0; b < (rest + 7) / 8; ++b) w |= uint64_t(tail[b]) << (56 - 8 * b);
        w &= ~uint64_t(0) << (64 - rest);
        uint64_t changed = w ^ ((w >> 1) | (carry << 63));
        changed &= ~uint64_t(0) << (64 - rest);
        changes += uint64_t(__builtin_popcountll(changed));
    }
    return changes;
}

// True when the two lines hold the same pixels (padding bits left out).
bool sameLine(const uint8_t* a, const uint8_t* b, uint32_t width) {
    const uint32_t whole = width / 8, rest = width % 8;
    if (std::memcmp(a, b, whole) != 0) return false;
    if (rest == 0) return true;
    const uint8_t mask = uint8_t(0xFF << (8 - rest));
    return ((a[whole] ^ b[whole]) & mask) == 0;
}

}  // namespace

bool buildParallelRowProfile(const uint8_t* lines, uint64_t stride, uint32_t width, uint32_t rows,
                             ParallelRowProfile* profile) {
    *profile = ParallelRowProfile{};
    const uint64_t entries = uint64_t(rows) + 1;
    if (2 * entries * sizeof(uint64_t) > 0xFFFFFFFFu) return false;
    auto* work = static_cast<uint64_t*>(coreAlloc(uint32_t(2 * entries * sizeof(uint64_t))));
    if (work == nullptr) return false;
    uint64_t* changes = work + entries;
    work[0] = changes[0] = 0;
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* line = lines + uint64_t(y) * stride;
        const uint64_t c = width != 0 ? colourChanges(line, width) : 0;
        // Above the first line the page counts as white.
        const bool copied = y > 0 ? sameLine(line, line - stride, width) : c == 0;
        work[y + 1] = work[y] + (copied ? kCopiedLineWork : kCodedLineWork + c);
        changes[y + 1] = changes[y] + c;
    }
    *profile = ParallelRowProfile{work, changes, rows};
    return true;
}

void releaseParallelRowProfile(ParallelRowProfile* profile) {
    coreFree(profile->work);
    *profile = ParallelRowProfile{};
}

uint32_t firstParallelHeight(uint32_t rows) {
    const uint32_t lowest = uint32_t((uint64_t(rows) + kMostParallelRuns - 1) / kMostParallelRuns);
    return lowest < kShortestParallelRun ? kShortestParallelRun : lowest;
}

ParallelHeightPrice priceParallelHeight(const ParallelRowProfile& profile, uint32_t L0) {
    const uint32_t rows = profile.rows;
    const uint64_t* work = profile.work;
    const uint64_t* changes = profile.changes;
    const uint32_t runs = L0 == 0 ? 0 : uint32_t((uint64_t(rows) + L0 - 1) / L0);
    uint64_t time = 0, groupMost = 0, added = 0;
    for (uint32_t k = 0; k < runs; ++k) {
        const uint32_t top = k * L0, bottom = uint64_t(top) + L0 < rows ? top + L0 : rows;
        const uint64_t w = work[bottom] - work[top];
        if (w > groupMost) groupMost = w;
        if ((k + 1) % kParallelRuns == 0 || k + 1 == runs) {
            time += groupMost;
            groupMost = 0;
        }
        if (k == 0) continue;
        const uint32_t learnEnd = uint64_t(top) + kLearningRows < rows ? top + kLearningRows : rows;
        added += kFreshStartChanges + (changes[learnEnd] - changes[top]) / kLearningShare;
        const bool blankAbove = changes[top] == changes[top - 1];
        const uint32_t cutEnd = uint64_t(top) + 2 < rows ? top + 2 : rows;
        if (!blankAbove) added += changes[cutEnd] - changes[top];
    }
    const uint64_t totalWork = work[rows] > 0 ? work[rows] : 1;
    const uint64_t totalChanges = changes[rows] > 0 ? changes[rows] : 1;
    return ParallelHeightPrice{double(time) / double(totalWork), double(added) / double(totalChanges)};
}

double parallelHeightScore(const ParallelHeightPrice& price, double extraBytes) {
    return price.timeShare * (1 + kBytesWeight * (price.bytesShare + extraBytes));
}

uint32_t chooseParallelStripeRows(const uint8_t* lines, uint64_t stride, uint32_t width, uint32_t rows) {
    if (!parallelRowsFromContent(rows) || width == 0) return parallelStripeRows(rows);
    ParallelRowProfile profile;
    if (!buildParallelRowProfile(lines, stride, width, rows, &profile)) return 0;
    uint32_t best = 0;
    double bestScore = 0;
    for (uint32_t L0 = firstParallelHeight(rows); parallelHeightFits(rows, L0); ++L0) {
        const double score = parallelHeightScore(priceParallelHeight(profile, L0));
        if (best == 0 || score < bestScore) {
            best = L0;
            bestScore = score;
        }
    }
    releaseParallelRowProfile(&profile);
    return best != 0 ? best : parallelStripeRows(rows);
}

}  // namespace jbig
