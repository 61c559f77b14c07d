// The whole-byte and long-stretch steps of the differential-layer decoder and
// stripe encoder, against the test stream writer's pixel-by-pixel reference
// coder: images made to hit the steps and their edges (long white and black
// stretches under typical prediction, white stretches in pairs that are not
// typical, isolated pixels, stretches that end at a row end, widths not a
// multiple of 8 or 16), with stripe boundaries, SDRST, AT moves near and
// far, TPDON and DPON on and off. Decoding must give the image, also when
// fed a byte at a time; encoding must give the reference bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoder_test_support.h"
#include "encoder/coding_params.h"
#include "encoder/diff_stripe.h"
#include "encoder/encoder_state.h"
#include "encoder/resolution_reduction.h"
#include "format/bih.h"
#include "jbig_filter.h"
#include "support/stream_writer.h"
#include "support/memory_encoder.h"

namespace jbig {
namespace {

using test::Bytes;
using test::PixelImage;

// White pages with black blocks (some with white holes), thin lines,
// isolated pixels and a little noise: long stretches of every kind, ending
// at random columns.
PixelImage stretchImage(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    PixelImage img(w, h, 1);
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t bw, uint32_t bh, uint32_t v) {
        for (uint32_t y = y0; y < h && y < y0 + bh; ++y)
            for (uint32_t x = x0; x < w && x < x0 + bw; ++x) img.set(x, y, v);
    };
    const uint32_t blocks = 1 + rng() % 5;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t x0 = rng() % w, y0 = rng() % h, bw = 1 + rng() % (w / 2 + 1), bh = 1 + rng() % (h / 2 + 1);
        fill(x0, y0, bw, bh, 1);
        if (rng() % 2) fill(x0 + bw / 3, y0 + bh / 3, 1 + rng() % (bw / 3 + 1), 1 + rng() % (bh / 3 + 1), 0);
    }
    for (uint32_t n = rng() % 6; n > 0; --n) {  // lines one or two pixels thin
        const uint32_t y0 = rng() % h, t = 1 + rng() % 2;
        fill(rng() % w, y0, 1 + rng() % w, t, 1);
        fill(rng() % w, rng() % h, t, 1 + rng() % h, 1);
    }
    for (uint32_t n = rng() % 12; n > 0; --n) img.set(rng() % w, rng() % h, rng() % 2);  // isolated pixels
    if (rng() % 3 == 0)
        for (uint32_t n = w * h / 200; n > 0; --n) img.set(rng() % w, rng() % h, 1);
    return img;
}

struct FastPathCase {
    uint32_t width, height, L0;
    uint8_t D, options, MX;
    bool atMoves, sdrst;
};

std::string describe(const FastPathCase& c, uint32_t seed) {
    return "w " + std::to_string(c.width) + " h " + std::to_string(c.height) + " L0 " + std::to_string(c.L0) +
           " D " + std::to_string(c.D) + " OPTIONS " + std::to_string(c.options) + " MX " + std::to_string(c.MX) +
           (c.atMoves ? " AT moves" : "") + (c.sdrst ? " SDRST" : "") + " seed " + std::to_string(seed);
}

const FastPathCase kCases[] = {
    {200, 61, 4, 1, 0x18, 8, false, false},     // TPDON, no DP
    {333, 77, 3, 2, 0x18, 8, true, false},      // odd width, AT moves, two layers
    {517, 40, 0xFFFFFFFF, 1, 0x10, 127, true, false},  // one stripe, far AT moves
    {256, 64, 2, 1, 0x00, 16, true, false},     // no prediction: every pixel coded
    {130, 90, 5, 2, 0x1C, 8, false, false},     // TPDON and DPON
    {96, 33, 4, 1, 0x04, 40, true, false},      // DPON without TPDON, AT beyond the register
    {400, 50, 3, 1, 0x18, 24, true, true},      // SDRST between stripes
    {61, 100, 8, 1, 0x18, 8, false, true},      // narrow, SDRST
    {1000, 24, 6, 1, 0x18, 127, true, false},   // long rows
};

