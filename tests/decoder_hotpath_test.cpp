// The lowest layer's fast paths: white runs (and black bytes inside black
// areas) decoded a byte at a time must
// give the coder registers, the context states and the rows that decoding
// every pixel on its own gives, wherever the input is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "arith/context_states.h"
#include "arith/local_decoder.h"
#include "decoder_test_support.h"
#include "jbig_filter.h"
#include "support/stream_writer.h"

namespace jbig::test {
namespace {

// A run of n decisions taken in one step leaves the coder exactly as n
// single decisions do, or refuses and leaves it untouched; a refused run
// is then decoded one by one by the caller.
TEST(DecoderHotPath, MpsRunStepMatchesSingleDecisions) {
    ContextStates states{};
    const uint8_t input[4] = {0x12, 0x34, 0x56, 0x78};
    uint32_t seed = 99;
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    int taken = 0, refused = 0;
    for (int i = 0; i < 20000; ++i) {
        LocalCoder run{};
        run.A = 0x8000 + next() % 0x8000;
        run.C = (next() % run.A) << 16 | (next() & 0xFFFF);
        run.CT = int32_t(next() % 9);
        run.startup = next() % 16 == 0 ? 1 : 0;
        run.pos = input;
        run.end = input + sizeof input;
        run.inputState = kInputNormal;
        run.ctx = states.state;
        const uint8_t stateByte = uint8_t(next() % kStateCount) | uint8_t(next() % 4 == 0 ? 0x80 : 0);
        states.state[0] = stateByte;
        const uint32_t n = 1 + next() % 8;

        LocalCoder single = run;
        bool allMps = true;
        for (uint32_t k = 0; k < n && allMps; ++k) {
            // A single decision that would renormalise or code an LPS ends
            // the comparison: the run step must refuse such a stretch.
            if (single.startup || single.A - LSZ[stateByte & 0x7F] < 0x8000) { allMps = false; break; }
            if (single.decide(0) != 0 || states.state[0] != stateByte) allMps = false;
        }
        states.state[0] = stateByte;
        const LocalCoder before = run;
        const bool ok = run.decideMpsRun(0, n, 0);
        SCOPED_TRACE(testing::Message() << "A " << before.A << " C " << before.C << " state " << int(stateByte)
                                        << " n " << n);
        ASSERT_EQ(ok, allMps);
        ASSERT_EQ(states.state[0], stateByte);
        const LocalCoder& want = ok ? single : before;
        EXPECT_EQ(run.A, want.A);
        EXPECT_EQ(run.C, want.C);
        EXPECT_EQ(run.CT, want.CT);
        EXPECT_EQ(run.pos, want.pos);
        EXPECT_EQ(run.inputState, want.inputState);
        (ok ? taken : refused) += 1;
    }
    EXPECT_GT(taken, 1000);
    EXPECT_GT(refused, 1000);
}

// The inline decisions (with their selects for the decisions that
// renormalise, and with the start-up run ahead of the first decision)
// against decodeDecision: the same decisions, registers, input position and
// state bytes over a stream of random bytes with ESC STUFF pairs and a
// closing marker, under contexts whose states reach every probability, fed
// in blocks of every size from 1 to 9 bytes. The decisions taken through a
// context group renormalise ahead as far as the loaded bits allow, so their
// registers are compared with decodeDecision's shifted as far (the same
// coder state, with the same shifts still to come); the group's entries
// must stay in step with its state bytes.
TEST(DecoderHotPath, InlineDecisionMatchesDecodeDecision) {
    uint32_t seed = 7;
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    std::vector<uint8_t> data;
    for (int i = 0; i < 3000; ++i) {
        const uint32_t r = next();
        if (r % 29 == 0) { data.push_back(0xFF); data.push_back(0x00); }
        else data.push_back(uint8_t(r >> 4));
    }
    data.push_back(0xFF);
    data.push_back(0x02);  // SDNORM: zero bits from here on
    for (uint32_t block = 1; block <= 9; ++block) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        ContextStates refStates{}, inlStates{};
        ArithDecoder ref{};
        ref.contexts = &refStates;
        ref.inputPos = ref.inputEnd = data.data();
        resetArithDecoder(&ref);
        ArithDecoder inl = ref;
        inl.contexts = &inlStates;
        ContextEntries entries;
        fillContextEntries(entries, inlStates.state);
        LocalCoder lc;
        size_t bound = 0, inlBound = 0;
        int decided = 0;
        for (int i = 0; i < 40000; ++i) {
            // Few contexts, so that their states adapt far; a skewed source
            // of context numbers, so that some stay at high probabilities.
            const uint32_t r = next();
            const uint32_t cx = r % 5 == 0 ? (r >> 3) % 64 : (r >> 3) % 3;
            const uint32_t way = (r >> 12) % 3;  // decide<true>, decide, decideInGroup
            int32_t want, got;
            for (;;) {
                want = decodeDecision(&ref, cx);
                if (ref.inputState != kInputExhausted) break;
                ASSERT_LT(bound, data.size());
                bound = std::min(data.size(), bound + block);
                ref.inputEnd = data.data() + bound;
            }
            for (;;) {
                lc.load(inl);
                if (way == 1 || (lc.startup && !lc.start())) got = lc.decide(cx);
                else if (way == 0) got = lc.decide<true>(cx);
                else got = lc.decideInGroup(entries.entry, cx & ~3u, cx & 3u);
                lc.store(inl);
                if (got >= 0) break;
                ASSERT_EQ(inl.inputState, kInputExhausted);
                ASSERT_LT(inlBound, data.size());
                inlBound = std::min(data.size(), inlBound + block);
                inl.inputEnd = data.data() + inlBound;
            }
            ASSERT_EQ(got, want) << "decision " << i;
            if (way != 2) {
                // decide() does not write entries: the stripe routine
                // refreshes the entry after each such decision.
                entries.entry[cx] = kEntryByState[inlStates.state[cx]];
                ASSERT_EQ(inl.A, ref.A);
                ASSERT_EQ(inl.C, ref.C);
                ASSERT_EQ(inl.CT, ref.CT);
            } else {
                LocalCoder shifted;
                shifted.load(ref);
                shifted.shiftLoaded();
                ASSERT_EQ(inl.A, shifted.A);
                ASSERT_EQ(inl.C, shifted.C);
                ASSERT_EQ(inl.CT, shifted.CT);
            }
            for (uint32_t k = cx & ~3u; k < (cx | 3u) + 1; ++k)
                ASSERT_EQ(entries.entry[k], kEntryByState[inlStates.state[k]]) << "context " << k;
            ASSERT_EQ(inl.inputPos, ref.inputPos);
            ASSERT_EQ(inl.inputState, ref.inputState);
            ASSERT_EQ(inlStates.state[cx], refStates.state[cx]);
            ++decided;
        }
        EXPECT_EQ(std::memcmp(inlStates.state, refStates.state, sizeof refStates.state), 0);
        EXPECT_EQ(ref.inputState, kInputMarker);
        EXPECT_EQ(decided, 40000);
    }
}

// Mostly white pages: long white runs that end at byte ends, at row ends
// and just before them, isolated dots and short strokes, an all-white band
// and a row of black at the end of a stripe.
PixelImage sparsePage(uint32_t w, uint32_t h, uint32_t seed) {
    PixelImage img(w, h, 1);
    auto put = [&](uint32_t x, uint32_t y) { if (x < w && y < h) img.set(x, y, 1); };
    for (uint32_t y = 0; y < h; ++y) {
        if (y % 23 >= 12 && y % 23 < 18) continue;  // a white band
        const uint32_t r = (y * 2654435761u) ^ seed;
        switch (r % 7) {
            case 0: put(7, y); put(15, y); break;          // run ends at byte ends
            case 1: put(w - 1, y); break;                  // run ends at the row end
            case 2: put(w >= 2 ? w - 2 : 0, y); put(8 * (r % (w / 8 + 1)), y); break;
            case 3: for (uint32_t x = (r >> 4) % w; x < w && x < (r >> 4) % w + 5; ++x) put(x, y); break;
            default: break;                                // all white
        }
        if (y % 31 == 30) for (uint32_t x = 0; x < w; x += 3) put(x, y);
    }
    return img;
}

struct Case {
    uint32_t w, h, L0;
    uint8_t options;
    uint8_t tx;     // AT offset from the third row of the first stripe; 0: default place
    bool invert;    // black areas: the inverted sparse page, whose long black runs
                    // inside black rows are decoded a byte at a time under the
                    // all-ones context
    uint32_t seed;  // of the sparse page
};

TEST(DecoderHotPath, WhiteAndBlackRunsRoundTripInEveryBlockSize) {
    const Case cases[] = {
        {64, 96, 32, 0, 0, false, 3},
        {64, 96, 32, kOptTpbOn, 0, false, 4},
        {67, 80, 80, 0, 0, false, 5},
        {67, 80, 80, kOptLrlTwo, 0, false, 6},
        {61, 70, 16, kOptLrlTwo | kOptTpbOn, 0, false, 7},
        {9, 60, 60, 0, 0, false, 8},
        {1, 40, 40, kOptTpbOn, 0, false, 9},
        {7, 40, 40, kOptLrlTwo, 0, false, 10},
        {203, 64, 64, 0, 5, false, 11},
        {203, 64, 64, kOptLrlTwo, 9, false, 12},
        {203, 64, 64, kOptTpbOn, 31, false, 13},
        {203, 64, 64, 0, 33, false, 14},
        {203, 64, 64, kOptLrlTwo | kOptTpbOn, 64, false, 15},
        {203, 64, 64, 0, 127, false, 16},
        {203, 64, 64, 0, 2, false, 17},
        {203, 64, 64, kOptLrlTwo, 4, false, 18},
        {130, 48, 48, 0, 8, false, 19},
        {130, 48, 48, 0, 16, false, 20},
        {64, 96, 32, 0, 0, true, 11},
        {67, 80, 80, kOptLrlTwo, 0, true, 12},
        {61, 70, 16, kOptLrlTwo | kOptTpbOn, 0, true, 13},
        {203, 64, 64, 0, 5, true, 14},
        {203, 64, 64, kOptLrlTwo, 9, true, 15},
        {203, 64, 64, kOptTpbOn, 31, true, 16},
        {203, 64, 64, 0, 33, true, 17},
        {130, 48, 48, 0, 8, true, 18},
        {9, 60, 60, 0, 0, true, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " L0 " << c.L0 << " options " << int(c.options)
                                        << " tx " << int(c.tx) << (c.invert ? " inverted" : ""));
        StreamSpec spec = streamSpec(c.L0, c.options);
        spec.MX = 127;
        if (c.tx != 0) spec.atMoves = {{{0, 0, 0}, 2, c.tx}};
        const PixelImage sparse = sparsePage(c.w, c.h, c.seed);
        PixelImage img(c.w, c.h, 1);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) img.set(x, y, sparse.at(x, y) ^ (c.invert ? 1u : 0u));
        const Bytes stream = writeStream(spec, img);
        const Bytes expected = deliveredRows(img);
        for (size_t block : {size_t(1), size_t(2), size_t(3), size_t(7), stream.size()}) {
            const Decoded r = decodeInBlocks(stream, block, c.w, c.h, expected.size());
            ASSERT_EQ(r.status, fltSuccess) << "block size " << block;
            ASSERT_EQ(r.rows, expected) << "block size " << block;
        }
    }
}

