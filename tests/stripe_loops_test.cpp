// The two compiled copies of the stripe loops (baseline and x86-64-v3) give
// the same bytes and the same rows: the encoder's copies on corpus pages
// and made images under every template, prediction option and AT reach,
// single-layer and progressive; the decoder's copies on streams of the
// reference writer (DPON, AT moves, SDRST, several planes, suspension at
// small blocks). And the process's choice follows the processor and the
// environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/corpus_images.h"
#include "support/stream_writer.h"
#include "support/stripe_loops_runs.h"
#include "tuned_test_images.h"

namespace jbig {
namespace {

using Bytes = std::vector<uint8_t>;

// The comparing tests skip when this is false: where the build lacks the second copy, asking for
// it by name gives the baseline, which would then be compared with itself.
bool haveSecondCopy() { return stripeLoopsRunHere(StripeLoops::x86_64_v3); }

test::PlaneImage planesOf(const test::TestImage& im) {
    return test::planesOf(im.pixels.data(), im.width, im.height, im.bitsPerPixel, im.stride);
}

// A PixelImage of the reference writer as packed rows.
test::TestImage packed(const test::PixelImage& img) {
    // Goes through at() and setPixelAt one pixel at a time, so neither image's storage layout
    // matters here.
    test::TestImage im = test::blankImage(img.width, img.height, img.planes);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) test::setPixelAt(im, x, y, img.at(x, y));
    return im;
}

// Encodes with both copies and expects the same bytes; decodes that stream
// with both decoder copies and expects the same rows, and for one plane the
// image itself. Returns the stream.
Bytes expectSameCoding(const test::PlaneImage& im, uint32_t layers, const CodingParams& cp) {
    // These checks are EXPECT and not ASSERT because gtest's ASSERT macros return without a value,
    // which a function returning Bytes cannot do.
    Bytes base, v3;
    EXPECT_EQ(test::encodeWithLoops(im, layers, cp, encoderLoops(StripeLoops::baseline), &base), 1);
    EXPECT_EQ(test::encodeWithLoops(im, layers, cp, encoderLoops(StripeLoops::x86_64_v3), &v3), 1);
    EXPECT_TRUE(base == v3) << "bytes differ: " << base.size() << " and " << v3.size();
    // Both decoder copies read the baseline's stream, so a difference in rows comes from the
    // decoders and not from the encoders.
    Bytes rowsBase, rowsV3;
    EXPECT_EQ(test::decodeWithLoops(base, decoderLoops(StripeLoops::baseline), &rowsBase), 1);
    EXPECT_EQ(test::decodeWithLoops(base, decoderLoops(StripeLoops::x86_64_v3), &rowsV3), 1);
    EXPECT_TRUE(rowsBase == rowsV3) << "rows differ";
    // Decoding gives one buffer of rows while im.planes has a buffer for each plane, so the two
    // compare directly only when there is a single plane.
    if (im.planes.size() == 1) {
        EXPECT_TRUE(rowsV3 == im.planes[0]) << "rows are not the image";
    }
    return base;
}

struct ParamCase {
    // Points at a string literal, so it stays valid when the cases are copied or returned.
    const char* name;
    CodingParams cp;
};

std::vector<ParamCase> paramCases() {
    std::vector<ParamCase> cases;
    // Each case starts from a fresh modulePreset(), so no change carries over into the next. The
    // parameter is auto because every lambda passed in has its own type.
    auto add = [&](const char* name, auto change) {
        CodingParams cp = modulePreset();
        change(cp);
        cases.push_back({name, cp});
    };
    add("preset", [](CodingParams&) {});
    // Assigning options, here and in the next case, drops every preset option instead of adding to
    // them.
    add("no prediction", [](CodingParams& c) { c.options = 0; });
    add("TPBON only", [](CodingParams& c) { c.options = kOptTpbOn; });
    add("two-line", [](CodingParams& c) { c.lowTemplate = LowTemplate::twoLine; });
    add("two-line, AT at 6", [](CodingParams& c) {
        c.lowTemplate = LowTemplate::twoLine;
        c.atPolicy = AtPolicy::fixedOffset;
        c.fixedTx = 6;
    });
    add("AT at 4", [](CodingParams& c) { c.atPolicy = AtPolicy::fixedOffset; c.fixedTx = 4; });
    // MX is the largest AT offset the stream may use, so it is raised together with fixedTx, here
    // and in the case at 40.
    add("AT at 20 (in the register)", [](CodingParams& c) {
        c.atPolicy = AtPolicy::fixedOffset;
        c.MX = 20;
        c.fixedTx = 20;
    });
    add("AT at 40 (read from the row)", [](CodingParams& c) {
        c.atPolicy = AtPolicy::fixedOffset;
        c.MX = 40;
        c.fixedTx = 40;
    });
    // 127 is the largest MX the standard allows; the AT policy stays the preset's.
    add("AT chosen, MX 127", [](CodingParams& c) { c.MX = 127; });
    // SDRST ends a stripe by resetting the coder's state. In a single layer, the 117-row text page
    // makes 15 stripes of 8, the last with 5 rows.
    add("SDRST, stripes of 8", [](CodingParams& c) {
        c.stripeEnd = StripeEnd::sdrst;
        c.L0 = 8;
    });
    return cases;
}

TEST(StripeLoops, BothEncoderCopiesWriteTheSameBytesOnMadeImages) {
    if (!haveSecondCopy()) GTEST_SKIP() << "this build or processor runs the baseline copy only";
    // Most widths leave a partly filled last byte in the row (301 is 37 bytes and 5 pixels), 256
    // fills its bytes exactly, and the single column has no neighbours to the side.
    const std::vector<std::pair<const char*, test::TestImage>> images = {
        {"text 301 x 117", test::textLikePage(301, 117, 3)},
        {"noise 3 % 203 x 61", packed(test::randomImage(203, 61, 1, 7, 3))},
        {"noise 50 % 67 x 45", packed(test::randomImage(67, 45, 1, 8, 50))},
        {"structured 256 x 96", packed(test::structuredImage(256, 96, 1, 9))},
        {"halftone 130 x 70", test::halftonePage(130, 70, 4, 12)},
        {"grey 4 bits 60 x 33", test::greyPicture(60, 33, 4, 13)},
        {"structured 3 planes 77 x 50", packed(test::structuredImage(77, 50, 3, 10))},
        {"one column 1 x 40", packed(test::randomImage(1, 40, 1, 11, 40))},
    };
    for (const ParamCase& pc : paramCases())
        for (const auto& [what, im] : images)
            for (uint32_t layers : {1u, 3u}) {
                // The checks in expectSameCoding do not stop the loops, so this trace tells which
                // combination a failure belongs to.
                SCOPED_TRACE(std::string(pc.name) + ", " + what + ", layers " + std::to_string(layers));
                expectSameCoding(planesOf(im), layers, pc.cp);
            }
}

TEST(StripeLoops, BothEncoderCopiesWriteTheSameBytesOnTheCorpus) {
    if (!haveSecondCopy()) GTEST_SKIP() << "this build or processor runs the baseline copy only";
    const std::vector<std::string> names = test::corpusImages();
    // corpusImages returns an empty list when the directory cannot be opened; without this check
    // the loop would run zero times and the test would pass.
    ASSERT_FALSE(names.empty()) << "the test corpus is missing from " << JBIG_CORPUS_DIR;
    CodingParams twoLine = modulePreset();
    twoLine.lowTemplate = LowTemplate::twoLine;
    for (const std::string& name : names) {
        test::TestImage im;
        ASSERT_TRUE(test::loadPnm(std::string(JBIG_CORPUS_DIR) + "/" + name, &im)) << name;
        const test::PlaneImage planes = planesOf(im);
        for (uint32_t layers : {1u, 3u}) {
            SCOPED_TRACE(name + ", layers " + std::to_string(layers));
            expectSameCoding(planes, layers, modulePreset());
        }
        // The two-line template is run with one layer only, on the planes already split for the
        // runs above.
        SCOPED_TRACE(name + ", two-line");
        expectSameCoding(planes, 1, twoLine);
    }
}

// Decoder copies on streams the encoder never writes, and on input that
// arrives a few bytes at a time (every copy suspends and resumes inside its
// loops).
TEST(StripeLoops, BothDecoderCopiesDeliverTheSameRows) {
    if (!haveSecondCopy()) GTEST_SKIP() << "this build or processor runs the baseline copy only";
    struct Case {
        const char* name;
        test::StreamSpec spec;
        test::PixelImage img;
    };
    std::vector<Case> cases;
    // D counts the layers above the lowest one, so the default 0 is a single-layer stream.
    auto spec = [](uint32_t L0, uint8_t options, uint8_t D = 0) {
        test::StreamSpec s;
        s.L0 = L0;
        s.OPTIONS = options;
        s.D = D;
        return s;
    };
    cases.push_back({"three-line, TPBON", spec(16, kOptTpbOn), test::structuredImage(190, 70, 1, 1)});
    cases.push_back({"two-line, TPBON", spec(16, kOptTpbOn | kOptLrlTwo), test::structuredImage(190, 70, 1, 2)});
    cases.push_back({"noise", spec(32, 0), test::randomImage(133, 40, 1, 3, 50)});
    {
        test::StreamSpec s = spec(16, kOptTpbOn);
        s.MX = 64;
        // MX is raised to 64 first because the moves reach as far as 60; the last one goes back to
        // 0.
        s.atMoves = {{{0, 0, 0}, 3, 5}, {{1, 0, 0}, 0, 30}, {{2, 0, 0}, 2, 60}, {{3, 0, 0}, 1, 0}};
        cases.push_back({"AT moves in the register and the row", s, test::structuredImage(200, 64, 1, 4)});
    }
    {
        test::StreamSpec s = spec(8, kOptTpbOn | kOptLrlTwo);
        // Stripes 0, 2, 4 and 6 of the eight end in a reset; the others carry their state on into
        // the next stripe.
        s.sdrst = [](const test::Entity& e) { return e.stripe % 2 == 0; };
        cases.push_back({"SDRST every other stripe", s, test::structuredImage(150, 60, 1, 5)});
    }
    // L0 counts rows of the lowest layer: 96 rows halved twice are 24, which is three stripes of
    // 8.
    cases.push_back(
        {"2 layers, TPDON + DPON", spec(8, kOptTpbOn | kOptTpdOn | kOptDpOn, 2), test::structuredImage(180, 96, 1, 6)});
    cases.push_back({"3 layers, no prediction", spec(4, 0, 3), test::randomImage(97, 64, 1, 7, 20)});
    {
        test::StreamSpec s = spec(8, kOptTpdOn | kOptDpOn, 2);
        s.MX = 40;
        s.atMoves = {{{1, 1, 0}, 2, 7}, {{0, 2, 0}, 5, 33}};
        cases.push_back({"layers with AT moves", s, test::structuredImage(160, 64, 1, 8)});
    }
    {
        test::StreamSpec s = spec(8, kOptTpbOn | kOptTpdOn, 1);
        s.ORDER = kOrderIleave | kOrderSmid;
        cases.push_back({"3 planes, 2 layers, ILEAVE SMID", s, test::structuredImage(90, 40, 3, 9)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = test::writeStream(c.spec, c.img);
        // Taken from the image and not from a decoder, so a mistake shared by both copies still
        // shows.
        const Bytes expected = test::deliveredRows(c.img);
        // The large block holds any of these small streams whole; blocks of 5 bytes make the loops
        // suspend again and again.
        for (size_t block : {size_t(0xFFFF), size_t(5)}) {
            Bytes base, v3;
            ASSERT_EQ(test::decodeWithLoops(stream, decoderLoops(StripeLoops::baseline), &base, block), 1) << block;
            ASSERT_EQ(test::decodeWithLoops(stream, decoderLoops(StripeLoops::x86_64_v3), &v3, block), 1) << block;
            EXPECT_TRUE(base == v3) << "blocks of " << block;
            // The copies were compared at full length above. Here the length is set to the
            // expected one, cutting longer output and filling shorter output with zeros.
            base.resize(expected.size());
            EXPECT_TRUE(base == expected) << "blocks of " << block;
        }
    }
}

TEST(StripeLoops, TheChoiceFollowsTheProcessorAndTheEnvironment) {
    // Only the exact value "baseline" changes the expected choice; an unset variable or any other
    // text leaves it to the processor.
    const char* forced = std::getenv("JBIG_STRIPE_LOOPS");
    const bool baselineAsked = forced != nullptr && std::strcmp(forced, "baseline") == 0;
    const StripeLoops expected =
        !baselineAsked && stripeLoopsRunHere(StripeLoops::x86_64_v3) ? StripeLoops::x86_64_v3 : StripeLoops::baseline;
    EXPECT_EQ(stripeLoopsInUse(), expected);
    // rfind with position 0 can match only at the start, so this checks that the report begins
    // with the name of the copy in use.
    EXPECT_EQ(std::string(stripeLoopsReport()).rfind(stripeLoopsName(expected), 0), 0u) << stripeLoopsReport();
    EXPECT_TRUE(stripeLoopsRunHere(StripeLoops::baseline));
    // A copy asked for by name where the build lacks it is the baseline's.
    if (!JBIG_HAVE_X86_64_V3_LOOPS) {
        // Compares addresses: both names must lead to the same object, not merely to equal loops.
        EXPECT_EQ(&decoderLoops(StripeLoops::x86_64_v3), &decoderLoops(StripeLoops::baseline));
    }
}

}  // namespace
}  // namespace jbig