void addAtMoves(test::StreamSpec& spec, const FastPathCase& c, std::mt19937& rng) {
    if (!c.atMoves) return;
    const uint32_t stripes = test::stripeCount(c.height, c.D, c.L0);
    for (uint32_t s = 0; s < stripes; ++s)
        for (uint32_t d = 1; d <= c.D; ++d) {
            if (rng() % 3 == 0) continue;
            const uint32_t rows = c.L0 == 0xFFFFFFFF ? 8 : c.L0 << d;
            const uint8_t tx = rng() % 4 == 0 ? 0 : uint8_t(3 + rng() % (c.MX - 2));
            spec.atMoves.push_back({{s, d, 0}, uint32_t(rng() % rows), tx});
        }
}

TEST(DifferentialFastPaths, DecodingGivesTheImage) {
    uint32_t seed = 1;
    for (const FastPathCase& c : kCases) {
        for (int round = 0; round < 6; ++round, ++seed) {
            std::mt19937 rng(seed);
            const PixelImage img = stretchImage(c.width, c.height, seed);
            test::StreamSpec spec;
            spec.D = c.D;
            spec.L0 = c.L0;
            spec.MX = c.MX;
            spec.OPTIONS = uint8_t(c.options | kOptTpbOn);
            addAtMoves(spec, c, rng);
            if (c.sdrst) spec.sdrst = [](const test::Entity& e) { return e.stripe % 2 == 0; };
            test::StreamInfo info;
            const Bytes stream = test::writeStream(spec, img, &info);
            ASSERT_EQ(info.dpConflicts, 0u) << describe(c, seed);
            const Bytes expected = test::deliveredRows(img);
            Bytes rows(expected.size(), 0xEE);
            ASSERT_EQ(fltLoadBuffer(stream.data(), uint32_t(stream.size()), rows.data(), 0, c.width,
                                    int32_t(c.height), 0, 0, 0),
                      fltSuccess)
                << describe(c, seed);
            EXPECT_EQ(rows, expected) << describe(c, seed);
            if (round < 2) {
                // Fed a byte at a time: the steps resume exactly where the
                // input ran out.
                const test::Decoded d = test::decodeInBlocks(stream, 1, c.width, c.height, expected.size());
                EXPECT_EQ(d.status, fltSuccess) << describe(c, seed);
                EXPECT_EQ(d.rows, expected) << "fed by bytes, " << describe(c, seed);
            }
        }
    }
}

using test::MemoryEncoder;

// AT moves handed to the encoder through its hook: one per stripe.
struct PlannedMoves {
    std::vector<int64_t> line;  // per stripe, -1: none
    std::vector<uint8_t> tx;
};

int32_t plannedMove(void* context, const AtStripeView* view, AtMove* move) {
    const PlannedMoves& p = *static_cast<const PlannedMoves*>(context);
    if (view->stripe >= p.line.size() || p.line[view->stripe] < 0) return 0;
    move->line = uint32_t(p.line[view->stripe]);
    move->tx = p.tx[view->stripe];
    return 1;
}

std::vector<uint8_t> packed(const test::BitImage& img) {
    const uint32_t bpl = (img.width + 7) / 8;
    std::vector<uint8_t> out(size_t(bpl) * img.height, 0);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x)
            if (img.at(x, y)) out[y * bpl + x / 8] |= uint8_t(0x80u >> (x % 8));
    return out;
}

