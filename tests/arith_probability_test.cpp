// State transitions of the probability estimation and the fast-path tables.
#include <gtest/gtest.h>

#include "arith/probability_table.h"

namespace jbig {
namespace {

struct Transition {
    uint8_t before;
    bool lps;
    uint8_t after;
};

TEST(ArithProbability, StateTransitions) {
    const Transition cases[] = {
        {0x00, true, 0x81},   // LPS in state 0 (SWTCH): index 1, MPS flips to 1
        {0x80, true, 0x01},
        {0x0E, true, 0x8F},   // index 14 has SWTCH
        {0x01, true, 0x0E},   // index 1 has none: MPS unchanged
        {0x0D, false, 0x0D},  // MPS in index 13 stays
        {0x70, false, 0x6F},  // MPS in index 112 goes to 111
        {0x70, true, 0xF0},   // LPS in index 112 stays and flips the MPS
        {0xF0, true, 0x70},
        {0x00, false, 0x01},
        {0xA3, false, 0x89},  // index 35 falls back to 9 after an MPS
    };
    for (const Transition& t : cases) {
        uint8_t got = t.lps ? lpsSuccessor(t.before) : mpsSuccessor(t.before);
        EXPECT_EQ(got, t.after) << "state " << int(t.before) << (t.lps ? " LPS" : " MPS");
    }
}

TEST(ArithProbability, SwitchStatesAreExactlyTheListedOnes) {
    const int expected[] = {0, 14, 36, 64, 80, 88, 95, 105, 110, 112};
    int n = 0;
    for (int i = 0; i < kStateCount; ++i) {
        if (NLPS[i] & kSwitch) {
            ASSERT_LT(n, 10);
            EXPECT_EQ(i, expected[n]);
            ++n;
        }
    }
    EXPECT_EQ(n, 10);
}

TEST(ArithProbability, TableShape) {
    EXPECT_EQ(LSZ[0], 0x5A1D);
    EXPECT_EQ(LSZ[13], 0x0001);
    for (int i = 0; i < kStateCount; ++i) {
        EXPECT_LT(NMPS[i], kStateCount);
        EXPECT_LT(NLPS[i] & 0x7F, kStateCount);
        // An LPS interval never exceeds half of the smallest renormalised
        // interval, so the MPS half stays the larger one before exchange.
        EXPECT_LE(LSZ[i], 0x5B12) << i;
        EXPECT_GT(LSZ[i], 0) << i;
    }
}

TEST(ArithProbability, FastPathTablesFollowTheStateRules) {
    static_assert(lpsNextByState[0x80] == 0x01 && mpsNextByState[0x80] == 0x81);
    static_assert(lpsBitByState[0x80] == 0 && mpsBitByState[0x80] == 1);
    for (uint32_t s = 0; s < 256; ++s) {
        EXPECT_EQ(mpsBitByState[s], s >> 7);
        EXPECT_EQ(lpsBitByState[s], 1 - (s >> 7));
        if ((s & 0x7F) < uint32_t(kStateCount)) {
            EXPECT_EQ(lpsNextByState[s], lpsSuccessor(uint8_t(s)));
            EXPECT_EQ(mpsNextByState[s], mpsSuccessor(uint8_t(s)));
        } else {
            EXPECT_EQ(lpsNextByState[s], 0);
            EXPECT_EQ(mpsNextByState[s], 0);
        }
    }
}

}  // namespace
}  // namespace jbig
