// The C library's one-call encode and decode: every size, plane count,
// template, AT offset, stripe height and layer count it promises comes back
// exactly; the caller-buffer encode gives the same stream.
#include <gtest/gtest.h>

#include <string>

#include "api_test_support.h"

namespace jbig::test {
namespace {

// Runs one test body over a table of encoder settings, each row naming an image shape and the
// parameters to encode it with. The body encodes once and treats that stream as the reference: it
// is probed, decoded by the library, for one plane also decoded by the module, and finally
// compared with a second encode into a caller's buffer. That last comparison needs the encoder to
// give identical bytes for identical input. The rows fill the struct by position, so its field
// order and the table have to change together.
struct RoundTripCase {
    const char* name;
    uint32_t width, height, planes;
    int32_t templateLines;
    int32_t atOffset;   // JBIG_AT_STATISTICS or a fixed TX
    uint32_t maxTx;
    // 0 is no literal height, as a stripe has at least one row; it leaves the choice to the
    // library. 0xFFFFFFFF puts the whole image in one stripe.
    uint32_t stripeRows;
    // Counts the full-size layer too, so 1 means no reduced layers.
    uint32_t layers;
    int32_t planeCoding;
    uint32_t stripeReset;
};

// Holds no state: all that varies between runs comes from GetParam, so the tests do not depend on
// their order.
class ApiRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ApiRoundTrip, DecodesToTheSamePixels) {
    const RoundTripCase& c = GetParam();
    const TestImage im = c.planes == 1 ? textLikePage(c.width, c.height, 7) : noiseImage(c.width, c.height, c.planes, 9, 3);
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.template_lines = c.templateLines;
    params.at_offset = c.atOffset;
    params.max_tx = c.maxTx;
    params.stripe_rows = c.stripeRows;
    params.layers = c.layers;
    params.plane_coding = c.planeCoding;
    params.stripe_reset = c.stripeReset;
    int r = 0;
    const std::vector<uint8_t> stream = apiEncode(im, &params, &r);
    ASSERT_EQ(r, JBIG_OK) << jbig_strerror(r);

    jbig_info info;
    ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.planes, c.planes);
    EXPECT_EQ(info.max_tx, c.maxTx);
    EXPECT_EQ((info.options & JBIG_OPT_LRLTWO) != 0, c.templateLines == JBIG_TEMPLATE_TWO_LINE);
    // With one plane there is nothing to merge, so the reported coding is compared from two planes
    // up.
    if (c.planes > 1) {
        EXPECT_EQ(info.plane_coding, c.planeCoding);
    }

    const TestImage back = apiDecode(stream, nullptr, &r);
    ASSERT_EQ(r, JBIG_OK) << jbig_strerror(r);
    EXPECT_TRUE(samePixels(im, back));
    // The module's memory decoder reads the library's streams too (it merges
    // planes plainly: compared for one plane). Its header test takes sides
    // of at most 65535, so wider or higher images are the library's alone.
    if (c.planes == 1) {
        int32_t module = 0;
        TestImage viaModule = blankImage(c.width, c.height, 1);
        // Only the pixels are replaced; the width, height and stride that samePixels needs come
        // from the blank image.
        viaModule.pixels = moduleDecode(stream, c.width, c.height, 1, &module);
        // The 70001-wide row takes the other branch, where the module has to refuse a stream that
        // the library has just decoded correctly.
        if (c.width <= 0xFFFF && c.height <= 0xFFFF) {
            EXPECT_EQ(module, fltSuccess);
            EXPECT_TRUE(samePixels(im, viaModule));
        } else {
            EXPECT_EQ(module, fltErrBadFormat);
        }
    }

    // Into a caller's buffer: the same bytes; one byte short is refused.
    std::vector<uint8_t> buffer(stream.size() + 8, 0xA5);
    size_t written = 0;
    // The capacity passed is exactly the stream size although the buffer is 8 bytes longer, so the
    // 0xA5 behind the stream shows any write past the capacity.
    ASSERT_EQ(jbig_encode_to(im.pixels.data(), im.stride, im.width, im.height, im.bitsPerPixel, &params,
                             buffer.data(), stream.size(), &written),
              JBIG_OK);
    EXPECT_EQ(written, stream.size());
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), buffer.begin()));
    EXPECT_EQ(buffer[stream.size()], 0xA5);
    EXPECT_EQ(jbig_encode_to(im.pixels.data(), im.stride, im.width, im.height, im.bitsPerPixel, &params,
                             buffer.data(), stream.size() - 1, &written),
              JBIG_ERR_BUFFER_TOO_SMALL);
    // On refusal written holds the size needed, not the number of bytes stored.
    EXPECT_EQ(written, stream.size());
    EXPECT_EQ(buffer[stream.size() - 1 + 0], stream.back());  // stored earlier, untouched beyond the capacity
}

