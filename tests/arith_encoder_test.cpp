// Arithmetic encoder: the standard's small worked examples and the carry,
// withheld-0xFF and stuffing paths of the byte take-out and the flush.
#include <gtest/gtest.h>

#include <vector>

#include "arith/arith_encoder.h"
#include "encoder/byte_sink.h"
#include "jbig_host_kernel.h"

namespace jbig {
namespace {

class ArithEncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        room = sizeof out;
        ASSERT_EQ(sinkOpenMemory(&sink, out, &room), 1);
        enc.states = &states;
        arithStart(&enc, true);
    }
    void TearDown() override {
        if (sink.staging != nullptr) sinkFinishMemory(&sink);
    }
    std::vector<uint8_t> staged() const { return {sink.staging, sink.staging + sink.count}; }
    std::vector<uint8_t> flushed() {
        arithFlush(&enc, &sink);
        return staged();
    }
    // Forces one byte take-out of `temp` (bits 19..27 of C after one shift):
    // an MPS in a state of LSZ 1 from A = 0x8000 renormalises exactly once.
    void takeOut(uint32_t temp) {
        states.state[7] = 13;
        enc.A = 0x8000;
        enc.CT = 1;
        enc.C = temp << 18;
        arithEncode(&enc, 7, 0, &sink);
    }

    ContextStates states{};
    ArithEncoder enc{};
    ByteSink sink{};
    uint8_t out[4096];
    uint32_t room = 0;
};

using Bytes = std::vector<uint8_t>;

TEST_F(ArithEncoderTest, StartAndFlushWithoutDecisionsWritesNothing) {
    EXPECT_EQ(flushed(), Bytes{});
}

TEST_F(ArithEncoderTest, SingleMpsWritesNothing) {
    arithEncode(&enc, 0, 0, &sink);
    EXPECT_EQ(states.state[0], 0x00);
    EXPECT_EQ(flushed(), Bytes{});
}

TEST_F(ArithEncoderTest, SingleLpsWritesC0) {
    arithEncode(&enc, 0, 1, &sink);
    EXPECT_EQ(states.state[0], 0x81);
    EXPECT_EQ(flushed(), (Bytes{0xC0}));
}

TEST_F(ArithEncoderTest, SixteenAlternatingDecisions) {
    for (int i = 0; i < 16; ++i) arithEncode(&enc, 0, uint32_t(i & 1), &sink);
    EXPECT_EQ(flushed(), (Bytes{0x48, 0x5E}));
}

TEST_F(ArithEncoderTest, HundredZeros) {
    for (int i = 0; i < 100; ++i) arithEncode(&enc, 0, 0, &sink);
    EXPECT_EQ(flushed(), (Bytes{0x50}));
}

TEST_F(ArithEncoderTest, OnlyBitZeroOfThePixelCounts) {
    for (int i = 0; i < 16; ++i) arithEncode(&enc, 0, (i & 1) ? 0xFFu : 0xFEu, &sink);
    EXPECT_EQ(flushed(), (Bytes{0x48, 0x5E}));
}

TEST_F(ArithEncoderTest, MpsWithoutRenormalisationChangesNothing) {
    states.state[5] = 0x80 | 20;  // MPS 1, LSZ 0x0CEF
    enc.C = 0x1234;
    arithEncode(&enc, 5, 1, &sink);
    EXPECT_EQ(states.state[5], 0x80 | 20);
    EXPECT_EQ(enc.C, 0x1234u);
    EXPECT_EQ(enc.A, 0x10000u - 0x0CEF);
}

TEST_F(ArithEncoderTest, StartKeepsContextsExceptOnTheFirstStripe) {
    states.state[9] = 0x45;
    arithStart(&enc, false);
    EXPECT_EQ(states.state[9], 0x45);
    arithStart(&enc, true);
    EXPECT_EQ(states.state[9], 0x00);
    EXPECT_EQ(enc.CT, 11);
    EXPECT_EQ(enc.BUFFER, -1);
}

TEST_F(ArithEncoderTest, WithheldFFsWithoutCarryGoOutStuffed) {
    takeOut(0x12);
    EXPECT_EQ(enc.BUFFER, 0x12);
    takeOut(0xFF);
    takeOut(0xFF);
    EXPECT_EQ(enc.SC, 2u);
    EXPECT_EQ(staged(), Bytes{});
    takeOut(0x34);
    EXPECT_EQ(staged(), (Bytes{0x12, 0xFF, 0x00, 0xFF, 0x00}));
    EXPECT_EQ(enc.BUFFER, 0x34);
    EXPECT_EQ(enc.SC, 0u);
}

TEST_F(ArithEncoderTest, CarryTurnsWithheldFFsIntoZeros) {
    takeOut(0x12);
    takeOut(0xFF);
    takeOut(0xFF);
    takeOut(0x134);
    EXPECT_EQ(staged(), (Bytes{0x13, 0x00, 0x00}));
    EXPECT_EQ(enc.BUFFER, 0x34);
}

TEST_F(ArithEncoderTest, CarryThatMakesBufferFFIsStuffed) {
    takeOut(0xFE);
    takeOut(0x100);
    EXPECT_EQ(staged(), (Bytes{0xFF, 0x00}));
    EXPECT_EQ(enc.BUFFER, 0x00);
}

// Flush cases: C, A, CT, BUFFER and SC set directly to the state before the
// flush, with expected bytes worked out from the flush rule.
struct FlushCase {
    const char* name;
    uint32_t C, A;
    int32_t CT, BUFFER;
    uint32_t SC;
    Bytes expected;
};

TEST_F(ArithEncoderTest, FlushCases) {
    const FlushCase cases[] = {
        // t = 0 < C: C moves to 0x8000; one byte of C (0x10), its second byte is 0.
        {"one byte of C", 0x8000, 0x8000, 8, 0x41, 1, {0x41, 0xFF, 0x00, 0x10}},
        // C ends with bits 11..26 all zero: only BUFFER and the withheld pair.
        {"no byte of C", 0x0, 0x10000, 11, 0x41, 1, {0x41, 0xFF, 0x00}},
        // carry into bit 27 with nothing of C left: BUFFER + 1, withheld bytes left out.
        {"carry, nothing after", 0x78001, 0x8000, 8, 0x41, 2, {0x42}},
        // carry with more of C: BUFFER + 1 stuffed, withheld byte as 0x00, then C's byte.
        {"carry, C follows", 0x88001, 0x8000, 8, 0xFE, 1, {0xFF, 0x00, 0x00, 0x20}},
        // a byte of C equal to 0xFF is stuffed.
        {"C byte FF", 0xFE8001, 0x8000, 3, -1, 0, {0xFF, 0x00}},
        // t < C: C = t + 0x8000, two bytes of C.
        {"two bytes of C", 0x120001, 0x8000, 3, 0x41, 0, {0x41, 0x12, 0x80}},
    };
    for (const FlushCase& c : cases) {
        arithStart(&enc, false);
        sink.count = 0;
        enc.C = c.C;
        enc.A = c.A;
        enc.CT = c.CT;
        enc.BUFFER = c.BUFFER;
        enc.SC = c.SC;
        EXPECT_EQ(flushed(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace jbig
