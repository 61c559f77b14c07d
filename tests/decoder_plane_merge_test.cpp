// Plane merging of Gray-coded planes on delivery (and the Gray code itself):
// the eight-pixel steps (8 planes, and fewer than 8) and the pixel-by-pixel
// step (more than 8 planes, and the last pixels of a row) against a plain
// bit-by-bit reference, over widths that end anywhere in a byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "decoder/row_delivery.h"
#include "format/gray_code.h"

namespace jbig {
namespace {

uint32_t bitOf(const uint8_t* row, uint64_t bit) { return (row[bit >> 3] >> (7 - (bit & 7))) & 1u; }

TEST(DecoderPlaneMerge, GrayPlanesGiveEveryPixelsValue) {
    constexpr uint8_t kGuard = 0x5A;
    std::mt19937 rng(20);
    for (uint32_t P : {2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 16u}) {
        for (uint32_t width : {1u, 7u, 8u, 9u, 16u, 61u, 64u, 203u}) {
            const uint32_t bpl = (width + 7) / 8;
            std::vector<std::vector<uint8_t>> planes(P, std::vector<uint8_t>(bpl));
            std::vector<const uint8_t*> rows(P);
            for (uint32_t p = 0; p < P; ++p) {
                for (uint8_t& b : planes[p]) b = uint8_t(rng());
                rows[p] = planes[p].data();
            }
            std::vector<uint8_t> out(size_t(P) * bpl + 8, kGuard);
            mergePlaneRows(rows.data(), P, width, true, out.data());
            for (uint32_t x = 0; x < width; ++x) {
                // Plane 0 holds the top bit; each lower bit is its code bit
                // XOR the value's bit above it.
                uint32_t want = 0, above = 0;
                for (uint32_t p = 0; p < P; ++p) {
                    above ^= bitOf(planes[p].data(), x);
                    want = (want << 1) | above;
                }
                uint32_t got = 0;
                for (uint32_t b = 0; b < P; ++b) got = (got << 1) | bitOf(out.data(), uint64_t(x) * P + b);
                ASSERT_EQ(got, want) << P << " planes, width " << width << ", pixel " << x;
            }
            for (size_t i = size_t(P) * bpl; i < out.size(); ++i)
                ASSERT_EQ(out[i], kGuard) << P << " planes, width " << width << ": written past the row";
        }
    }
}

TEST(DecoderPlaneMerge, GrayCodeInversesAgree) {
    for (uint32_t bits = 1; bits <= 16; ++bits) {
        for (uint32_t v = 0; v < (uint32_t(1) << bits); ++v) {
            const uint32_t g = v ^ (v >> 1);
            ASSERT_EQ(valueOfGray(g, bits), v) << bits << " bits";
            // The same code merged plainly: its bits reversed.
            uint32_t reversed = 0;
            for (uint32_t i = 0; i < bits; ++i) reversed |= ((g >> i) & 1u) << (bits - 1 - i);
            ASSERT_EQ(valueOfPlainMergedGray(reversed, bits), v) << bits << " bits";
        }
    }
    // Eight bytes at once, as eight 8-bit values.
    const uint64_t values = 0x00017F80FFA55AC3ull;
    uint64_t codes = 0;
    for (int i = 7; i >= 0; --i) {
        const uint32_t v = uint32_t(values >> (8 * i)) & 0xFF;
        codes = (codes << 8) | (v ^ (v >> 1));
    }
    EXPECT_EQ(grayOfBytes(values), codes);
    EXPECT_EQ(valueOfGrayBytes(codes), values);
}

}  // namespace
}  // namespace jbig
