// Stripe encoders against the worked examples: lowest layer (three-line
// template, TPBON on and off) and differential layer (TPDON + DP), plus the
// AT move rule and the stripe-closing failure report.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "encoder/at_choice.h"
#include "encoder/byte_sink.h"
#include "encoder/diff_stripe.h"
#include "encoder/encoder_memory.h"
#include "encoder/encoder_state.h"
#include "encoder/lowest_stripe.h"
#include "encoder/resolution_reduction.h"
#include "format/dp_table.h"
#include "jbig_host_kernel.h"
#include "support/memory_encoder.h"

namespace jbig {
namespace {

using Bytes = std::vector<uint8_t>;

using test::MemoryEncoder;

CodingParams paramsWith(uint32_t L0, uint8_t options = 0x1C) {
    CodingParams cp = modulePreset();
    cp.L0 = L0;
    cp.options = options;
    return cp;
}

void setPixel(Bytes& img, uint32_t bpl, uint32_t x, uint32_t y) { img[y * bpl + x / 8] |= uint8_t(0x80u >> (x % 8)); }

// The 40 x 29 image of the reduction worked example.
Bytes workedImage() {
    const uint32_t bpl = 5;
    Bytes img(bpl * 29, 0);
    for (uint32_t y = 8; y <= 19; ++y)
        for (uint32_t x = 10; x <= 29; ++x)
            if (!(x == 20 && y == 15)) setPixel(img, bpl, x, y);
    setPixel(img, bpl, 17, 3);
    for (uint32_t y = 22; y <= 28; ++y)
        for (uint32_t x = 0; x + 10 < y; ++x) setPixel(img, bpl, x, y);
    return img;
}

TEST(EncoderLowestStripe, WhiteEightByEightIsOnlyTheStripeEnd) {
    MemoryEncoder enc(8, 8, paramsWith(8));
    ASSERT_TRUE(enc.ok());
    ASSERT_EQ(enc.state().stripeCount, 1);
    Bytes img(8, 0);
    enc.state().hiRows = img.data();
    ASSERT_EQ(encodeLowestStripe(&enc.state(), 0, 0), fltSuccess);
    EXPECT_EQ(enc.take(), (Bytes{0xFF, 0x02}));
}

TEST(EncoderLowestStripe, DiagonalWorkedExampleWithAndWithoutTpbon) {
    Bytes img(16 * 2, 0);
    for (uint32_t y = 0; y < 16; ++y) setPixel(img, 2, y, y);
    struct Case { uint8_t options; Bytes expected; } cases[] = {
        {0x1C, {0xDB, 0xE0, 0x57, 0x16, 0x60, 0xFF, 0x02}},
        {0x14, {0xB7, 0xD0, 0x21, 0xE4, 0xFF, 0x02}},
    };
    for (const Case& c : cases) {
        MemoryEncoder enc(16, 16, paramsWith(16, c.options));
        ASSERT_TRUE(enc.ok());
        enc.state().hiRows = img.data();
        ASSERT_EQ(encodeLowestStripe(&enc.state(), 0, 0), fltSuccess);
        EXPECT_EQ(enc.take(), c.expected) << "OPTIONS " << int(c.options);
    }
}

TEST(EncoderLowestStripe, StripeBoundaryKeepsPseudoPixelsAndContexts) {
    // The same diagonal coded as one stripe and as stripes of 4 lines: the
    // concatenated stripe data differs only by the stripe ends, so decoding
    // must see the same decisions; here we check the number of SDNORMs and
    // that every stripe ends with FF 02 and leaves the sink empty.
    Bytes img(16 * 2, 0);
    for (uint32_t y = 0; y < 16; ++y) setPixel(img, 2, y, y);
    MemoryEncoder enc(16, 16, paramsWith(4));
    ASSERT_TRUE(enc.ok());
    ASSERT_EQ(enc.state().stripeCount, 4);
    for (uint32_t s = 0; s < 4; ++s) {
        // A memory save (H = 0) hands stripe s > 0 over from two lines above it.
        enc.state().hiRows = img.data() + (s == 0 ? 0 : (s * 4 - 2) * 2);
        ASSERT_EQ(encodeLowestStripe(&enc.state(), s, 0), fltSuccess);
        EXPECT_EQ(enc.state().sink->count, 0u);
        const Bytes b = enc.take();
        ASSERT_GE(b.size(), 2u);
        EXPECT_EQ(b[b.size() - 2], 0xFF);
        EXPECT_EQ(b.back(), 0x02);
    }
}

TEST(EncoderReduction, WorkedExampleReducesTo20By15) {
    const Bytes img = workedImage();
    Bytes low(3 * 15, 0xAA);
    ASSERT_EQ(reducePlane(img.data(), low.data(), 40, 29), fltSuccess);
    const Bytes blank{0, 0, 0}, bar{0x07, 0xFE, 0x00};
    std::vector<Bytes> expected(4, blank);
    for (int i = 0; i < 6; ++i) expected.push_back(bar);
    for (const Bytes& b : {blank, Bytes{0xFC, 0, 0}, Bytes{0xFE, 0, 0}, Bytes{0xFF, 0, 0}, Bytes{0xFF, 0x80, 0}})
        expected.push_back(b);
    for (uint32_t i = 0; i < 15; ++i)
        EXPECT_EQ(Bytes(low.begin() + i * 3, low.begin() + i * 3 + 3), expected[i]) << "line " << i;
}

TEST(EncoderReduction, RowPairsGiveTheSameImageAsTheWholePlane) {
    const Bytes img = workedImage();
    Bytes whole(3 * 15, 0), paired(3 * 15, 0);
    ASSERT_EQ(reducePlane(img.data(), whole.data(), 40, 29), fltSuccess);
    for (uint32_t i = 0; i < 15; ++i) {
        RowPairReduction job;
        job.upper = img.data() + 2 * i * 5;
        job.below = 2 * i + 1 < 29 ? job.upper + 5 : job.upper;  // odd height: last row twice
        job.above = i == 0 ? nullptr : job.upper - 5;
        job.lowAbove = i == 0 ? nullptr : paired.data() + (i - 1) * 3;
        job.low = paired.data() + i * 3;
        job.width = 40;
        reduceRowPair(job);
    }
    EXPECT_EQ(paired, whole);
}

TEST(EncoderReduction, EdgeCases) {
    Bytes white(2 * 9, 0), low(1 * 5, 0xFF);
    ASSERT_EQ(reducePlane(white.data(), low.data(), 9, 9), fltSuccess);
    EXPECT_EQ(low, Bytes(5, 0));  // white stays white; 3 tail bits of each 5-pixel line are 0
    Bytes untouched(8, 0x5A);
    EXPECT_EQ(reducePlane(white.data(), untouched.data(), 7, 9), fltErrInvalidParameter);
    EXPECT_EQ(reducePlane(white.data(), untouched.data(), 9, 7), fltErrInvalidParameter);
    EXPECT_EQ(reducePlane(nullptr, untouched.data(), 9, 9), fltErrInvalidParameter);
    EXPECT_EQ(untouched, Bytes(8, 0x5A));
    // A black 9 x 9 image: the odd last column sees a white tail bit, the odd
    // last row is its own row below; the output's tail bits stay 0.
    Bytes black(2 * 9, 0);
    for (uint32_t y = 0; y < 9; ++y) { black[2 * y] = 0xFF; black[2 * y + 1] = 0x80; }
    ASSERT_EQ(reducePlane(black.data(), low.data(), 9, 9), fltSuccess);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(low[i] & 0x07, 0) << i;
}

struct DiffCase {
    uint32_t L0;
    std::vector<Bytes> stripes;
};

TEST(EncoderDiffStripe, WorkedExampleStripes) {
    // The expected bytes depend on the resolution-reduction entries this
    // example establishes (through the deterministic-prediction table derived
    // from them) and on the reduction example's layer 0.
    const Bytes img = workedImage();
    Bytes low(3 * 15, 0);
    ASSERT_EQ(reducePlane(img.data(), low.data(), 40, 29), fltSuccess);
    const DiffCase cases[] = {
        {4,
         {{0x23, 0x09, 0xA8, 0xFF, 0x02},
          {0x61, 0x96, 0x98, 0xC2, 0xAA, 0x88, 0x1D, 0x60, 0xFF, 0x02},
          {0x14, 0x25, 0x02, 0x9D, 0x58, 0xB4, 0x80, 0xFF, 0x02},
          {0x25, 0x57, 0x80, 0xFF, 0x02}}},
        {8,
         {{0x23, 0x09, 0xA7, 0x02, 0x78, 0xBD, 0x52, 0xFD, 0x79, 0xCD, 0x59, 0x58, 0xFF, 0x02},
          {0x11, 0xE7, 0xA6, 0x1B, 0xDB, 0x3F, 0x2E, 0xDB, 0x80, 0xFF, 0x02}}},
    };
    for (const DiffCase& c : cases) {
        MemoryEncoder enc(40, 29, paramsWith(c.L0));
        ASSERT_TRUE(enc.ok());
        EncoderState& st = enc.state();
        // Layer 1 of a two-layer image whose top layer is the bitmap itself.
        st.halvings = 1;
        st.D = 1;
        const uint32_t Ld = c.L0 * 2;
        for (uint32_t s = 0; s < c.stripes.size(); ++s) {
            st.hiRows = img.data() + (s == 0 ? 0 : (s * Ld - 2) * 5);
            st.loRows = low.data() + s * c.L0 * 3;
            ASSERT_EQ(encodeDiffStripe(&st, s, 1, 0), fltSuccess);
            EXPECT_EQ(enc.take(), c.stripes[s]) << "L0 " << c.L0 << " stripe " << s;
        }
    }
}

TEST(EncoderDiffStripe, WhiteLayerCodesOnlyTypicalPairs) {
    // 32 x 16 white over a white layer 0: each of the 8 pairs codes LNTP = 0
    // in context 0xC3F and nothing else; the result equals coding those eight
    // decisions by hand.
    Bytes hi(4 * 16, 0), lo(2 * 8, 0);
    MemoryEncoder enc(32, 16, paramsWith(8));
    ASSERT_TRUE(enc.ok());
    EncoderState& st = enc.state();
    st.halvings = 1;
    st.D = 1;
    st.hiRows = hi.data();
    st.loRows = lo.data();
    ASSERT_EQ(encodeDiffStripe(&st, 0, 1, 0), fltSuccess);
    const Bytes coded = enc.take();

    MemoryEncoder ref(32, 16, paramsWith(8));
    ASSERT_TRUE(ref.ok());
    ArithEncoder* coder = &ref.state().coders[0];
    arithStart(coder, true);
    for (int i = 0; i < 8; ++i) arithEncode(coder, 0xC3F, 0, ref.state().sink);
    arithFlush(coder, ref.state().sink);
    Bytes expected = ref.take();
    expected.push_back(0xFF);
    expected.push_back(0x02);
    EXPECT_EQ(coded, expected);
}

TEST(EncoderAtChoice, MoveRuleAndSegment) {
    Bytes out(64, 0);
    uint32_t room = uint32_t(out.size());
    ByteSink* sink = allocArray<ByteSink>(1);
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(sinkOpenMemory(sink, out.data(), &room), fltSuccess);
    AtChoice choice;
    startAtChoice(&choice, 8, 3);
    // Candidate 5 agrees almost always, the default pixel half of the time.
    choice.N = 4000;
    choice.c[0] = 2000;
    for (uint32_t t = 3; t <= 8; ++t) choice.c[t] = 1000;
    choice.c[5] = 3990;
    decideAtMove(&choice, 0, 7, sink);
    EXPECT_TRUE(choice.decided);
    ASSERT_TRUE(choice.planned);
    EXPECT_EQ(choice.moveTx, 5);
    EXPECT_EQ(choice.moveLine, 7u);
    // No clear winner: decided, no move, nothing written.
    AtChoice even;
    startAtChoice(&even, 8, 3);
    even.N = 4000;
    for (uint32_t t = 0; t <= 8; ++t) even.c[t] = 3000;
    decideAtMove(&even, 0, 3, sink);
    EXPECT_TRUE(even.decided);
    EXPECT_FALSE(even.planned);
    // MX 0 (or below the first candidate) decides at once.
    AtChoice none;
    startAtChoice(&none, 0, 3);
    EXPECT_TRUE(none.decided);
    sinkFinishMemory(sink);
    EXPECT_EQ(room, 8u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), (Bytes{0xFF, 0x06, 0, 0, 0, 7, 5, 0}));
    freeBlock(sink);
}

// The statistics over one line, pixel by pixel, as the rule states them.
void referenceCount(AtChoice* ch, const Bytes& line, const Bytes* above, uint32_t w, uint32_t from, uint32_t to,
                    bool zeroAtSelf) {
    auto px = [&](const Bytes& l, int64_t x) -> uint32_t {
        return (x < 0 || x >= int64_t(w)) ? 0 : (l[size_t(x) / 8] >> (7 - x % 8)) & 1;
    };
    for (uint32_t x = from; x < to; ++x) {
        const uint32_t p = px(line, x);
        ch->c[0] += p == (above ? px(*above, x + 2) : 0);
        for (uint32_t t = ch->firstCandidate; t <= ch->lastCandidate; ++t)
            ch->c[t] += p == ((zeroAtSelf && t >= x) ? 0 : px(line, int64_t(x) - t));
        ++ch->N;
    }
}

TEST(EncoderAtChoice, LineStatisticsMatchThePixelRule) {
    uint32_t seed = 99;
    auto rnd = [&] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    for (int round = 0; round < 300; ++round) {
        const uint32_t w = 3 + rnd() % 700, bpl = (w + 7) / 8;
        const uint8_t MX = uint8_t(round % 3 == 0 ? 8 : rnd() % 128);
        const uint8_t firstCand = round % 2 ? 3 : 5;
        Bytes line(bpl), above(bpl);
        for (uint32_t i = 0; i < bpl; ++i) {
            line[i] = uint8_t(rnd() % 4 == 0 ? 0xFF : rnd());
            above[i] = uint8_t(rnd());
        }
        const uint8_t mask = uint8_t(0xFF << (8 * bpl - w));
        line[bpl - 1] &= mask;
        above[bpl - 1] &= mask;
        const bool lowest = round % 4 < 2;
        const uint32_t from = MX, to = lowest ? (w > 2 ? w - 2 : 0) : w;
        const bool withAbove = round % 5 != 0;
        AtChoice fast, ref;
        startAtChoice(&fast, MX, firstCand);
        startAtChoice(&ref, MX, firstCand);
        countAtLine(&fast, line.data(), withAbove ? above.data() : nullptr, w, from, to, lowest);
        referenceCount(&ref, line, withAbove ? &above : nullptr, w, from, to, lowest);
        ASSERT_EQ(fast.N, ref.N) << round;
        for (uint32_t t = 0; t < 128; ++t) ASSERT_EQ(fast.c[t], ref.c[t]) << "round " << round << " t " << t;
    }
}

// The widest lines the library accepts (from 0xFFFFFFF9 pixels on, a line
// size computed in 32 bits wraps to 0) count as any other: the first pixels
// of a line whose bytes beyond them are white agree with a 512-pixel line.
TEST(EncoderAtChoice, WidestLinesCountLikeNarrowOnes) {
    Bytes line(64, 0), above(64, 0);
    for (uint32_t i = 0; i < 56; ++i) {
        line[i] = uint8_t(0x5A ^ (i * 37));
        above[i] = uint8_t(0xC3 ^ (i * 11));
    }
    for (uint32_t wide : {0xFFFFFFF9u, 0xFFFFFFFFu}) {
        AtChoice narrow, huge;
        startAtChoice(&narrow, 16, 3);
        startAtChoice(&huge, 16, 3);
        countAtLine(&narrow, line.data(), above.data(), 512, 16, 400, true);
        countAtLine(&huge, line.data(), above.data(), wide, 16, 400, true);
        ASSERT_EQ(huge.N, narrow.N);
        for (uint32_t t = 0; t < 128; ++t) ASSERT_EQ(huge.c[t], narrow.c[t]) << "width " << wide << " t " << t;
    }
}

TEST(EncoderLowestStripe, AtMoveIsAnnouncedBeforeTheCodedData) {
    // Vertical stripes of period 5: the pixel five to the left always agrees,
    // so the statistics move the AT pixel to TX 5 at line 1 of the stripe.
    const uint32_t w = 3000, bpl = w / 8;
    Bytes img(bpl * 8, 0);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if ((x + y) % 5 < 2) setPixel(img, bpl, x, y);
    MemoryEncoder enc(w, 8, paramsWith(8));
    ASSERT_TRUE(enc.ok());
    enc.state().hiRows = img.data();
    ASSERT_EQ(encodeLowestStripe(&enc.state(), 0, 0), fltSuccess);
    const Bytes b = enc.take();
    ASSERT_GE(b.size(), 10u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0xFF, 0x06, 0, 0, 0, 1, 5, 0}));
    EXPECT_EQ(enc.state().atOffsets[0], 5);
}

}  // namespace
}  // namespace jbig