// Short names keep each row of the table on one line.
constexpr int32_t kStat = JBIG_AT_STATISTICS;
constexpr int32_t k3 = JBIG_TEMPLATE_THREE_LINE;
constexpr int32_t k2 = JBIG_TEMPLATE_TWO_LINE;
constexpr int32_t kPlain = JBIG_PLANES_PLAIN;
constexpr int32_t kGray = JBIG_PLANES_GRAY;

// The rows aim at edges: single pixels, sides that are no multiple of 8, and a last stripe cut
// short, as in 300 rows at 7 a stripe, which leave 6 for the 43rd. LayersOddSizes rounds up at
// each halving: 101 x 77, 51 x 39, 26 x 20, 13 x 10. The name becomes part of the test's name, so
// it has to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ApiRoundTrip,
    ::testing::Values(
        RoundTripCase{"OneByOne", 1, 1, 1, k3, kStat, 8, 0, 1, kPlain, 0},
        RoundTripCase{"SevenBySeven", 7, 7, 1, k3, kStat, 8, 0, 1, kPlain, 0},
        RoundTripCase{"SevenBySevenTwoLine", 7, 7, 1, k2, kStat, 8, 1, 1, kPlain, 0},
        RoundTripCase{"Wide2550x4", 2550, 4, 1, k3, kStat, 8, 0, 1, kPlain, 0},
        RoundTripCase{"WiderThan65535", 70001, 5, 1, k3, kStat, 8, 2, 1, kPlain, 0},
        RoundTripCase{"TallOneColumn", 1, 300, 1, k2, kStat, 8, 7, 1, kPlain, 1},
        RoundTripCase{"OneStripeL0Max", 40, 33, 1, k3, kStat, 8, 0xFFFFFFFFu, 1, kPlain, 0},
        RoundTripCase{"FixedTx127", 300, 40, 1, k3, 127, 127, 16, 1, kPlain, 0},
        RoundTripCase{"FixedTx127TwoLine", 300, 40, 1, k2, 127, 127, 16, 1, kPlain, 1},
        RoundTripCase{"FixedTx5TwoLine", 64, 40, 1, k2, 5, 20, 3, 1, kPlain, 0},
        RoundTripCase{"StatisticsMx127", 500, 120, 1, k3, kStat, 127, 0, 1, kPlain, 0},
        RoundTripCase{"TwoPlanesPlain", 33, 17, 2, k3, kStat, 8, 0, 1, kPlain, 0},
        RoundTripCase{"TwoPlanesGray", 33, 17, 2, k2, kStat, 8, 0, 1, kGray, 0},
        RoundTripCase{"ThreePlanesOdd", 13, 9, 3, k3, kStat, 8, 4, 1, kPlain, 0},
        RoundTripCase{"EightPlanesGray", 40, 30, 8, k3, kStat, 8, 0, 1, kGray, 0},
        RoundTripCase{"TwelvePlanes", 20, 10, 12, k3, kStat, 8, 0, 1, kPlain, 0},
        RoundTripCase{"SixteenPlanes", 20, 10, 16, k3, kStat, 8, 0, 1, kPlain, 1},
        RoundTripCase{"TwentyFourPlanes", 9, 9, 24, k3, kStat, 8, 0, 1, kPlain, 0},
        RoundTripCase{"ThirtyTwoPlanes", 9, 9, 32, k2, kStat, 8, 0, 1, kPlain, 0},
        RoundTripCase{"ThirtyTwoPlanesGray", 9, 9, 32, k3, kStat, 8, 0, 1, kGray, 0},
        RoundTripCase{"ThreeLayers", 200, 150, 1, k3, kStat, 8, 0, 3, kPlain, 0},
        RoundTripCase{"ThreeLayersTwoLineReset", 200, 150, 1, k2, kStat, 8, 2, 3, kPlain, 1},
        RoundTripCase{"LayersFixedTx", 130, 70, 1, k3, 40, 60, 4, 2, kPlain, 0},
        RoundTripCase{"LayersPlanes", 64, 48, 4, k3, kStat, 8, 0, 2, kGray, 0},
        RoundTripCase{"LayersOddSizes", 101, 77, 1, k3, kStat, 8, 1, 4, kPlain, 0}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace jbig::test
