// Resolution-layer arithmetic: ceilShift and the single-precision rule of
// layerCountFor.
#include <gtest/gtest.h>

#include "format/layers.h"

namespace {

TEST(FormatLayers, CeilShiftRoundsEveryHalvingUp) {
    struct Case {
        uint32_t value, shift, expected;
    };
    const Case cases[] = {
        {1728, 3, 216}, {1729, 3, 217}, {5, 0, 5},       {1, 5, 1},  {0, 4, 0},
        {0xFFFFFFFF, 31, 2}, {0xFFFFFFFF, 1, 0x80000000}, {7, 32, 7},  // shift counted modulo 32
    };
    for (const Case& c : cases) EXPECT_EQ(jbig::ceilShift(c.value, c.shift), c.expected) << c.value << ">>" << c.shift;
}

TEST(FormatLayers, LayerCountForUsesTheSinglePrecisionRule) {
    struct Case {
        double size, wanted;
        int32_t expected;
        const char* why;
    };
    const Case cases[] = {
        {1600, 200, 3, "exact quotient 8"},
        {1728, 200, 3, "8.64 keeps its fraction, ceil 9"},
        {1406, 200, 2, "7.03 lies within 0.05 of 7"},
        // In double precision 7.05 lies just below 7.05 and would count as 7;
        // in single precision it lies just above, so its fraction is kept.
        {1410, 200, 3, "7.05 rounds above 7.05 in single precision"},
        {1400, 200, 2, "exact 7"},
        {5, 10, 0, "quotient below 1"},
        {0, 5, -1, "empty size"},
        {1000, 0, 9, "wanted 0 counts as 1"},
        {1, 1, 0, "same size"},
        {4294967295.0, 1, 32, "2^32 - 1 rounds to 2^32 in single precision"},
    };
    for (const Case& c : cases) EXPECT_EQ(jbig::layerCountFor(c.size, c.wanted), c.expected) << c.why;
}

}  // namespace
