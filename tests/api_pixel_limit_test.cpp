// The caller's pixel limit (jbig_decode_options.max_pixels) through every
// decoding entry point of the C library: at the limit a decode passes, one
// row more fails with JBIG_ERR_TOO_LARGE before anything is allocated for the
// image, 0 means none, and a height left open is held to it as rows arrive.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/decoder_work.h"
#include "api_test_support.h"
#include "host/host_test_controls.h"
#include "jbig.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"

namespace jbig::test {
namespace {

// What the three ways of decoding made of one stream.
struct Decoded {
    int sizeResult = 0;     // jbig_decode_size
    jbig_image sized{};
    int decodeResult = 0;   // jbig_decode into a buffer of the size asked for
    int pushResult = 0;     // jbig_decoder_push of the whole stream, rows to a callback
    int finishResult = 0;
    jbig_image pushed{};    // jbig_decoder_info after the push
    std::vector<uint32_t> rows;
    uint64_t peakBytes = 0;  // host bytes at most live during the push
};

int countRow(void* user, uint32_t row, const uint8_t*, size_t) {
    static_cast<std::vector<uint32_t>*>(user)->push_back(row);
    return 0;
}

Decoded decodeAll(const std::vector<uint8_t>& stream, const jbig_decode_options& options) {
    Decoded d;
    d.sizeResult = jbig_decode_size(stream.data(), stream.size(), &options, &d.sized);
    std::vector<uint8_t> out(d.sizeResult == JBIG_OK ? d.sized.row_bytes * d.sized.height : 1);
    jbig_image image{};
    d.decodeResult = jbig_decode(stream.data(), stream.size(), &options, out.data(), out.size(), 0, &image);
    hostTestReset();
    jbig_decoder* dec = nullptr;
    EXPECT_EQ(jbig_decoder_create(&dec, &options, countRow, &d.rows), JBIG_OK);
    d.pushResult = jbig_decoder_push(dec, stream.data(), stream.size(), nullptr);
    d.peakBytes = hostTestPeakBytes();
    d.finishResult = jbig_decoder_finish(dec);
    jbig_decoder_info(dec, nullptr, &d.pushed);
    jbig_decoder_destroy(dec);
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
    hostTestReset();
    return d;
}

jbig_decode_options optionsWith(uint64_t maxPixels, uint32_t maxWidth = 0, uint32_t layer = JBIG_LAYER_FULL) {
    jbig_decode_options o;
    jbig_decode_defaults(&o);
    o.max_pixels = maxPixels;
    o.max_width = maxWidth;
    o.layer = layer;
    return o;
}

TEST(ApiPixelLimit, DefaultsAndMessage) {
    jbig_decode_options o;
    std::memset(&o, 0xAB, sizeof o);
    jbig_decode_defaults(&o);
    EXPECT_EQ(o.max_pixels, uint64_t(1) << 30);
    EXPECT_EQ(o.max_pixels, uint64_t(JBIG_DEFAULT_MAX_PIXELS));
    EXPECT_EQ(o.layer, JBIG_LAYER_FULL);
    EXPECT_EQ(o.max_width, 0u);
    EXPECT_EQ(o.max_height, 0u);
    EXPECT_EQ(JBIG_ERR_TOO_LARGE, -12);
    EXPECT_STREQ(jbig_strerror(JBIG_ERR_TOO_LARGE), "the image is larger than the pixel limit");
    EXPECT_GE(jbig_version_number(), 10100u);
}

// A single-layer 40 x 25 image and a progressive two-plane 128 x 96 one
// (layers 32 x 24, 64 x 48, 128 x 96): the layer is chosen first, then held
// to the limit, every plane counted.
TEST(ApiPixelLimit, KnownHeightTable) {
    const TestImage flat = noiseImage(40, 25, 1, 3);
    const TestImage deep = noiseImage(128, 96, 2, 5);
    jbig_encode_params layered;
    jbig_encode_defaults(&layered);
    layered.layers = 3;
    const std::vector<uint8_t> flatStream = apiEncode(flat, nullptr);
    const std::vector<uint8_t> deepStream = apiEncode(deep, &layered);
    ASSERT_FALSE(flatStream.empty());
    ASSERT_FALSE(deepStream.empty());
    struct Case {
        const char* name;
        const std::vector<uint8_t>* stream;
        jbig_decode_options options;
        bool passes;
        uint32_t width, height;
    };
    const Case cases[] = {
        {"at the limit", &flatStream, optionsWith(40 * 25), true, 40, 25},
        {"one pixel over", &flatStream, optionsWith(40 * 25 - 1), false, 40, 25},
        {"one row over", &flatStream, optionsWith(40 * 24), false, 40, 25},
        {"no limit", &flatStream, optionsWith(0), true, 40, 25},
        {"default", &flatStream, optionsWith(JBIG_DEFAULT_MAX_PIXELS), true, 40, 25},
        // Two planes: the limit counts plane pixels, the work a decode does.
        {"progressive at the limit", &deepStream, optionsWith(2 * 128 * 96), true, 128, 96},
        {"progressive, its pixels alone", &deepStream, optionsWith(128 * 96), false, 128, 96},
        {"progressive one row over", &deepStream, optionsWith(2 * 128 * 95), false, 128, 96},
        {"a lower layer by width fits", &deepStream, optionsWith(2 * 128 * 95, 64), true, 64, 48},
        {"lowest layer at the limit", &deepStream, optionsWith(2 * 32 * 24, 0, 0), true, 32, 24},
        {"lowest layer one row over", &deepStream, optionsWith(2 * 32 * 23, 0, 0), false, 32, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decodeAll(*c.stream, c.options);
        const int expected = c.passes ? JBIG_OK : JBIG_ERR_TOO_LARGE;
        EXPECT_EQ(d.sizeResult, expected);
        EXPECT_EQ(d.decodeResult, expected);
        // The size is told on success and on refusal alike.
        EXPECT_EQ(d.sized.width, c.width);
        EXPECT_EQ(d.sized.height, c.height);
        EXPECT_EQ(d.pushResult, c.passes ? JBIG_DONE : JBIG_ERR_TOO_LARGE);
        EXPECT_EQ(d.pushed.width, c.width);
        EXPECT_EQ(d.pushed.height, c.height);
        EXPECT_EQ(d.rows.size(), c.passes ? c.height : 0u);
    }
}

// A null options pointer means the defaults, the pixel limit included.
TEST(ApiPixelLimit, NullOptionsCarryTheDefaultLimit) {
    std::vector<uint8_t> header = {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 1, 8, 0, 0, 0};  // 65536 x 16384
    header.insert(header.end(), {0xFF, 0x02});
    jbig_image image{};
    EXPECT_EQ(jbig_decode_size(header.data(), header.size(), nullptr, &image), JBIG_OK);
    header[11] = 0x01;  // 65536 x 16385: one row over 2^30
    EXPECT_EQ(jbig_decode_size(header.data(), header.size(), nullptr, &image), JBIG_ERR_TOO_LARGE);
    EXPECT_EQ(image.width, 65536u);
    EXPECT_EQ(image.height, 16385u);
    uint8_t byte = 0;
    EXPECT_EQ(jbig_decode(header.data(), header.size(), nullptr, &byte, 1, 0, nullptr), JBIG_ERR_TOO_LARGE);
    jbig_decoder* dec = nullptr;
    ASSERT_EQ(jbig_decoder_create(&dec, nullptr, nullptr, nullptr), JBIG_OK);
    EXPECT_EQ(jbig_decoder_push(dec, header.data(), header.size(), nullptr), JBIG_ERR_TOO_LARGE);
    jbig_decoder_destroy(dec);
}

// Hostile headers of a few bytes: refused by the limit from the header alone,
// with no more host memory than the decoder object and the header's copy.
TEST(ApiPixelLimit, HugeHeadersAreRefusedBeforeAnyImageMemory) {
    struct Header {
        const char* name;
        uint32_t xd, yd, l0;
        uint8_t d, planes, options;
    };
    const Header headers[] = {
        {"widest row", 0xFFFFFFFFu, 1, 1, 0, 1, 0},
        {"largest image", 0xFFFFFFFFu, 0xFFFFFFFEu, 128, 0, 1, 0},
        {"largest image, layered", 0xFFFFFFFFu, 0xFFFFFFFEu, 1, 16, 4, 0},
        {"open height, a stripe over the limit", 1u << 20, 0xFFFFFFFFu, 1u << 11, 0, 1, JBIG_OPT_VLENGTH},
        {"open height, layered", 8, 0xFFFFFFFFu, 1, 2, 1, JBIG_OPT_VLENGTH},
    };
    for (const Header& h : headers) {
        SCOPED_TRACE(h.name);
        std::vector<uint8_t> s = {0, h.d, h.planes, 0};
        for (uint32_t v : {h.xd, h.yd, h.l0})
            for (int shift = 24; shift >= 0; shift -= 8) s.push_back(uint8_t(v >> shift));
        s.insert(s.end(), {8, 0, 3, h.options, 0xFF, 0x02});
        // The one-call decode refuses from the header alone: no host block at all.
        hostTestReset();
        uint8_t byte = 0;
        const jbig_decode_options o = optionsWith(JBIG_DEFAULT_MAX_PIXELS);
        jbig_decode(s.data(), s.size(), &o, &byte, 1, 0, nullptr);
        EXPECT_EQ(hostTestAllocCount(), 0u);
        const Decoded d = decodeAll(s, optionsWith(JBIG_DEFAULT_MAX_PIXELS));
        EXPECT_EQ(d.pushResult, JBIG_ERR_TOO_LARGE);
        EXPECT_LT(d.peakBytes, 64u << 10);
        EXPECT_TRUE(d.rows.empty());
        EXPECT_EQ(d.pushed.width, h.xd);  // the size asked for stays known
        if (h.yd != 0xFFFFFFFFu) {
            EXPECT_EQ(d.sizeResult, JBIG_ERR_TOO_LARGE);
            EXPECT_EQ(d.decodeResult, JBIG_ERR_TOO_LARGE);
        } else {
            EXPECT_EQ(d.sizeResult, JBIG_ERR_TRUNCATED);  // no NEWLEN states the height
        }
    }
}

// An open height (VLENGTH, YD 0xFFFFFFFF, NEWLEN at the end) as the
// streaming encoder writes it: 40 x 25 in stripes of 4 rows. The limit
// counts the rows as they arrive; the rows of whole stripes before the one
// that passes it are delivered.
TEST(ApiPixelLimit, OpenHeightIsHeldToTheLimitAsRowsArrive) {
    const TestImage im = noiseImage(40, 25, 1, 9);
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.stripe_rows = 4;
    std::vector<uint8_t> stream;
    auto collect = [](void* user, const void* bytes, size_t size) {
        auto* out = static_cast<std::vector<uint8_t>*>(user);
        out->insert(out->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        return 0;
    };
    jbig_encoder* enc = nullptr;
    ASSERT_EQ(jbig_encoder_create(&enc, 40, JBIG_HEIGHT_UNKNOWN, 1, &params, collect, &stream), JBIG_OK);
    ASSERT_EQ(jbig_encoder_push_rows(enc, im.pixels.data(), im.stride, 25), JBIG_OK);
    ASSERT_EQ(jbig_encoder_finish(enc), JBIG_OK);
    jbig_encoder_destroy(enc);
    ASSERT_EQ(stream[8], 0xFF);  // the header leaves the height open

    struct Case {
        const char* name;
        uint64_t limit;
        int push;
        size_t rows;
    };
    const Case cases[] = {
        {"no limit", 0, JBIG_DONE, 25},
        {"at the limit", 40 * 25, JBIG_DONE, 25},
        {"one row over", 40 * 24, JBIG_ERR_TOO_LARGE, 24},
        {"a stripe and a row", 40 * 5, JBIG_ERR_TOO_LARGE, 5},
        {"one stripe exactly", 40 * 4, JBIG_ERR_TOO_LARGE, 4},
        {"less than a stripe", 40 * 4 - 1, JBIG_ERR_TOO_LARGE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decodeAll(stream, optionsWith(c.limit));
        EXPECT_EQ(d.pushResult, c.push);
        EXPECT_EQ(d.rows.size(), c.rows);
        for (size_t i = 0; i < d.rows.size(); ++i) EXPECT_EQ(d.rows[i], i);
        // The one-call decode knows the height from the NEWLEN.
        const int whole = c.limit == 0 || c.limit >= 40 * 25 ? JBIG_OK : JBIG_ERR_TOO_LARGE;
        EXPECT_EQ(d.sizeResult, whole);
        EXPECT_EQ(d.decodeResult, whole);
    }
}

// A header of an open height followed by stripe ends only: every SDNORM
// makes a stripe of rows out of no coded data. The limit stops it.
TEST(ApiPixelLimit, OpenHeightOfEmptyStripesStopsAtTheLimit) {
    std::vector<uint8_t> s = {0, 0, 1, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 8, 8, 0, 3, JBIG_OPT_VLENGTH};
    for (int i = 0; i < 200; ++i) s.insert(s.end(), {0xFF, 0x02});
    const Decoded d = decodeAll(s, optionsWith(256 * 8 * 3));
    EXPECT_EQ(d.pushResult, JBIG_ERR_TOO_LARGE);
    EXPECT_EQ(d.rows.size(), 24u);
    // Decoding stops there, though the rest of the push is stripe ends: the
    // decoder's work is the rows delivered and the stripe held, no more.
    const jbig_decode_options o = optionsWith(256 * 8 * 3);
    jbig_decoder* dec = nullptr;
    std::vector<uint32_t> rows;
    ASSERT_EQ(jbig_decoder_create(&dec, &o, countRow, &rows), JBIG_OK);
    EXPECT_EQ(jbig_decoder_push(dec, s.data(), s.size(), nullptr), JBIG_ERR_TOO_LARGE);
    EXPECT_LE(api::decoderWork(dec), uint64_t(256) * (24 + 2 * 8));
    jbig_decoder_destroy(dec);
    const Decoded unlimited = decodeAll(s, optionsWith(0));
    EXPECT_EQ(unlimited.pushResult, JBIG_OK);
    EXPECT_EQ(unlimited.rows.size(), 200u * 8);
    EXPECT_EQ(unlimited.finishResult, JBIG_ERR_TRUNCATED);  // no NEWLEN ever stated the height
}

// Pull mode is held to the same limit.
TEST(ApiPixelLimit, PullModeStopsAtTheLimit) {
    std::vector<uint8_t> s = {0, 0, 1, 0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 8, 8, 0, 3, JBIG_OPT_VLENGTH};
    for (int i = 0; i < 50; ++i) s.insert(s.end(), {0xFF, 0x02});
    const jbig_decode_options o = optionsWith(256 * 16);
    jbig_decoder* dec = nullptr;
    ASSERT_EQ(jbig_decoder_create(&dec, &o, nullptr, nullptr), JBIG_OK);
    EXPECT_EQ(jbig_decoder_push(dec, s.data(), s.size(), nullptr), JBIG_ERR_TOO_LARGE);
    std::vector<uint8_t> rows(32 * 64);
    uint32_t got = 0, first = 0;
    EXPECT_EQ(jbig_decoder_read_rows(dec, rows.data(), rows.size(), 0, 64, &got, &first), JBIG_OK);
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(jbig_decoder_finish(dec), JBIG_ERR_TOO_LARGE);
    jbig_decoder_destroy(dec);
}

}  // namespace
}  // namespace jbig::test
