// The resolution-reduction table, checked through a plain reference
// reduction of whole images (pixel by pixel, outside pixels by the rules of
// the reduction: 0 left, right and above; the last row repeated below an
// odd height).
#include <gtest/gtest.h>

#include <vector>

#include "format/reduction_table.h"

namespace jbig {
namespace {

using Image = std::vector<std::vector<int>>;  // [row][column], 1 = black

Image reduceReference(const Image& high, int w, int h) {
    const int lw = (w + 1) / 2, lh = (h + 1) / 2;
    Image low(size_t(lh), std::vector<int>(size_t(lw), 0));
    auto H = [&](int x, int y) {
        if (y >= h) y = h - 1;
        return (x < 0 || x >= w || y < 0) ? 0 : high[size_t(y)][size_t(x)];
    };
    auto L = [&](int x, int y) { return (x < 0 || y < 0) ? 0 : low[size_t(y)][size_t(x)]; };
    for (int i = 0; i < lh; ++i) {
        for (int X = 0; X < lw; ++X) {
            uint32_t index = uint32_t(L(X - 1, i - 1) << 11 | L(X, i - 1) << 10 | L(X - 1, i) << 9);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    index |= uint32_t(H(2 * X + dx, 2 * i + dy)) << reduction_bits::highBit(dx, dy);
            low[size_t(i)][size_t(X)] = resolutionReductionTable[index];
        }
    }
    return low;
}

std::vector<uint8_t> packRow(const std::vector<int>& row) {
    std::vector<uint8_t> out((row.size() + 7) / 8, 0);
    for (size_t x = 0; x < row.size(); ++x)
        if (row[x]) out[x / 8] |= uint8_t(0x80 >> (x % 8));
    return out;
}

TEST(TablesReduction, WhiteStaysWhite) {
    EXPECT_EQ(resolutionReductionTable[0], 0);
    Image white(16, std::vector<int>(16, 0));
    for (const auto& row : reduceReference(white, 16, 16))
        for (int v : row) EXPECT_EQ(v, 0);
}

TEST(TablesReduction, EntriesAreBits) {
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_LE(resolutionReductionTable[i], 1) << i;
}

TEST(TablesReduction, WorkedExample) {
    const int w = 40, h = 29;
    Image img(size_t(h), std::vector<int>(size_t(w), 0));
    for (int y = 8; y <= 19; ++y)
        for (int x = 10; x <= 29; ++x) img[size_t(y)][size_t(x)] = 1;
    img[15][20] = 0;
    img[3][17] = 1;
    for (int y = 22; y <= 28; ++y)
        for (int x = 0; x < w && x < y - 10; ++x) img[size_t(y)][size_t(x)] = 1;

    const std::vector<std::vector<uint8_t>> expected = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00},
        {0x07, 0xFE, 0x00}, {0x07, 0xFE, 0x00}, {0x07, 0xFE, 0x00}, {0x07, 0xFE, 0x00},
        {0x07, 0xFE, 0x00}, {0x07, 0xFE, 0x00}, {0x00, 0x00, 0x00}, {0xFC, 0x00, 0x00},
        {0xFE, 0x00, 0x00}, {0xFF, 0x00, 0x00}, {0xFF, 0x80, 0x00},
    };
    Image low = reduceReference(img, w, h);
    ASSERT_EQ(low.size(), expected.size());
    for (size_t i = 0; i < low.size(); ++i) {
        ASSERT_EQ(low[i].size(), 20u);
        EXPECT_EQ(packRow(low[i]), expected[i]) << "line " << i;
    }
}

}  // namespace
}  // namespace jbig
