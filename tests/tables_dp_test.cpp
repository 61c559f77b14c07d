// The default deterministic-prediction table: its section counts, and that
// every pixel it determines agrees with images reduced by the
// resolution-reduction table.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "format/dp_table.h"
#include "format/reduction_table.h"
#include "support/stream_writer.h"

namespace jbig {
namespace {

struct Counts {
    uint32_t zeros, ones, open;
    bool operator==(const Counts&) const = default;
};

Counts sectionCounts(int section) {
    const uint32_t end = section == 3 ? kDpTableSize : kDpSection[section + 1];
    Counts c{0, 0, 0};
    for (uint32_t i = kDpSection[section]; i < end; ++i) {
        switch (defaultDpTable[i]) {
            case 0: ++c.zeros; break;
            case 1: ++c.ones; break;
            default: ++c.open; break;
        }
    }
    return c;
}

TEST(TablesDp, EntriesAreZeroOneOrOpen) {
    for (uint32_t i = 0; i < kDpTableSize; ++i) ASSERT_LE(defaultDpTable[i], kDpNotDetermined) << i;
}

// The counts (0s, 1s, open entries) of each section of the table this build
// derives: the reduction table holds the weighted rule and the entries the
// worked examples establish, not the standard's other exceptions, so the
// standard's own table counts 19/1/236, 64/44/404, 271/255/1522 and
// 522/522/3052 instead. Any change to the reduction table or to the
// derivation changes these figures and is caught here.
TEST(TablesDp, SectionCountsOfTheDerivedTable) {
    const Counts derived[4] = {{43, 42, 171}, {48, 49, 415}, {216, 217, 1615}, {213, 213, 3670}};
    for (int s = 0; s < 4; ++s) {
        const Counts c = sectionCounts(s);
        EXPECT_EQ(c, derived[s]) << "section " << s << ": " << c.zeros << "/" << c.ones << "/" << c.open;
    }
}

// Deterministic prediction must never contradict the image: reduce random
// images with the reduction table, then look every high-resolution pixel up
// in the table with the index of its phase.
TEST(TablesDp, DeterminedPixelsAgreeWithReducedImages) {
    std::mt19937 rng(7);
    uint64_t determined = 0;
    for (int round = 0; round < 40; ++round) {
        const int w = 8 + int(rng() % 40), h = 8 + int(rng() % 40);
        const uint32_t density = rng() % 100;
        test::PixelImage image = test::randomImage(uint32_t(w), uint32_t(h), 1, uint32_t(round), density);
        // blocks of solid colour give the table's determined cases a chance
        for (int b = 0; b < 3; ++b) {
            int x0 = int(rng() % uint32_t(w)), y0 = int(rng() % uint32_t(h)), v = int(rng() & 1);
            for (int y = y0; y < h && y < y0 + 10; ++y)
                for (int x = x0; x < w && x < x0 + 10; ++x) image.set(uint32_t(x), uint32_t(y), uint32_t(v));
        }
        const test::BitImage hi = test::splitPlanes(image, false)[0];
        const test::BitImage lo = test::reduceReference(hi);
        auto H = [&](int x, int y) { return hi.at(x, y); };
        auto L = [&](int x, int y) { return lo.at(x, y); };
        // Only rows below h count: the repeated last row is not an image row.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int X = x / 2, Y = y / 2;
                uint32_t index = uint32_t(L(X, Y - 1) | L(X - 1, Y - 1) << 1 | L(X, Y) << 2 | L(X - 1, Y) << 3);
                uint32_t section;
                if ((y & 1) == 0 && (x & 1) == 0) {
                    section = kDpSection[0];
                    index |= uint32_t(H(x - 1, y) << 4 | H(x + 1, y - 1) << 5 | H(x, y - 1) << 6 | H(x - 1, y - 1) << 7);
                } else if ((y & 1) == 0) {
                    section = kDpSection[1];
                    index |= uint32_t(H(x - 1, y) << 4 | H(x - 2, y) << 5 | H(x, y - 1) << 6 | H(x - 1, y - 1) << 7 |
                                      H(x - 2, y - 1) << 8);
                } else if ((x & 1) == 0) {
                    section = kDpSection[2];
                    index |= uint32_t(H(x - 1, y) << 4 | H(x + 1, y - 1) << 5 | H(x, y - 1) << 6 | H(x - 1, y - 1) << 7 |
                                      H(x + 1, y - 2) << 8 | H(x, y - 2) << 9 | H(x - 1, y - 2) << 10);
                } else {
                    section = kDpSection[3];
                    index |= uint32_t(H(x - 1, y) << 4 | H(x - 2, y) << 5 | H(x, y - 1) << 6 | H(x - 1, y - 1) << 7 |
                                      H(x - 2, y - 1) << 8 | H(x, y - 2) << 9 | H(x - 1, y - 2) << 10 |
                                      H(x - 2, y - 2) << 11);
                }
                const uint8_t e = defaultDpTable[section + index];
                if (e != kDpNotDetermined) {
                    ++determined;
                    ASSERT_EQ(e, hi.at(x, y)) << "round " << round << " pixel " << x << "," << y;
                }
            }
    }
    EXPECT_GT(determined, 1000u);
}

}  // namespace
}  // namespace jbig
