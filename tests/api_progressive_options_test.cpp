// Progressive streams from every encoding path of the C library: fixed
// choices and the tuned search, one call and the streaming encoder (known
// and open height). With differential layers DPON is clear (the program and
// the module clear it the same way), the tuned search takes layers, and each
// stream decodes back exactly.
#include <gtest/gtest.h>

#include <string>

#include "api_test_support.h"

namespace jbig::test {
namespace {

struct PathCase {
    const char* name;
    bool tuned;
    int how;  // 0 one call, 1 streaming with the height, 2 streaming with an open height
    uint32_t planes;
    uint32_t layers;
};

int collectBytes(void* user, const void* bytes, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    const auto* b = static_cast<const uint8_t*>(bytes);
    out->insert(out->end(), b, b + size);
    return 0;
}

std::vector<uint8_t> encodeBy(const PathCase& c, const TestImage& im, const jbig_encode_params& params, int* r) {
    if (c.how == 0) return apiEncode(im, &params, r);
    std::vector<uint8_t> stream;
    jbig_encoder* enc = nullptr;
    *r = jbig_encoder_create(&enc, im.width, c.how == 2 ? JBIG_HEIGHT_UNKNOWN : im.height, im.bitsPerPixel, &params,
                             collectBytes, &stream);
    if (*r != JBIG_OK) return {};
    // In two pushes, as a reader of a file would.
    const uint32_t half = im.height / 2;
    *r = jbig_encoder_push_rows(enc, im.pixels.data(), im.stride, half);
    if (*r == JBIG_OK)
        *r = jbig_encoder_push_rows(enc, im.pixels.data() + uint64_t(half) * im.stride, im.stride, im.height - half);
    if (*r == JBIG_OK) *r = jbig_encoder_finish(enc);
    jbig_encoder_destroy(enc);
    return *r == JBIG_OK ? stream : std::vector<uint8_t>{};
}

class ApiProgressiveOptions : public ::testing::TestWithParam<PathCase> {};

TEST_P(ApiProgressiveOptions, DponClearWithLayersAndExactBack) {
    const PathCase& c = GetParam();
    const TestImage im = c.planes == 1 ? textLikePage(240, 160, 3) : greyPicture(240, 160, c.planes, 5);
    jbig_encode_params params;
    if (c.tuned) jbig_encode_tuned_defaults(&params);
    else jbig_encode_defaults(&params);
    params.layers = c.layers;
    ASSERT_NE(params.options & JBIG_OPT_DPON, 0u);  // asked for; dropped only with layers
    int r = 0;
    const std::vector<uint8_t> stream = encodeBy(c, im, params, &r);
    ASSERT_EQ(r, JBIG_OK) << jbig_strerror(r);
    jbig_info info;
    ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
    EXPECT_EQ(info.layers, c.layers);
    if (c.layers > 1) {
        EXPECT_EQ(info.options & JBIG_OPT_DPON, 0u) << "OPTIONS " << info.options;
    } else {
        EXPECT_NE(info.options & JBIG_OPT_DPON, 0u) << "OPTIONS " << info.options;
    }
    EXPECT_NE(info.options & JBIG_OPT_TPDON, 0u);
    const TestImage back = apiDecode(stream, nullptr, &r);
    ASSERT_EQ(r, JBIG_OK) << jbig_strerror(r);
    EXPECT_TRUE(samePixels(im, back));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ApiProgressiveOptions,
    ::testing::Values(PathCase{"FixedOneCallOneLayer", false, 0, 1, 1},
                      PathCase{"FixedOneCallThreeLayers", false, 0, 1, 3},
                      PathCase{"FixedStreamThreeLayers", false, 1, 1, 3},
                      PathCase{"FixedOpenHeightTwoLayers", false, 2, 1, 2},
                      PathCase{"FixedGreyTwoLayers", false, 0, 4, 2},
                      PathCase{"TunedOneCallOneLayer", true, 0, 1, 1},
                      PathCase{"TunedOneCallThreeLayers", true, 0, 1, 3},
                      PathCase{"TunedStreamTwoLayers", true, 1, 1, 2},
                      PathCase{"TunedOpenHeightThreeLayers", true, 2, 1, 3},
                      PathCase{"TunedGreyThreeLayers", true, 0, 6, 3}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// The tuned search with layers is no worse than the fixed choices with the
// same layers on a text page (it chooses the lowest layer's coding).
TEST(ApiProgressiveOptions, TunedLayersNoLargerThanFixed) {
    const TestImage im = textLikePage(400, 300, 11);
    jbig_encode_params fixed, tuned;
    jbig_encode_defaults(&fixed);
    jbig_encode_tuned_defaults(&tuned);
    fixed.layers = tuned.layers = 3;
    int r1 = 0, r2 = 0;
    const std::vector<uint8_t> a = apiEncode(im, &fixed, &r1);
    const std::vector<uint8_t> b = apiEncode(im, &tuned, &r2);
    ASSERT_EQ(r1, JBIG_OK);
    ASSERT_EQ(r2, JBIG_OK);
    EXPECT_LE(b.size(), a.size());
}

}  // namespace
}  // namespace jbig::test
