// Resolution reduction by the 12-bit table index of three low-resolution and
// nine high-resolution pixels, with the window held in shift registers.
#include "encoder/resolution_reduction.h"

#include "encoder/encoder_state.h"
#include "format/reduction_table.h"
#include "format/core_result.h"

namespace jbig {

namespace {

static_assert(resolutionReductionTable[0] == 0, "the white-window step below relies on it");

void reduceLine(const uint8_t* above, const uint8_t* upper, const uint8_t* below, const uint8_t* lowAbove,
                uint8_t* out, uint32_t w) {
    const uint8_t* table = resolutionReductionTable;
    const uint32_t bpl = bytesForPixels(w);
    const uint32_t lowW = (w >> 1) + (w & 1);
    const uint32_t lowBpl = bytesForPixels(lowW);
    uint32_t h1 = 0, h2 = 0, h3 = 0, lr = 0, d = 0;
    uint32_t X = 0;
    for (uint32_t n = 0; n < lowBpl; ++n) {
        uint32_t byte = 0;
        if (lowAbove != nullptr) lr |= lowAbove[n];
        // Eight output pixels X .. X + 7 whose windows are all white: the
        // pixel left of them (d), low-resolution columns X - 1 .. X + 7 of the
        // line above (lr bits 8 .. 0) and high-resolution columns 2X - 1 ..
        // 2X + 15 of the three rows (bit 8 of each register, then two whole
        // bytes) are 0, so every index is 0 and every pixel white.
        if (d == 0 && X + 8 <= lowW && (lr & 0x1FF) == 0 && ((h1 | h2 | h3) & 0x100) == 0) {
            const uint32_t m = 2 * n;
            auto both = [&](const uint8_t* line) {
                if (line == nullptr) return 0u;
                return uint32_t(m < bpl ? line[m] : 0) | uint32_t(m + 1 < bpl ? line[m + 1] : 0);
            };
            if ((both(above) | both(upper) | both(below)) == 0) {
                out[n] = 0;
                lr <<= 8;
                h1 <<= 16;
                h2 <<= 16;
                h3 <<= 16;
                X += 8;
                continue;
            }
        }
        for (uint32_t group = 0; group < 2 && X < lowW; ++group) {
            const uint32_t m = X >> 2;
            if (m < bpl) {
                if (above != nullptr) h1 |= above[m];
                h2 |= upper[m];
                h3 |= below[m];
            }
            for (uint32_t k = 0; k < 4 && X < lowW; ++k, ++X) {
                lr <<= 1;
                h1 <<= 2;
                h2 <<= 2;
                h3 <<= 2;
                const uint32_t index = ((lr >> 8) & 3) << 10 | d << 9 | ((h1 >> 8) & 7) << 6 |
                                       ((h2 >> 8) & 7) << 3 | ((h3 >> 8) & 7);
                d = table[index];
                byte = (byte << 1) | d;
            }
        }
        out[n] = uint8_t(byte);
    }
    const uint32_t tail = 8 * lowBpl - lowW;
    if (lowBpl > 0) out[lowBpl - 1] = uint8_t(out[lowBpl - 1] << tail);
}

}  // namespace

void reduceRowPair(const RowPairReduction& rows) {
    reduceLine(rows.above, rows.upper, rows.below, rows.lowAbove, rows.low, rows.width);
}

int32_t reducePlane(const uint8_t* high, uint8_t* low, uint32_t w, uint32_t hgt, uint64_t restartLines) {
    if (high == nullptr || low == nullptr || w < 8 || hgt < 8) return kCoreInvalidArgument;
    const uint64_t bpl = bytesForPixels(w);
    const uint32_t lowW = (w >> 1) + (w & 1);
    const uint64_t lowBpl = bytesForPixels(lowW);
    const uint32_t lowH = (hgt >> 1) + (hgt & 1);
    for (uint32_t i = 0; i < lowH; ++i) {
        const uint8_t* upper = high + uint64_t(2 * i) * bpl;
        const bool top = i == 0 || (restartLines != 0 && (2 * uint64_t(i)) % restartLines == 0);
        const uint8_t* above = top ? nullptr : upper - bpl;
        const uint8_t* below = 2 * i + 1 < hgt ? upper + bpl : upper;
        const uint8_t* lowAbove = top ? nullptr : low + uint64_t(i - 1) * lowBpl;
        reduceLine(above, upper, below, lowAbove, low + uint64_t(i) * lowBpl, w);
    }
    return kCoreOk;
}

}  // namespace jbig
