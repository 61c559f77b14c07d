// The C library's streaming encoder: rows pushed in chunks, the height
// announced only at the end (VLENGTH, NEWLEN), stripes leaving as they are
// coded; its order and size errors, a refusing write function, and every
// allocation failing in turn.
#include <gtest/gtest.h>

#include <string>

#include "api_test_support.h"
#include "host/host_test_controls.h"
#include "jbig_host_kernel.h"

namespace jbig::test {
namespace {

// The write function's user pointer names one of these, so it has to outlive the encoder that
// writes to it. Each entry of writes is a running total, not the size of one write: pieces of 20
// and 30 bytes give 20, 50. The -1 default turns refusal off, because collect tests for a negative
// value first.
struct Collected {
    std::vector<uint8_t> bytes;
    std::vector<size_t> writes;  // stream length after every write
    int refuseAfter = -1;        // refuse the write with this index
};

// Returns 0 to accept and nonzero to refuse. A refused piece is dropped before either vector
// changes, so bytes holds accepted data only.
int collect(void* user, const void* bytes, size_t size) {
    auto* c = static_cast<Collected*>(user);
    // The count of accepted writes is also the index of the current one: with refuseAfter 1 the
    // first call sees 0 and is stored, the second sees 1 and is refused.
    if (c->refuseAfter >= 0 && int(c->writes.size()) == c->refuseAfter) return 1;
    c->bytes.insert(c->bytes.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    c->writes.push_back(c->bytes.size());
    return 0;
}

// Pushes im `chunk` rows at a time; the stream, or empty with *result set.
std::vector<uint8_t> streamEncode(const TestImage& im, uint32_t height, uint32_t chunk,
                                  const jbig_encode_params* params, int* result, Collected* seen = nullptr) {
    // Stands in when the caller passes no sink; declared at function level so that it lives past
    // jbig_encoder_destroy.
    Collected local;
    Collected* c = seen != nullptr ? seen : &local;
    jbig_encoder* e = nullptr;
    int r = jbig_encoder_create(&e, im.width, height, im.bitsPerPixel, params, collect, c);
    // The first error ends the pushing and stays in r. chunk must not be 0, or y would never
    // advance.
    for (uint32_t y = 0; r == JBIG_OK && y < im.height; y += chunk) {
        // The last push takes what is left: 101 rows in chunks of 17 are five full pushes and one
        // of 16.
        const uint32_t n = im.height - y < chunk ? im.height - y : chunk;
        r = jbig_encoder_push_rows(e, im.pixels.data() + size_t(y) * im.stride, im.stride, n);
    }
    // Finishing only after clean pushes keeps the earlier error code from being replaced. The
    // destroy below runs on every path, also after a failed create, where e is still null.
    if (r == JBIG_OK) r = jbig_encoder_finish(e);
    jbig_encoder_destroy(e);
    *result = r;
    // A failed run returns nothing, but the bytes accepted up to then stay in *seen for the caller
    // to inspect.
    return r == JBIG_OK ? c->bytes : std::vector<uint8_t>{};
}

TEST(ApiStreamEncoder, FaxPageWithTheHeightGivenAtTheEndDecodesExactlyThroughTheModule) {
    TestImage page;
    ASSERT_TRUE(loadPnm(std::string(JBIG_SAMPLES_DIR) + "/page-letter-fax-1728x2156.pbm", &page));
    ASSERT_EQ(page.width, 1728u);
    int r = 0;
    Collected seen;
    // Pushes of 17 rows do not divide the page: 2156 is 126 full pushes and one of 14.
    const std::vector<uint8_t> stream = streamEncode(page, JBIG_HEIGHT_UNKNOWN, 17, nullptr, &r, &seen);
    ASSERT_EQ(r, JBIG_OK) << jbig_strerror(r);

    // Header with an open height and VLENGTH; the NEWLEN is the last segment.
    jbig_info info;
    // Only the first 20 bytes are probed, so the NEWLEN at the end is out of sight and the height
    // must read as unknown. The probe of the whole stream further down finds the real height.
    ASSERT_EQ(jbig_probe(stream.data(), 20, &info), JBIG_OK);
    EXPECT_EQ(info.height, JBIG_HEIGHT_UNKNOWN);
    EXPECT_NE(info.options & JBIG_OPT_VLENGTH, 0u);
    ASSERT_GE(stream.size(), 6u);
    const uint8_t* tail = stream.data() + stream.size() - 6;
    EXPECT_EQ(tail[0], 0xFF);
    EXPECT_EQ(tail[1], 0x05);
    // The row count is stored high byte first: 2156 is 00 00 08 6C, and 8 x 256 + 108 gives it
    // back.
    EXPECT_EQ((uint32_t(tail[2]) << 24) | (uint32_t(tail[3]) << 16) | (uint32_t(tail[4]) << 8) | tail[5], 2156u);
    ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
    EXPECT_EQ(info.height, 2156u);
    // Stripes left while rows were still coming: many writes before the end.
    EXPECT_GT(seen.writes.size(), 20u);

    int32_t module = 0;
    const std::vector<uint8_t> rows = moduleDecode(stream, 1728, 2156, 1, &module);
    EXPECT_EQ(module, fltSuccess);
    EXPECT_EQ(rows, page.pixels);
    const TestImage back = apiDecode(stream, nullptr, &r);
    ASSERT_EQ(r, JBIG_OK);
    EXPECT_TRUE(samePixels(page, back));
}

TEST(ApiStreamEncoder, KnownHeightGivesTheOneCallStreamForEveryChunkSize) {
    const TestImage im = textLikePage(300, 101, 3);
    int r = 0;
    const std::vector<uint8_t> whole = apiEncode(im, nullptr, &r);
    ASSERT_EQ(r, JBIG_OK);
    // 1 and 101 are the extremes, a push per row and a single push; 2, 3, 17 and 100 each leave a
    // shorter last push. The streams must match byte for byte, so push boundaries may not show in
    // the output.
    for (uint32_t chunk : {1u, 2u, 3u, 17u, 100u, 101u}) {
        EXPECT_EQ(streamEncode(im, im.height, chunk, nullptr, &r), whole) << "chunk " << chunk;
        EXPECT_EQ(r, JBIG_OK);
    }
}

// The cases below fill this by position, so reordering the members silently changes what they
// mean. PartialLastStripe reads as 64 x 50 pixels, 1 plane, 16-row stripes, 1 layer and pushes of
// 7 rows.
struct OpenHeightCase {
    const char* name;
    uint32_t width, height, planes, stripeRows, layers, chunk;
    int32_t planeCoding;
    bool tuned;
};

class ApiStreamOpenHeight : public ::testing::TestWithParam<OpenHeightCase> {};

// Open heights: partial last stripes, one-row stripes, planes, layers (held
// until the end), the tuned encoder (held too).
TEST_P(ApiStreamOpenHeight, DecodesExactly) {
    const OpenHeightCase& c = GetParam();
    const TestImage im = c.planes == 1 ? textLikePage(c.width, c.height, 5) : noiseImage(c.width, c.height, c.planes, 4);
    jbig_encode_params params;
    // The defaults have to come before the assignments below, which they would otherwise
    // overwrite.
    if (c.tuned) jbig_encode_tuned_defaults(&params);
    else jbig_encode_defaults(&params);
    params.stripe_rows = c.stripeRows;
    params.layers = c.layers;
    params.plane_coding = c.planeCoding;
    int r = 0;
    const std::vector<uint8_t> stream = streamEncode(im, JBIG_HEIGHT_UNKNOWN, c.chunk, &params, &r);
    ASSERT_EQ(r, JBIG_OK) << jbig_strerror(r);
    const TestImage back = apiDecode(stream, nullptr, &r);
    ASSERT_EQ(r, JBIG_OK) << jbig_strerror(r);
    EXPECT_TRUE(samePixels(im, back));
    // One plane only, because the module's rows are P x ceil(w / 8) bytes: GrayPlanes would get 4
    // x 4 = 16 bytes a row where packed pixels need 15. This comparison also covers padding bits,
    // which samePixels skips.
    if (c.planes == 1) {
        int32_t module = 0;
        EXPECT_EQ(moduleDecode(stream, c.width, c.height, 1, &module), im.pixels);
        EXPECT_EQ(module, fltSuccess);
    }
}

// With 16-row stripes, 50 rows leave a last stripe of 2 and 48 rows end exactly on a boundary.
// GrowingSingleStripe sets a stripe size its 700 rows never reach, so they all share one stripe.
// The names become test names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApiStreamOpenHeight,
    ::testing::Values(OpenHeightCase{"PartialLastStripe", 64, 50, 1, 16, 1, 7, JBIG_PLANES_PLAIN, false},
                      OpenHeightCase{"FullLastStripe", 64, 48, 1, 16, 1, 5, JBIG_PLANES_PLAIN, false},
                      OpenHeightCase{"OneRowStripes", 20, 9, 1, 1, 1, 4, JBIG_PLANES_PLAIN, false},
                      OpenHeightCase{"OneRowImage", 20, 1, 1, 0, 1, 1, JBIG_PLANES_PLAIN, false},
                      OpenHeightCase{"GrowingSingleStripe", 16, 700, 1, 0xFFFFFFFFu, 1, 33, JBIG_PLANES_PLAIN, false},
                      OpenHeightCase{"GrayPlanes", 30, 41, 4, 8, 1, 6, JBIG_PLANES_GRAY, false},
                      OpenHeightCase{"Layers", 200, 130, 1, 0, 3, 17, JBIG_PLANES_PLAIN, false},
                      OpenHeightCase{"Tuned", 120, 90, 1, 0, 1, 17, JBIG_PLANES_AUTO, true}),
    [](const ::testing::TestParamInfo<OpenHeightCase>& info) { return std::string(info.param.name); });

TEST(ApiStreamEncoder, RowCountsAndOrderAreChecked) {
    const TestImage im = textLikePage(40, 10, 1);
    Collected c;
    jbig_encoder* e = nullptr;
    ASSERT_EQ(jbig_encoder_create(&e, 40, 10, 1, nullptr, collect, &c), JBIG_OK);
    // A row of 40 pixels is 5 bytes. Stride 0 is accepted, while the 3 tried below is too short.
    EXPECT_EQ(jbig_encoder_push_rows(e, im.pixels.data(), 0, 9), JBIG_OK);
    EXPECT_EQ(jbig_encoder_push_rows(e, nullptr, 0, 0), JBIG_OK);  // nothing to push
    EXPECT_EQ(jbig_encoder_push_rows(e, im.pixels.data(), 3, 1), JBIG_ERR_INVALID_ARGUMENT);  // stride < row
    // Nine rows are already in, so two more would make 11 of the announced 10.
    EXPECT_EQ(jbig_encoder_push_rows(e, im.pixels.data(), 0, 2), JBIG_ERR_STATE);  // an 11th row
    EXPECT_EQ(jbig_encoder_finish(e), JBIG_ERR_STATE);  // failed before
    jbig_encoder_destroy(e);

    // e is reused from here on, so each encoder is destroyed before the next create overwrites the
    // pointer.
    ASSERT_EQ(jbig_encoder_create(&e, 40, 10, 1, nullptr, collect, &c), JBIG_OK);
    EXPECT_EQ(jbig_encoder_push_rows(e, im.pixels.data(), 0, 9), JBIG_OK);
    EXPECT_EQ(jbig_encoder_finish(e), JBIG_ERR_STATE);  // a row short
    jbig_encoder_destroy(e);

    ASSERT_EQ(jbig_encoder_create(&e, 40, JBIG_HEIGHT_UNKNOWN, 1, nullptr, collect, &c), JBIG_OK);
    EXPECT_EQ(jbig_encoder_finish(e), JBIG_ERR_STATE);  // no row at all
    EXPECT_EQ(jbig_encoder_finish(e), JBIG_ERR_STATE);
    jbig_encoder_destroy(e);

    ASSERT_EQ(jbig_encoder_create(&e, 40, 10, 1, nullptr, collect, &c), JBIG_OK);
    EXPECT_EQ(jbig_encoder_push_rows(e, im.pixels.data(), 0, 10), JBIG_OK);
    EXPECT_EQ(jbig_encoder_finish(e), JBIG_OK);
    // A successful finish closes the encoder: a second finish and a further push both report a
    // state error, leaving only the destroy.
    EXPECT_EQ(jbig_encoder_finish(e), JBIG_ERR_STATE);
    EXPECT_EQ(jbig_encoder_push_rows(e, im.pixels.data(), 0, 1), JBIG_ERR_STATE);
    jbig_encoder_destroy(e);
    jbig_encoder_destroy(nullptr);

    EXPECT_EQ(jbig_encoder_create(nullptr, 40, 10, 1, nullptr, collect, &c), JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(jbig_encoder_create(&e, 40, 10, 1, nullptr, nullptr, &c), JBIG_ERR_INVALID_ARGUMENT);
    // e still held the address of the encoder destroyed above, so this shows that a failed create
    // sets the pointer to null.
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(jbig_encoder_create(&e, 0, 10, 1, nullptr, collect, &c), JBIG_ERR_INVALID_ARGUMENT);
    // A height of 0 is an error and not another way to say JBIG_HEIGHT_UNKNOWN.
    EXPECT_EQ(jbig_encoder_create(&e, 40, 0, 1, nullptr, collect, &c), JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(jbig_encoder_create(&e, 40, 10, 33, nullptr, collect, &c), JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(jbig_encoder_push_rows(nullptr, im.pixels.data(), 0, 1), JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(jbig_encoder_finish(nullptr), JBIG_ERR_INVALID_ARGUMENT);
}

TEST(ApiStreamEncoder, AWriteFunctionThatRefusesStopsTheEncoding) {
    const TestImage im = textLikePage(500, 200, 2);
    int r = 0;
    const std::vector<uint8_t> whole = apiEncode(im, nullptr, &r);
    ASSERT_EQ(r, JBIG_OK);
    // Refusing index 3 needs a stream of at least four writes; with a smaller image the encoding
    // could end before the refusal and return JBIG_OK.
    for (int refuse : {0, 1, 3}) {
        Collected c;
        c.refuseAfter = refuse;
        EXPECT_TRUE(streamEncode(im, im.height, 7, nullptr, &r, &c).empty());
        EXPECT_EQ(r, JBIG_ERR_CALLBACK) << "refusing write " << refuse;
        // Nothing is written after the refusal, and what was is the stream's start.
        EXPECT_EQ(c.writes.size(), size_t(refuse));
        // For index 0 nothing was accepted and the empty range compares equal.
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), whole.begin()));
    }
}

// Every allocation of an encoding and a decoding fails in turn: each gives
// JBIG_ERR_NO_MEMORY and leaves nothing allocated.
TEST(ApiStreamEncoder, EveryAllocationFailureIsReportedAndLeaksNothing) {
    const TestImage im = noiseImage(70, 40, 3, 11);
    for (uint32_t layers : {1u, 2u}) {
        jbig_encode_params params;
        jbig_encode_defaults(&params);
        params.layers = layers;
        int r = 0;
        // The reference stream is made before any failure is set, and decoding uses it in every
        // round, since got is empty when encoding failed.
        const std::vector<uint8_t> stream = apiEncode(im, &params, &r);
        ASSERT_EQ(r, JBIG_OK);
        bool reachedTheEnd = false;
        // n rises until it lies beyond the last allocation of both directions. If encoding made 12
        // and decoding 9, the loop would end at n = 13. Needing 200 or more fails the check after
        // the loop.
        for (uint32_t n = 1; n < 200 && !reachedTheEnd; ++n) {
            hostTestReset();
            hostTestFailAllocation(n);
            const std::vector<uint8_t> got = apiEncode(im, &params, &r);
            const bool encoded = r == JBIG_OK;
            EXPECT_TRUE(encoded || r == JBIG_ERR_NO_MEMORY) << "allocation " << n << ": " << jbig_strerror(r);
            if (encoded) {
                // A run that reports success must give the full reference stream, so a failed
                // allocation cannot pass unnoticed as different output.
                EXPECT_EQ(got, stream);
            }
            // Set again so that decoding meets its own failing allocation, whatever encoding used
            // up.
            hostTestFailAllocation(n);
            const TestImage back = apiDecode(stream, nullptr, &r);
            EXPECT_TRUE(r == JBIG_OK || r == JBIG_ERR_NO_MEMORY) << "allocation " << n << ": " << jbig_strerror(r);
            if (r == JBIG_OK) {
                EXPECT_TRUE(samePixels(im, back));
            }
            reachedTheEnd = encoded && r == JBIG_OK;
            hostTestFailAllocation(0);
            // Checked in every round, so a leak is reported with the allocation that caused it.
            // got and back are still alive here and do not count.
            EXPECT_EQ(hostTestLiveBlocks(), 0u) << "allocation " << n;
        }
        EXPECT_TRUE(reachedTheEnd);
    }
    // Clears the shared test controls so that later tests in the same process start without a
    // pending failure.
    hostTestReset();
}

}  // namespace
}  // namespace jbig::test