// A long stretch of white in one context state drives the interval down
// to renormalisation inside runs many times; every block size must agree.
TEST(DecoderHotPath, LongWhitePageWithRareDotsAcrossRenormalisations) {
    PixelImage img(1000, 120, 1);
    for (uint32_t y = 5; y < 120; y += 17) img.set((y * 37) % 1000, y, 1);
    img.set(999, 119, 1);
    for (uint8_t options : {uint8_t(0), uint8_t(kOptTpbOn), kOptLrlTwo}) {
        SCOPED_TRACE(int(options));
        const Bytes stream = writeStream(streamSpec(40, options), img);
        const Bytes expected = deliveredRows(img);
        for (size_t block : {size_t(1), size_t(2), size_t(3), size_t(7)}) {
            const Decoded r = decodeInBlocks(stream, block, 1000, 120, expected.size());
            ASSERT_EQ(r.status, fltSuccess) << "block size " << block;
            ASSERT_EQ(r.rows, expected) << "block size " << block;
        }
    }
}

// Every stripe restarts the coder, whose start-up runs ahead of the row's
// pixel loop: stripes of a few rows, some closed by SDRST (contexts and the
// rows above cleared), noisy and structured content, both templates, with
// typical prediction and an AT move, widths off the byte grid, every block
// size from 1 to 5 bytes.
TEST(DecoderHotPath, StripeStartsWithAndWithoutSdrstInEveryBlockSize) {
    struct StripeCase {
        uint32_t w, h, L0;
        uint8_t options;
        uint8_t tx;
    };
    const StripeCase cases[] = {
        {37, 30, 3, 0, 0}, {37, 30, 3, kOptLrlTwo, 0}, {53, 24, 2, kOptTpbOn, 0},
        {53, 24, 5, kOptLrlTwo | kOptTpbOn, 0}, {70, 20, 4, 0, 6}, {70, 20, 1, kOptTpbOn, 0},
    };
    uint32_t seed = 21;
    for (const StripeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " L0 " << c.L0 << " options " << int(c.options));
        PixelImage img(c.w, c.h, 1);
        for (uint32_t y = 0; y < c.h; ++y) {
            for (uint32_t x = 0; x < c.w; ++x) {
                seed = seed * 1103515245u + 12345u;
                const bool noisy = (y / 5) % 2 == 0;
                const uint32_t v = noisy ? (seed >> 16) % 3 == 0 : ((x / 6 + y / 4) % 3 == 0);
                img.set(x, y, v);
            }
            if (y % 7 == 3 && y > 0)  // a row equal to the one above, for typical prediction
                for (uint32_t x = 0; x < c.w; ++x) img.set(x, y, img.at(x, y - 1));
        }
        StreamSpec spec = streamSpec(c.L0, c.options);
        spec.MX = 127;
        if (c.tx != 0) spec.atMoves = {{{1, 0, 0}, 1, c.tx}};
        spec.sdrst = [](const Entity& e) { return e.stripe % 3 != 1; };
        const Bytes stream = writeStream(spec, img);
        const Bytes expected = deliveredRows(img);
        for (size_t block = 1; block <= 5; ++block) {
            const Decoded r = decodeInBlocks(stream, block, c.w, c.h, expected.size());
            ASSERT_EQ(r.status, fltSuccess) << "block size " << block;
            ASSERT_EQ(r.rows, expected) << "block size " << block;
        }
    }
}

}  // namespace
}  // namespace jbig::test
