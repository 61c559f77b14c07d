// The resolution-reduction table, checked through the test stream writer's
// plain reference reduction of whole images (pixel by pixel, 0 left, right
// and above; the last row repeated below an odd height).
#include <gtest/gtest.h>

#include <vector>

#include "format/reduction_table.h"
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

TEST(TablesReduction, WhiteStaysWhite) {
    EXPECT_EQ(resolutionReductionTable[0], 0);
    BitImage low = test::reduceReference(BitImage(16, 15));
    EXPECT_EQ(low, BitImage(8, 8));
}

TEST(TablesReduction, EntriesAreBits) {
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_LE(resolutionReductionTable[i], 1) << i;
}

// The entries the worked examples establish, and the weighted rule everywhere
// else (a table of cases: window and low-resolution neighbours as bits).
TEST(TablesReduction, EstablishedEntriesAndTheRule) {
    struct Case {
        uint32_t index;
        uint8_t value;
        const char* what;
    } cases[] = {
        {0x010, 1, "lone black centre survives"},
        {0xFFC, 0, "black around, white bottom middle and right: white"},
        {0x227, 1, "black left, black left middle and bottom row: black"},
        {0x008, 0, "lone black right edge"},
        {0x001, 0, "lone black corner"},
        {0x018, 1, "centre and right edge"},
        {0x210, 0, "centre under a black left neighbour"},
        {0xE00, 0, "white window under black low-resolution neighbours"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolutionReductionTable[c.index], c.value) << c.what;
    uint32_t departures = 0;
    for (uint32_t i = 0; i < 4096; ++i) departures += resolutionReductionTable[i] != reductionRule(i);
    EXPECT_EQ(departures, sizeof kReductionFacts / sizeof kReductionFacts[0]);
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
