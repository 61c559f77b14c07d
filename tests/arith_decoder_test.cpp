// Arithmetic decoder: start-up, ESC handling, suspension at any byte, the
// zero bits after a marker, and agreement with the encoder.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "arith/arith_decoder.h"
#include "arith/arith_encoder.h"
#include "encoder/byte_sink.h"

namespace jbig {
namespace {

using Bytes = std::vector<uint8_t>;

// One coding step: the context index and the 0 or 1 coded under it. The decoder must be asked with
// the same sequence of cx, because the stream holds no context numbers.
struct Decision {
    uint32_t cx;
    uint32_t bit;
};

// Codes the decisions as one stripe and appends ESC SDNORM.
Bytes encodeStripe(const std::vector<Decision>& decisions) {
    // The states outlive the call, so arithStart with true has to clear them; the decoder side
    // starts from cleared contexts as well.
    static thread_local ContextStates states;
    ArithEncoder enc{};
    enc.states = &states;
    Bytes out(decisions.size() / 2 + 64);
    // Goes in as the capacity of out and is read back after sinkFinishMemory as the length
    // written.
    uint32_t room = uint32_t(out.size());
    ByteSink sink{};
    EXPECT_EQ(sinkOpenMemory(&sink, out.data(), &room), 1);
    arithStart(&enc, true);
    for (const Decision& d : decisions) arithEncode(&enc, d.cx, d.bit, &sink);
    arithFlush(&enc, &sink);
    sinkPut(&sink, 0xFF);
    sinkPut(&sink, 0x02);
    EXPECT_EQ(sinkFinishMemory(&sink), 1);
    out.resize(room);
    return out;
}

class ArithDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dec.contexts = &states;
        // Set before the reset, which reads it to decide whether the contexts are cleared.
        dec.keepContexts = 0;
        resetArithDecoder(&dec);
    }
    // Moves only the input window [from, to). Registers and contexts stay, so a suspended decision
    // can go on in the next block. The decoder points into data, which must outlive its use.
    void bind(const Bytes& data, size_t from, size_t to) {
        dec.inputPos = data.data() + from;
        dec.inputEnd = data.data() + to;
    }
    ContextStates states{};
    ArithDecoder dec{};
};

TEST_F(ArithDecoderTest, ResetClearsContextsUnlessKept) {
    states.state[3] = 0x55;
    dec.keepContexts = 1;
    resetArithDecoder(&dec);
    EXPECT_EQ(states.state[3], 0x55);
    dec.keepContexts = 0;
    resetArithDecoder(&dec);
    EXPECT_EQ(states.state[3], 0x00);
    EXPECT_EQ(dec.A, 1u);
    EXPECT_EQ(dec.CT, 0);
    EXPECT_EQ(dec.startup, 1);
    EXPECT_EQ(dec.inputState, kInputNormal);
}

TEST_F(ArithDecoderTest, FirstDecisionReadsTwoBytesAndResumesAfterOne) {
    const Bytes data{0xC0, 0x00, 0xFF, 0x02};  // a single LPS under context 0
    bind(data, 0, 1);
    // The lone byte is consumed and held in the decoder, so the next block starts at offset 1.
    EXPECT_EQ(decodeDecision(&dec, 0), kNoDecision);
    EXPECT_EQ(dec.inputState, kInputExhausted);
    EXPECT_EQ(dec.inputPos, data.data() + 1);
    bind(data, 1, 4);
    // The code value 0xC000 is not below 0x10000 - 0x5A1D = 0xA5E3, hence an LPS and bit 1.
    EXPECT_EQ(decodeDecision(&dec, 0), 1);
    EXPECT_EQ(dec.inputPos, data.data() + 2);
    EXPECT_EQ(dec.inputState, kInputNormal);
    // The LPS interval is still below 0x8000 here: renormalising is left to the next decision.
    EXPECT_EQ(dec.A, 0x5A1Du);
    EXPECT_EQ(states.state[0], 0x81);
}

TEST_F(ArithDecoderTest, EscStuffEntersAsOneFFByte) {
    const Bytes data{0x12, 0xFF, 0x00, 0x34};
    bind(data, 0, 4);
    EXPECT_EQ(decodeDecision(&dec, 0), 0);  // 0x12FF lies in the MPS part, C stays
    EXPECT_EQ(dec.inputPos, data.data() + 3);
    EXPECT_EQ(dec.C >> 16, 0x12FFu);
}

TEST_F(ArithDecoderTest, TrailingFFOfABlockStaysUnread) {
    const Bytes data{0x12, 0xFF, 0x00, 0x34};
    // The block ends on 0xFF, which may begin a stuffed byte or a marker. It stays unconsumed
    // until its successor is visible, so the next block must start with it.
    bind(data, 0, 2);
    EXPECT_EQ(decodeDecision(&dec, 0), kNoDecision);
    EXPECT_EQ(dec.inputState, kInputExhausted);
    EXPECT_EQ(dec.inputPos, data.data() + 1);
    bind(data, 1, 4);
    EXPECT_EQ(decodeDecision(&dec, 0), 0);
    EXPECT_EQ(dec.inputPos, data.data() + 3);
    EXPECT_EQ(dec.C >> 16, 0x12FFu);
}

