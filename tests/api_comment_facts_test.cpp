// Resolution and grey + alpha through the C library: jbig_encode_params'
// x_dpi, y_dpi and alpha go into our private comment, jbig_probe_comment
// reads them back (from every encoding path), bad values are refused.
#include <gtest/gtest.h>

#include <cstddef>

#include "api_test_support.h"

namespace jbig::test {
namespace {

// The size must be set before the call, as it tells the library how much of the struct it may
// fill. Nothing else is initialised, so the facts mean something only when *r is JBIG_OK.
jbig_comment_facts probeFacts(const std::vector<uint8_t>& stream, int* r) {
    jbig_comment_facts facts;
    facts.size = sizeof facts;
    *r = jbig_probe_comment(stream.data(), stream.size(), &facts);
    return facts;
}

TEST(ApiCommentFacts, ResolutionAndAlphaRoundTrip) {
    const TestImage page = textLikePage(64, 48, 3);
    const TestImage la = greyPicture(32, 24, 16, 4);  // 8 bits grey, 8 bits alpha
    struct Case {
        const char* name;
        const TestImage* image;
        bool tuned;
        uint32_t layers;
        double x, y;
        uint32_t alpha;
    };
    // The cases cover plain, layered and tuned encoding. 72.009 and 0.5 show that fractions
    // survive, and the last case has alpha without a resolution.
    for (const Case& c : {Case{"fax fine", &page, false, 1, 204, 196, 0}, Case{"fax layers", &page, false, 2, 204, 98, 0},
                          Case{"tuned", &page, true, 1, 300, 300, 0}, Case{"odd decimals", &page, false, 1, 72.009, 0.5, 0},
                          Case{"grey alpha", &la, false, 1, 600, 600, 1}, Case{"tuned alpha", &la, true, 1, 0, 0, 1}}) {
        jbig_encode_params params;
        // The defaults come first, since they would overwrite fields set earlier.
        if (c.tuned) jbig_encode_tuned_defaults(&params);
        else jbig_encode_defaults(&params);
        params.layers = c.layers;
        params.x_dpi = c.x;
        params.y_dpi = c.y;
        params.alpha = c.alpha;
        int r = 0;
        const std::vector<uint8_t> stream = apiEncode(*c.image, &params, &r);
        ASSERT_EQ(r, JBIG_OK) << c.name;
        const jbig_comment_facts facts = probeFacts(stream, &r);
        ASSERT_EQ(r, JBIG_OK) << c.name;
        EXPECT_DOUBLE_EQ(facts.x_dpi, c.x) << c.name;
        EXPECT_DOUBLE_EQ(facts.y_dpi, c.y) << c.name;
        EXPECT_EQ(facts.alpha, c.alpha) << c.name;
        // The facts must not disturb the image: the pixels have to decode unchanged.
        EXPECT_TRUE(samePixels(*c.image, apiDecode(stream))) << c.name;
    }
    // Without them the stream says neither.
    int r = 0;
    const std::vector<uint8_t> plain = apiEncode(page, nullptr, &r);
    const jbig_comment_facts none = probeFacts(plain, &r);
    EXPECT_EQ(r, JBIG_OK);
    EXPECT_EQ(none.x_dpi, 0.0);
    EXPECT_EQ(none.alpha, 0u);
}

TEST(ApiCommentFacts, BadValuesAndSizesAreRefused) {
    const TestImage page = textLikePage(64, 48, 3);
    struct Bad {
        double x, y;
        uint32_t alpha, planes;
    };
    // In order: only one of the two resolutions given, a negative one, one that is too large,
    // alpha with one plane and with three, and an alpha value of 2 even though the plane count of
    // two would fit.
    for (const Bad& b : {Bad{204, 0, 0, 1}, Bad{0, 98, 0, 1}, Bad{-3, 3, 0, 1}, Bad{2e6, 3, 0, 1}, Bad{0, 0, 1, 1},
                         Bad{0, 0, 1, 3}, Bad{0, 0, 2, 2}}) {
        jbig_encode_params params;
        jbig_encode_defaults(&params);
        params.x_dpi = b.x;
        params.y_dpi = b.y;
        params.alpha = b.alpha;
        const TestImage im = b.planes == 1 ? page : noiseImage(16, 16, b.planes, 2);
        int r = 0;
        apiEncode(im, &params, &r);
        EXPECT_EQ(r, JBIG_ERR_INVALID_ARGUMENT) << b.x << " " << b.y << " " << b.alpha;
    }
    int r = 0;
    const std::vector<uint8_t> stream = apiEncode(page, nullptr, &r);
    jbig_comment_facts facts;
    // Size 0 and one byte more than the struct are both refused, although the stream itself is
    // good.
    facts.size = 0;
    EXPECT_EQ(jbig_probe_comment(stream.data(), stream.size(), &facts), JBIG_ERR_INVALID_ARGUMENT);
    facts.size = sizeof facts + 1;
    EXPECT_EQ(jbig_probe_comment(stream.data(), stream.size(), &facts), JBIG_ERR_INVALID_ARGUMENT);
    // Both the size and the stream length are wrong here; the argument error has to win over the
    // request for more data.
    EXPECT_EQ(jbig_probe_comment(stream.data(), 19, &facts), JBIG_ERR_INVALID_ARGUMENT);  // size still bad
    facts.size = sizeof facts;
    // 19 bytes are one short of the 20-byte header, so with a valid size the answer is to supply
    // more.
    EXPECT_EQ(jbig_probe_comment(stream.data(), 19, &facts), JBIG_ERR_NEED_MORE);
    // A caller of an older, shorter struct gets only the fields it holds.
    struct {
        jbig_comment_facts head;
        uint32_t guard;
    } shorter;
    // The 0xEE fill makes untouched fields recognisable. It must come before the size is set, or
    // it would overwrite it.
    std::memset(&shorter, 0xEE, sizeof shorter);
    // The size ends just before alpha, which makes alpha the first field the library may not
    // write. The guard behind the struct catches writes past its full length.
    shorter.head.size = uint32_t(offsetof(jbig_comment_facts, alpha));
    EXPECT_EQ(jbig_probe_comment(stream.data(), stream.size(), &shorter.head), JBIG_OK);
    EXPECT_EQ(shorter.head.alpha, 0xEEEEEEEEu);
    EXPECT_EQ(shorter.guard, 0xEEEEEEEEu);
}

}  // namespace
}  // namespace jbig::test
