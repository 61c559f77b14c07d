// One pass over lowest-layer lines that prices every AT candidate at once:
// the context bits other than the AT pixel are formed once per pixel and
// shared, and each candidate's counting coder (cost_coder.h) codes the pixel
// under its own AT bit. White pixels in a white neighbourhood (every
// candidate sees context 0 there) are handed over as runs.
#pragma once

#include <cstdint>

#include "encoder/coding_params.h"
#include "tuned/cost_coder.h"

namespace jbig {

// The AT offsets to price: 0 (default place) and TX values within MX.
struct AtCandidates {
    uint8_t tx[128];
    uint32_t count;
};

// 0 and lowest .. MX, lowest being 3 (three-line) or 5 (two-line).
AtCandidates allCandidates(LowTemplate lowTemplate, uint32_t MX);

// Lines to scan, packed one bit per pixel (bit 7 first, 1 = black, padding
// bits 0), `bytesPerLine` apart. `lines` is line `firstLine` of the layer;
// `linesAbove` (0 .. 2) lines directly before it may be read as context.
struct AtScanLines {
    const uint8_t* lines;
    uint32_t width;
    uint32_t bytesPerLine;
    uint32_t firstLine;
    uint32_t lineCount;
    uint32_t linesAbove;
};

struct AtScanSettings {
    LowTemplate lowTemplate;
    bool tpbon;           // typical lines cost one decision and no pixels
    uint32_t lineStep;    // 1 = every line; n = every n-th line (a quicker estimate)
    uint32_t blockLines;  // bits are summed per block of this many lines
};

// Scratch memory of a scan, for lines of up to `width` pixels.
struct AtScanWork {
    void* actives;
    uint8_t* pixels;
};
int32_t allocScanWork(AtScanWork* work, uint32_t width);  // 1 or kCoreNoMemory
void freeScanWork(AtScanWork* work);

// Codes the lines with coders[k] under candidate k and adds each
// candidate's bits to blockBits[block * candidates.count + k], block being
// the line's index from `firstLine` divided by blockLines. The coders carry
// over from call to call, so stripes may be scanned one after the other.
void scanAtCosts(const AtScanLines& lines, const AtScanSettings& settings,
                 const AtCandidates& candidates, CostCoder* coders, AtScanWork* work,
                 uint64_t* blockBits);

}  // namespace jbig