TEST_F(ArithDecoderTest, MarkerStopsReadingAndFeedsZeros) {
    const Bytes data{0xFF, 0x02, 0x77};
    bind(data, 0, 3);
    for (int i = 0; i < 300; ++i) {
        ASSERT_GE(decodeDecision(&dec, uint32_t(i % 7)), 0) << i;
        ASSERT_EQ(dec.inputState, kInputMarker);
        // The position stays on the marker's 0xFF, where the caller can find it.
        ASSERT_EQ(dec.inputPos, data.data());
    }
    // Zero bits continue once the block is gone altogether.
    bind(data, 3, 3);
    EXPECT_GE(decodeDecision(&dec, 0), 0);
    EXPECT_EQ(dec.C, 0u);
    EXPECT_EQ(dec.inputState, kInputMarker);
}

TEST_F(ArithDecoderTest, MpsWithLargeIntervalLeavesTheContextAlone) {
    const Bytes data{0x00, 0x00, 0xFF, 0x02};
    bind(data, 0, 4);
    // 0x10000 - 0x0CEF = 0xF311 needs no renormalisation, and without one an MPS does not advance
    // the state.
    states.state[1] = 20;  // LSZ 0x0CEF: A - q stays at or above 0x8000
    EXPECT_EQ(decodeDecision(&dec, 1), 0);
    EXPECT_EQ(states.state[1], 20);
}

TEST_F(ArithDecoderTest, CorruptStateIsRejectedUntouched) {
    const Bytes data{0x00, 0x00};
    bind(data, 0, 2);
    states.state[2] = 0x7F;
    EXPECT_EQ(decodeDecision(&dec, 2), kNoDecision);
    EXPECT_EQ(states.state[2], 0x7F);
    // kNoDecision with the input state still normal tells a bad state index from a lack of input.
    EXPECT_EQ(dec.inputState, kInputNormal);
}

// Random decisions, skewed per context so that the states wander through
// the whole table, long runs produce 0xFF bytes and carries.
std::vector<Decision> randomDecisions(uint32_t seed, size_t n) {
    std::mt19937 rng(seed);
    std::vector<Decision> v(n);
    uint32_t contexts = 1 + seed % 40;
    for (Decision& d : v) {
        // At most 40 contexts, so the largest index is 39 * 97 = 3783 and the modulo never merges
        // two of them.
        d.cx = (rng() % contexts) * 97 % 4096;
        uint32_t skew = (d.cx * 37 + seed) % 64;  // per-context probability of a 1
        d.bit = (rng() % 64) < skew ? 1 : 0;
        // Every third seed forces about four of five bits to 1. Seed 0 has one context with skew
        // 0, so all its 1 bits come from here.
        if (seed % 3 == 0 && rng() % 5 != 0) d.bit = 1;
    }
    return v;
}

TEST_F(ArithDecoderTest, DecodesWhatTheEncoderWrote) {
    for (uint32_t seed = 0; seed < 30; ++seed) {
        std::vector<Decision> decisions = randomDecisions(seed, 20000 + seed * 100);
        Bytes data = encodeStripe(decisions);
        // The previous seed left adapted contexts behind; keepContexts is 0, so this clears them.
        resetArithDecoder(&dec);
        bind(data, 0, data.size());
        for (size_t i = 0; i < decisions.size(); ++i) {
            ASSERT_EQ(decodeDecision(&dec, decisions[i].cx), int32_t(decisions[i].bit))
                << "seed " << seed << " decision " << i;
        }
        // Nothing read past the data: the terminating marker is still there.
        EXPECT_LE(dec.inputPos, data.data() + data.size() - 2);
    }
}

TEST_F(ArithDecoderTest, SuspendsAndResumesAtEveryByte) {
    for (uint32_t seed = 1; seed < 8; ++seed) {
        std::vector<Decision> decisions = randomDecisions(seed * 11, 3000);
        Bytes data = encodeStripe(decisions);
        resetArithDecoder(&dec);
        // Blocks of one byte each: every byte boundary is a suspension point.
        size_t pos = 0, end = 1;
        bind(data, 0, 1);
        for (size_t i = 0; i < decisions.size();) {
            int32_t r = decodeDecision(&dec, decisions[i].cx);
            // No decision was made, so i stays and the same context is asked again.
            if (r < 0) {
                ASSERT_EQ(dec.inputState, kInputExhausted);
                // After a withheld 0xFF the position has not moved past it, and the next window
                // then holds two bytes, such as 0xFF 0x00.
                pos = size_t(dec.inputPos - data.data());
                // At the closing marker the decoder feeds itself zeros instead of reporting
                // exhaustion, so it should never ask for bytes beyond the data.
                ASSERT_LT(end, data.size()) << "ran out at decision " << i;
                ++end;
                bind(data, pos, end);
                continue;
            }
            ASSERT_EQ(r, int32_t(decisions[i].bit)) << "seed " << seed << " decision " << i;
            ++i;
        }
    }
}

}  // namespace
}  // namespace jbig