TEST(DifferentialFastPaths, EncodingGivesTheReferenceBytes) {
    uint32_t seed = 500;
    for (const FastPathCase& c : kCases) {
        if (c.D != 1 || c.L0 == 0xFFFFFFFF) continue;  // one differential layer, stripes of L0 x 2 rows
        for (int round = 0; round < 6; ++round, ++seed) {
            std::mt19937 rng(seed);
            const PixelImage img = stretchImage(c.width, c.height, seed);
            test::StreamSpec spec;
            spec.D = 1;
            spec.L0 = c.L0;
            spec.MX = c.MX;
            spec.OPTIONS = c.options;
            spec.ORDER = 0;
            if (c.sdrst) spec.sdrst = [](const test::Entity&) { return true; };
            const uint32_t stripes = test::stripeCount(c.height, 1, c.L0);
            PlannedMoves moves{std::vector<int64_t>(stripes, -1), std::vector<uint8_t>(stripes, 0)};
            if (c.atMoves)
                for (uint32_t s = 0; s < stripes; ++s) {
                    if (rng() % 3 == 0) continue;
                    const uint32_t rows = std::min(2 * c.L0, c.height - s * 2 * c.L0);
                    moves.line[s] = rng() % rows;
                    moves.tx[s] = rng() % 4 == 0 ? 0 : uint8_t(3 + rng() % (c.MX - 2));
                    spec.atMoves.push_back({{s, 1, 0}, uint32_t(moves.line[s]), moves.tx[s]});
                }
            test::StreamInfo info;
            const Bytes stream = test::writeStream(spec, img, &info);
            ASSERT_EQ(info.dpConflicts, 0u) << describe(c, seed);

            const test::Layers layers = test::buildLayers(spec, img);
            const std::vector<uint8_t> hi = packed(layers[1][0]), lo = packed(layers[0][0]);
            CodingParams cp = modulePreset();
            cp.L0 = c.L0;
            cp.MX = c.MX;
            cp.options = c.options;
            cp.atPolicy = AtPolicy::hook;
            cp.atHook = plannedMove;
            cp.atHookContext = &moves;
            cp.stripeEnd = c.sdrst ? StripeEnd::sdrst : StripeEnd::sdnorm;
            MemoryEncoder enc(c.width, c.height, cp);
            ASSERT_TRUE(enc.ok());
            EncoderState& st = enc.state();
            st.halvings = 1;
            st.D = 1;
            const uint32_t bpl = (c.width + 7) / 8, lbpl = (layers[0][0].width + 7) / 8, Ld = 2 * c.L0;
            for (uint32_t s = 0; s < stripes; ++s) {
                st.hiRows = hi.data() + (s == 0 ? 0 : (s * Ld - 2) * bpl);
                st.loRows = lo.data() + s * c.L0 * lbpl;
                ASSERT_EQ(encodeDiffStripe(&st, s, 1, 0), fltSuccess);
                size_t n = 0;
                while (n < info.entities.size() && !(info.entities[n].layer == 1 && info.entities[n].stripe == s)) ++n;
                ASSERT_LT(n, info.entities.size());
                const Bytes expected(stream.begin() + long(info.entityOffsets[n]),
                                     stream.begin() + long(info.entityEnds[n]));
                ASSERT_EQ(enc.take(), expected) << "stripe " << s << ", " << describe(c, seed);
            }
        }
    }
}

// The reduction's white-window step (eight low-resolution pixels at once)
// against the pixel-by-pixel reference reduction.
TEST(DifferentialFastPaths, ReductionGivesTheReferenceLayer) {
    uint32_t seed = 900;
    for (const FastPathCase& c : kCases)
        for (int round = 0; round < 4; ++round, ++seed) {
            const test::BitImage high = test::splitPlanes(stretchImage(c.width, c.height, seed), false)[0];
            const test::BitImage expected = test::reduceReference(high);
            const std::vector<uint8_t> hi = packed(high);
            std::vector<uint8_t> lo(size_t((expected.width + 7) / 8) * expected.height, 0xA5);
            ASSERT_EQ(reducePlane(hi.data(), lo.data(), c.width, c.height), fltSuccess);
            EXPECT_EQ(lo, packed(expected)) << describe(c, seed);
        }
}

}  // namespace
}  // namespace jbig
