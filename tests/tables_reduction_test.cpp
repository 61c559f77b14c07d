// The resolution-reduction table, checked through the test stream writer's
// plain reference reduction of whole images (pixel by pixel, 0 left, right
// and above; the last row repeated below an odd height).
#include <gtest/gtest.h>

#include <vector>

#include "support/stream_writer.h"

namespace jbig {
namespace {

using test::BitImage;

std::vector<uint8_t> packRow(const BitImage& img, uint32_t y) {
    std::vector<uint8_t> out((img.width + 7) / 8, 0);
    for (uint32_t x = 0; x < img.width; ++x)
        if (img.at(x, y)) out[x / 8] |= uint8_t(0x80 >> (x % 8));
    return out;
}

// The table's own entries are checked where it is defined, at compile time
// (the weighted rule outside the established entries, white and black kept,
// lone pixels); here it is checked on whole images.
TEST(TablesReduction, WhiteImageStaysWhite) {
    BitImage low = test::reduceReference(BitImage(16, 15));
    EXPECT_EQ(low, BitImage(8, 8));
}

TEST(TablesReduction, WorkedExample) {
    const uint32_t w = 40, h = 29;
    BitImage img(w, h);
    for (uint32_t y = 8; y <= 19; ++y)
        for (uint32_t x = 10; x <= 29; ++x) img.set(x, y, 1);
    img.set(20, 15, 0);
    img.set(17, 3, 1);
    for (int y = 22; y <= 28; ++y)
        for (int x = 0; x < int(w) && x < y - 10; ++x) img.set(uint32_t(x), uint32_t(y), 1);

    const std::vector<std::vector<uint8_t>> expected = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00},
        {0x07, 0xFE, 0x00}, {0x07, 0xFE, 0x00}, {0x07, 0xFE, 0x00}, {0x07, 0xFE, 0x00},
        {0x07, 0xFE, 0x00}, {0x07, 0xFE, 0x00}, {0x00, 0x00, 0x00}, {0xFC, 0x00, 0x00},
        {0xFE, 0x00, 0x00}, {0xFF, 0x00, 0x00}, {0xFF, 0x80, 0x00},
    };
    BitImage low = test::reduceReference(img);
    ASSERT_EQ(low.height, expected.size());
    ASSERT_EQ(low.width, 20u);
    for (uint32_t i = 0; i < low.height; ++i) EXPECT_EQ(packRow(low, i), expected[i]) << "line " << i;
}

}  // namespace
}  // namespace jbig
