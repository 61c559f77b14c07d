// The tuned encoder's estimates and choices: the counting coder against the
// real arithmetic encoder, the shared one-pass scan against separate scans,
// the estimate against the stream finally written, the stripe plan's
// shortest path, and the search finding the screen period of halftones.
#include <gtest/gtest.h>

#include <vector>

#include "arith/arith_encoder.h"
#include "encoder/byte_sink.h"
#include "jbig_filter.h"
#include "jbig_tuned.h"
#include "tuned/at_cost_scan.h"
#include "tuned/cost_coder.h"
#include "tuned/stripe_plan.h"
#include "tuned/tuned_search.h"
#include "tuned_test_images.h"

namespace jbig {
namespace {

using test::TestImage;

// Bytes the real encoder writes for the decisions, less the stuffing byte
// behind every 0xFF.
uint32_t realBytes(const std::vector<std::pair<uint32_t, uint32_t>>& decisions) {
    // room goes in as the buffer's capacity, one byte per decision plus 64, and is read as the
    // number of bytes written once sinkFinishMemory has run. The counting loop must therefore come
    // after it.
    std::vector<uint8_t> out(decisions.size() + 64);
    uint32_t room = uint32_t(out.size());
    ByteSink sink{};
    EXPECT_EQ(sinkOpenMemory(&sink, out.data(), &room), fltSuccess);
    ContextStates states;
    ArithEncoder enc{};
    enc.states = &states;
    arithStart(&enc, true);
    for (const auto& [cx, pixel] : decisions) arithEncode(&enc, cx, pixel, &sink);
    arithFlush(&enc, &sink);
    EXPECT_EQ(sinkFinishMemory(&sink), fltSuccess);
    // Each 0xFF stands for one stuffed byte behind it, so counting them is enough: FF 00 12 is 3
    // bytes long, holds one 0xFF and counts as 2.
    uint32_t stuffing = 0;
    for (uint32_t i = 0; i < room; ++i) stuffing += out[i] == 0xFF;
    return room - stuffing;
}

TEST(TunedCostCoder, CountsTheBitsTheEncoderWrites) {
    // Contexts of very different skew, so that states climb, fall and swap MPS.
    const uint32_t skews[] = {2, 5, 40, 400, 3000};
    for (uint32_t skew : skews) {
        test::TestRandom rnd{skew};
        std::vector<std::pair<uint32_t, uint32_t>> decisions;
        // Context cx sees its rare value about once in skew * (cx + 1) decisions: every second one
        // for skew 2 and context 0, one in 18000 for skew 3000 and context 5. Every 5000 decisions
        // flip exchanges the rare and the likely value, so a state that has settled must unlearn
        // what it learnt.
        for (uint32_t i = 0; i < 40000; ++i) {
            const uint32_t cx = rnd.below(6);
            const uint32_t flip = (i / 5000) & 1;  // the likely value changes over time
            decisions.push_back({cx, uint32_t(rnd.below(skew * (cx + 1)) == 0) ^ flip});
        }
        CostCoder c;
        resetCostCoder(&c);
        for (const auto& [cx, pixel] : decisions) costDecision(&c, cx, pixel);
        const double estimate = double(c.bits) / 8;
        const double actual = realBytes(decisions);
        // The flush adds at most 2 bytes and may leave out trailing zero bits.
        EXPECT_NEAR(estimate, actual, 3) << "skew " << skew;
    }
}

TEST(TunedCostCoder, WhiteRunEqualsSingleDecisions) {
    const uint32_t runs[] = {1, 2, 7, 100, 5000, 70000};
    for (uint32_t run : runs)
        for (uint32_t warmup = 0; warmup < 3; ++warmup) {
            // b is set only by the copy from a, so both coders enter the run with the same
            // interval, total and states. Warmup 0 leaves a fresh coder, and warmup 2 gives 80
            // mostly white decisions with a black one at every seventh, starting at the first.
            CostCoder a, b;
            resetCostCoder(&a);
            // warmup 1 trains context 0 towards black, so white starts as the LPS.
            for (uint32_t i = 0; i < 40 * warmup; ++i) costDecision(&a, 0, warmup == 1 ? 1 : i % 7 == 0);
            b = a;
            costWhiteRun(&a, 0, run);
            for (uint32_t i = 0; i < run; ++i) costDecision(&b, 0, 0);
            // Equal totals alone are not enough: a different interval or state would show only in
            // the price of later decisions, so all three are compared.
            EXPECT_EQ(a.A, b.A) << run;
            EXPECT_EQ(a.bits, b.bits) << run;
            EXPECT_EQ(a.state[0], b.state[0]) << run;
        }
}


AtScanLines scanOf(const TestImage& im) {
    return AtScanLines{im.pixels.data(), im.width, im.stride, 0, im.height, 0};
}

TEST(TunedScan, SharedPassPricesEachCandidateAsItsOwnPass) {
    const TestImage im = test::halftonePage(300, 120, 8, 7);
    for (LowTemplate tmpl : {LowTemplate::threeLine, LowTemplate::twoLine}) {
        const AtCandidates all = allCandidates(tmpl, 40);
        AtScanWork work{};
        ASSERT_EQ(allocScanWork(&work, im.width), fltSuccess);
        // Coders and totals are parallel to the candidate list: index k belongs to all.tx[k] in
        // each of them.
        std::vector<CostCoder> coders(all.count);
        for (auto& c : coders) resetCostCoder(&c);
        std::vector<uint64_t> shared(all.count, 0);
        const AtScanSettings settings{tmpl, true, 1, im.height};
        scanAtCosts(scanOf(im), settings, all, coders.data(), &work, shared.data());
        for (uint32_t k = 0; k < all.count; ++k) {
            // A list of one candidate with a fresh coder gives the reference price. The work
            // buffer is the one the shared pass used, so a scan must not depend on what an earlier
            // scan left there.
            AtCandidates one{};
            one.tx[0] = all.tx[k];
            one.count = 1;
            CostCoder c;
            resetCostCoder(&c);
            uint64_t alone = 0;
            scanAtCosts(scanOf(im), settings, one, &c, &work, &alone);
            EXPECT_EQ(shared[k], alone) << "template " << int(tmpl) << " tx " << int(all.tx[k]);
        }
        freeScanWork(&work);
    }
}

TEST(TunedScan, StripeByStripeEqualsOnePass) {
    // The scan carries its coders over calls: scanning stripes in turn, each
    // with its two lines above, prices like one pass over the whole plane.
    const TestImage im = test::halftonePage(200, 90, 6, 3);
    const AtCandidates all = allCandidates(LowTemplate::threeLine, 12);
    AtScanWork work{};
    ASSERT_EQ(allocScanWork(&work, im.width), fltSuccess);
    std::vector<CostCoder> whole(all.count), parts(all.count);
    for (auto& c : whole) resetCostCoder(&c);
    for (auto& c : parts) resetCostCoder(&c);
    std::vector<uint64_t> wholeBits(all.count, 0), partBits(all.count, 0);
    const AtScanSettings settings{LowTemplate::threeLine, true, 1, 1000};
    scanAtCosts(scanOf(im), settings, all, whole.data(), &work, wholeBits.data());
    // 90 lines in steps of 13 give six full stripes and a last one of 12, since 78 + 13 passes the
    // end. This covers a short final stripe as well.
    for (uint32_t y0 = 0; y0 < im.height; y0 += 13) {
        const uint32_t n = y0 + 13 <= im.height ? 13 : im.height - y0;
        // The pointer is to the stripe's own first row; the lines above it lie just before that in
        // the same buffer. Their number is 0 for the first stripe and 2 for the rest.
        const AtScanLines part{im.pixels.data() + size_t(y0) * im.stride, im.width, im.stride, y0, n,
                               y0 >= 2 ? 2u : y0};
        // Neither parts nor partBits is reset between calls, so what stands in partBits after the
        // last stripe has to cover the whole page.
        scanAtCosts(part, settings, all, parts.data(), &work, partBits.data());
    }
    EXPECT_EQ(wholeBits, partBits);
    freeScanWork(&work);
}

uint32_t tunedBytes(const TestImage& im, JbigTunedParams params, JbigTunedReport* report = nullptr) {
    uint32_t length = 0;
    // The output buffer is null, so only the length comes back and no stream is kept. params is a
    // copy, which leaves the caller's settings untouched whatever the call does with them.
    EXPECT_EQ(jbigTunedSaveBuffer(im.pixels.data(), im.width, im.height, im.bitsPerPixel, im.stride, &params,
                                  nullptr, &length, report),
              fltSuccess);
    return length;
}

TEST(TunedSearch, EstimateTracksTheStreamWritten) {
    const TestImage im = test::halftonePage(640, 400, 8, 11);
    const uint8_t* planes[1] = {im.pixels.data()};
    const PlaneSet set{planes, 1, im.width, im.height, im.stride};
    // Offset 0 is the default place and 8 is the screen period of this page, so the estimate is
    // checked on both a poor and a good prediction of the dots.
    for (int32_t tx : {0, 8}) {
        const TunedSearchRequest rq{0, 16, tx, 0, true};
        TunedPlan plan{};
        ASSERT_EQ(searchPlan(set, rq, &plan), fltSuccess);
        JbigTunedParams p;
        jbigTunedDefaults(&p);
        // The real encoder gets the same offset and the stripe height the plan chose; otherwise
        // the two sizes would differ for reasons other than the estimate.
        p.atOffset = tx;
        p.stripeLines = plan.L0;
        // The 20 bytes taken off are the fixed JBIG header, which the estimate does not price.
        const double actual = tunedBytes(im, p) - 20.0;
        const double estimate = double(plan.bits) / 8;
        // The tolerance is one percent plus 8 bytes: a 5000 byte stream may be missed by 58.
        EXPECT_NEAR(estimate, actual, actual * 0.01 + 8) << "tx " << tx;
        releasePlan(&plan);
    }
}

TEST(TunedSearch, FindsTheScreenPeriodOfHalftonedBoxes) {
    for (uint32_t period : {6u, 8u, 12u}) {
        const TestImage im = test::halftonePage(1200, 600, period, period);
        JbigTunedParams p;
        jbigTunedDefaults(&p);
        p.lowTemplate = jbigTunedTemplateThreeLine;
        JbigTunedReport report{};
        const uint32_t tuned = tunedBytes(im, p, &report);
        // Multiples of the period pass too, because the screen repeats there just as well: 16 is
        // fine for period 8. Offset 0 would also pass, so the size comparison below is needed to
        // show that the pixel really moved.
        EXPECT_EQ(report.commonTx % period, 0u) << "period " << period;
        p.atOffset = 0;
        const uint32_t fixedDefault = tunedBytes(im, p);
        EXPECT_LT(tuned, fixedDefault * 0.8) << "period " << period;
    }
}

TEST(TunedSearch, NoMoveWhereTheDefaultPlaceIsBest) {
    const TestImage im = test::textLikePage(800, 300, 5);
    JbigTunedParams p;
    jbigTunedDefaults(&p);
    JbigTunedReport report{};
    const uint32_t tuned = tunedBytes(im, p, &report);
    p.atOffset = 0;
    // The tuned stream may be up to 8 bytes longer than the one with the default offset, but no
    // more.
    EXPECT_LE(tuned, tunedBytes(im, p) + 8);
}

// Handmade block prices: two candidates (tx 0 and 8), one block per stripe.
struct PlanCase {
    const char* name;
    std::vector<uint64_t> tx0, tx8;   // bits per block
    std::vector<uint8_t> expected;    // tx per stripe
};

TEST(TunedStripePlan, ShortestPathPaysForEveryMove) {
    const uint64_t move = kAtMoveBits;
    // Each path costs its block prices plus the moves. In "move and back" staying at 0 costs 10200
    // bits, while 0, 8, 8, 0 costs 400 plus two moves. In the short detour, tx 8 saves move / 2
    // bits in the middle stripe but needs two moves, so staying wins.
    const PlanCase cases[] = {
        {"never worth a move", {100, 100, 100}, {100 + move / 4, 90, 90}, {0, 0, 0}},
        {"move at once", {5000, 5000, 5000}, {100, 100, 100}, {8, 8, 8}},
        {"move late", {100, 100, 5000, 5000}, {900, 900, 100, 100}, {0, 0, 8, 8}},
        {"move and back", {100, 5000, 5000, 100}, {900, 100, 100, 900}, {0, 8, 8, 0}},
        {"short detour not worth two moves", {100, 100 + move / 2, 100}, {900, 100, 900}, {0, 0, 0}},
    };
    for (const PlanCase& c : cases) {
        const uint32_t blocks = uint32_t(c.tx0.size());
        std::vector<uint64_t> bits;
        // Prices are stored block by block with the candidates side by side, in the order of
        // cands.tx: block 1 at tx 8 lands at index 3.
        for (uint32_t b = 0; b < blocks; ++b) {
            bits.push_back(c.tx0[b]);
            bits.push_back(c.tx8[b]);
        }
        AtCandidates cands{};
        cands.tx[0] = 0;
        cands.tx[1] = 8;
        cands.count = 2;
        const PlaneBlockCosts pc{cands, bits.data()};
        // 0xEE is neither candidate, so a stripe the planner leaves unwritten fails the
        // comparison.
        std::vector<uint8_t> tx(blocks, 0xEE);
        uint64_t total = 0;
        // Stripe and block are both 16 lines high, so each block price belongs to exactly one
        // stripe.
        ASSERT_EQ(planStripeOffsets(&pc, 1, blocks * 16, 16, 16, tx.data(), &total), fltSuccess) << c.name;
        EXPECT_EQ(tx, c.expected) << c.name;
    }
}

TEST(TunedStripePlan, OneStripeWhenNothingChangesAlongThePage) {
    // Uniform blocks: every extra stripe only adds its flush and marker.
    std::vector<uint64_t> bits(64, 1000);
    // With a single candidate there is nothing to move to, so only the cost of the stripes
    // themselves can decide.
    AtCandidates one{};
    one.count = 1;
    const PlaneBlockCosts pc{one, bits.data()};
    StripeChoice choice{};
    // The page is 1019 lines, so its last block has only 11. The single stripe must report that
    // true height and not the 1024 lines of 64 full blocks. The 0 leaves the stripe height open;
    // the call below passes 128 to fix it, which gives 1024 / 128 = 8 stripes.
    ASSERT_EQ(chooseStripes(&pc, 1, 64 * 16 - 5, 16, 0, &choice), fltSuccess);
    EXPECT_EQ(choice.L0, 64u * 16 - 5);
    EXPECT_EQ(choice.stripeCount, 1u);
    // A fixed L0 is kept.
    ASSERT_EQ(chooseStripes(&pc, 1, 64 * 16, 16, 128, &choice), fltSuccess);
    EXPECT_EQ(choice.L0, 128u);
    EXPECT_EQ(choice.stripeCount, 8u);
}

}  // namespace
}  // namespace jbig
