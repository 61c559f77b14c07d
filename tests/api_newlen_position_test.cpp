// One answer for a NEWLEN wherever it stands: jbig_decode, jbig_decode_size,
// jbig_probe of the whole stream and the streaming decoder (the whole stream in one push, and byte by byte)
// give the same result, the same height and the same rows. A NEWLEN may
// lower the height to rows not yet delivered (the latest stripe is held
// back until the next segment): it is taken after the stripe that holds the
// new last row, or earlier, or after the stripe past it. Later it would cut
// rows already delivered: it is not taken, the height stays the header's,
// and the stream is corrupt there, after the rows before it (jbig_decode
// delivers them too, and jbig_decode_size says CORRUPT with that size).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "jbig.h"
#include "support/stream_writer.h"

namespace jbig::test {
namespace {

struct Outcome {
    int result = JBIG_OK;
    uint32_t height = 0;
    std::vector<uint8_t> rows;  // the rows delivered, packed
    uint32_t layer = 0, width = 0;
};

// threads 2: planes decoded side by side. maxHeight: the options' max_height.
Outcome oneCall(const std::vector<uint8_t>& stream, uint32_t threads = 1, uint32_t maxHeight = 0) {
    Outcome o;
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    options.threads = threads;
    options.max_height = maxHeight;
    jbig_image sized{};
    const int r = jbig_decode_size(stream.data(), stream.size(), &options, &sized);
    if ((r != JBIG_OK && r != JBIG_ERR_CORRUPT) || sized.height == JBIG_HEIGHT_UNKNOWN) {
        o.result = r;
        o.height = JBIG_HEIGHT_UNKNOWN;
        return o;
    }
    uint32_t delivered = 0;
    options.rows_delivered = &delivered;
    std::vector<uint8_t> out(sized.row_bytes * sized.height);
    jbig_image image{};
    o.result = jbig_decode(stream.data(), stream.size(), &options, out.data(), out.size(), 0, &image);
    o.height = image.height;
    o.layer = image.layer;
    o.width = image.width;
    EXPECT_EQ(image.layer, sized.layer);
    EXPECT_EQ(image.width, sized.width);
    o.rows.assign(out.begin(), out.begin() + std::ptrdiff_t(size_t(delivered) * sized.row_bytes));
    return o;
}

Outcome streamed(const std::vector<uint8_t>& stream, size_t piece, uint32_t threads = 1, uint32_t maxHeight = 0) {
    Outcome o;
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    options.threads = threads;
    options.max_height = maxHeight;
    jbig_decoder* d = nullptr;
    EXPECT_EQ(jbig_decoder_create(&d, &options, appendRow, &o.rows), JBIG_OK);
    int r = JBIG_OK;
    for (size_t at = 0; at < stream.size() && r == JBIG_OK; at += piece)
        r = jbig_decoder_push(d, stream.data() + at, std::min(piece, stream.size() - at), nullptr);
    o.result = r < 0 ? r : jbig_decoder_finish(d);
    jbig_image image{};
    EXPECT_EQ(jbig_decoder_info(d, nullptr, &image), JBIG_OK);
    o.height = image.height;
    o.layer = image.layer;
    o.width = image.width;
    jbig_decoder_destroy(d);
    return o;
}

// 64 x 80 in stripes of 3 (27 stripes), VLENGTH, the header stating 80 rows;
// a NEWLEN of `height` put after `after` stripes. Before the stripe that
// holds the new last row the stripes are those of the lowered image (as an
// encoder writes them); from that stripe on, those of the whole image.
constexpr uint32_t kWidth = 64, kRows = 80, kStripeRows = 3, kStripes = 27;
constexpr size_t kRowBytes = kWidth / 8;

std::vector<uint8_t> streamWithNewLen(const PixelImage& img, uint32_t height, uint32_t after, uint32_t lastStripe) {
    StreamSpec spec;
    spec.L0 = kStripeRows;
    spec.OPTIONS = JBIG_OPT_VLENGTH | JBIG_OPT_TPBON;
    spec.headerYD = kRows;
    spec.inserts.push_back({after, newLenSegment(height)});
    if (after >= lastStripe) return writeStream(spec, img);
    PixelImage lowered = img;
    lowered.height = height;
    lowered.values.resize(size_t(kWidth) * height);
    return writeStream(spec, lowered);
}

TEST(ApiNewLenPosition, OneCallAndStreamingAgreeAtEveryPosition) {
    const PixelImage img = structuredImage(kWidth, kRows, 1, 19);
    const std::vector<uint8_t> all = deliveredRows(img);
    // Heights at a stripe boundary, inside a stripe, in the first stripe.
    for (uint32_t height : {30u, 10u, 2u, 79u}) {
        // The stripe that holds the new last row, counted from 1.
        const uint32_t lastStripe = (height - 1) / kStripeRows + 1;
        for (uint32_t after = 0; after <= kStripes; ++after) {
            SCOPED_TRACE("NEWLEN " + std::to_string(height) + " after stripe " + std::to_string(after));
            const std::vector<uint8_t> stream = streamWithNewLen(img, height, after, lastStripe);
            const Outcome one = oneCall(stream);
            const Outcome whole = streamed(stream, stream.size());
            const Outcome bytes = streamed(stream, 1);

            // A NEWLEN after the last stripe of the header's height follows
            // the image's end: the decode is complete before it.
            const bool afterTheEnd = after == kStripes;
            // Otherwise taken while it cuts no delivered row: the stripes
            // before the latest one are delivered, the latest held back.
            const bool taken = afterTheEnd || after == 0 || (after - 1) * kStripeRows <= height;
            const uint32_t rows = taken && !afterTheEnd ? height : kRows;
            jbig_image sized{};
            EXPECT_EQ(jbig_decode_size(stream.data(), stream.size(), nullptr, &sized),
                      taken ? JBIG_OK : JBIG_ERR_CORRUPT);
            EXPECT_EQ(sized.height, rows);
            // jbig_probe of the whole stream states the same height.
            jbig_info probed{};
            ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &probed), JBIG_OK);
            EXPECT_EQ(probed.height, rows);
            for (const Outcome* o : {&one, &whole, &bytes}) {
                EXPECT_EQ(o->result, taken ? JBIG_OK : JBIG_ERR_CORRUPT) << jbig_strerror(o->result);
                EXPECT_EQ(o->height, rows);
            }
            // Taken: the image of that height. Too late: the rows delivered
            // before the NEWLEN came, every stripe but the latest.
            const size_t delivered = taken ? rows : (after - 1) * kStripeRows;
            const std::vector<uint8_t> want(all.begin(), all.begin() + std::ptrdiff_t(delivered * kRowBytes));
            EXPECT_EQ(one.rows, want);
            EXPECT_EQ(whole.rows, want);
            EXPECT_EQ(bytes.rows, want);
        }
    }
}

// Planes, layers and loop orders: the rows a streaming decode has delivered
// when the NEWLEN comes are those of the layer's stripes complete in every
// plane, all but the latest; jbig_decode_size tells from the stripe ends
// before the NEWLEN whether it came too late, and every path agrees.
TEST(ApiNewLenPosition, PlanesLayersAndOrdersAgree) {
    struct Case {
        uint8_t planes, layers, order;
    };
    const Case cases[] = {{2, 0, 0}, {2, 0, 4}, {3, 0, 5}, {1, 2, 0}, {1, 2, 3}, {2, 1, 0}, {2, 1, 2}, {2, 1, 3}};
    constexpr uint32_t kH = 64, kL0 = 2;
    for (const Case& c : cases) {
        const PixelImage img = structuredImage(40, kH, c.planes, 7);
        StreamSpec spec;
        spec.D = c.layers;
        spec.L0 = kL0;
        spec.ORDER = c.order;
        spec.OPTIONS = JBIG_OPT_VLENGTH;
        const size_t entities = size_t(stripeCount(kH, c.layers, kL0)) * (c.layers + 1u) * c.planes;
        for (uint32_t height : {20u, 37u}) {
            size_t late = 0;
            for (size_t after = 0; after < entities; ++after) {
                SCOPED_TRACE("planes " + std::to_string(c.planes) + " layers " + std::to_string(c.layers) +
                             " order " + std::to_string(c.order) + " NEWLEN " + std::to_string(height) +
                             " after entity " + std::to_string(after));
                spec.inserts = {{uint32_t(after), newLenSegment(height)}};
                const std::vector<uint8_t> stream = writeStream(spec, img);
                const Outcome one = oneCall(stream);
                const Outcome whole = streamed(stream, stream.size());
                const Outcome bytes = streamed(stream, 1);
                // With threads too: the planes' place against the NEWLEN is
                // judged as one decoder judges it.
                const Outcome oneThreaded = oneCall(stream, 4);
                const Outcome threaded = streamed(stream, 7, 4);
                EXPECT_TRUE(one.result == JBIG_OK || one.result == JBIG_ERR_CORRUPT) << jbig_strerror(one.result);
                // (The stripes are the whole image's: the rows may differ
                // from a lowered image's, never between the paths.)
                for (const Outcome* o : {&whole, &bytes, &oneThreaded, &threaded}) {
                    EXPECT_EQ(o->result, one.result) << jbig_strerror(o->result);
                    EXPECT_EQ(o->height, one.height);
                    EXPECT_EQ(o->rows, one.rows);
                }
                // Too late: not taken. (Stripes after a NEWLEN taken early can
                // still be corrupt: they were written for the whole height.)
                jbig_image sized{};
                const int size = jbig_decode_size(stream.data(), stream.size(), nullptr, &sized);
                EXPECT_EQ(sized.height, size == JBIG_OK ? height : kH) << jbig_strerror(size);
                EXPECT_EQ(one.height, sized.height);
                jbig_info probed{};
                ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &probed), JBIG_OK);
                EXPECT_EQ(probed.height, sized.height);
                if (size == JBIG_ERR_CORRUPT) {
                    EXPECT_EQ(one.result, JBIG_ERR_CORRUPT);
                    ++late;
                }
            }
            EXPECT_GT(late, 0u);  // the positions reach past the rule
        }
    }
}

// max_height picks the layer from the header's height on every path: a
// streaming decode picks it before any NEWLEN can come, so a NEWLEN that
// lowers the height below the bound does not raise the layer (nor the size
// jbig_decode_size gives). 64 x 80 with one differential layer (32 x 40 at
// layer 0), a NEWLEN of 40 before the first stripe.
TEST(ApiNewLenPosition, MaxHeightPicksTheLayerFromTheHeadersHeight) {
    const PixelImage img = structuredImage(kWidth, 40, 1, 29);
    StreamSpec spec;
    spec.D = 1;
    spec.L0 = 4;
    spec.OPTIONS = JBIG_OPT_VLENGTH | JBIG_OPT_TPBON;
    spec.headerYD = kRows;
    spec.inserts.push_back({0, newLenSegment(40)});
    const std::vector<uint8_t> stream = writeStream(spec, img);
    // The bound above the header's height, between it and the NEWLEN's (the
    // case that moves), below both.
    for (uint32_t maxHeight : {100u, 60u, 30u}) {
        SCOPED_TRACE("max_height " + std::to_string(maxHeight));
        const uint32_t layer = maxHeight >= kRows ? 1 : 0;
        jbig_decode_options options;
        jbig_decode_defaults(&options);
        options.max_height = maxHeight;
        jbig_image sized{};
        ASSERT_EQ(jbig_decode_size(stream.data(), stream.size(), &options, &sized), JBIG_OK);
        EXPECT_EQ(sized.layer, layer);
        EXPECT_EQ(sized.width, kWidth >> (1 - layer));
        EXPECT_EQ(sized.height, 40u >> (1 - layer));
        const Outcome one = oneCall(stream, 1, maxHeight);
        EXPECT_EQ(one.result, JBIG_OK) << jbig_strerror(one.result);
        EXPECT_EQ(one.layer, layer);
        EXPECT_EQ(one.height, sized.height);
        EXPECT_EQ(one.rows.size(), size_t(sized.row_bytes) * sized.height);
        for (const Outcome& o : {streamed(stream, stream.size(), 1, maxHeight), streamed(stream, 1, 1, maxHeight),
                                 oneCall(stream, 3, maxHeight)}) {
            EXPECT_EQ(o.result, one.result) << jbig_strerror(o.result);
            EXPECT_EQ(o.layer, layer);
            EXPECT_EQ(o.width, one.width);
            EXPECT_EQ(o.height, one.height);
            EXPECT_EQ(o.rows, one.rows);
        }
    }
}

// An open height has no height to hold the rows of a NEWLEN that comes too
// late: every path says CORRUPT and leaves the height open; the streaming
// decoder has delivered the rows before it, the one-call decode none.
TEST(ApiNewLenPosition, TooLateForAnOpenHeight) {
    const PixelImage img = structuredImage(kWidth, kRows, 1, 23);
    StreamSpec spec;
    spec.L0 = kStripeRows;
    spec.OPTIONS = JBIG_OPT_VLENGTH;
    spec.headerYD = JBIG_HEIGHT_UNKNOWN;
    spec.inserts.push_back({20, newLenSegment(30)});
    const std::vector<uint8_t> stream = writeStream(spec, img);
    jbig_image sized{};
    EXPECT_EQ(jbig_decode_size(stream.data(), stream.size(), nullptr, &sized), JBIG_ERR_CORRUPT);
    const Outcome whole = streamed(stream, stream.size());
    EXPECT_EQ(whole.result, JBIG_ERR_CORRUPT);
    EXPECT_EQ(whole.height, JBIG_HEIGHT_UNKNOWN);
    const std::vector<uint8_t> all = deliveredRows(img);
    EXPECT_EQ(whole.rows, std::vector<uint8_t>(all.begin(), all.begin() + 19 * kStripeRows * kRowBytes));
    std::vector<uint8_t> out(kRowBytes * kRows);
    EXPECT_EQ(jbig_decode(stream.data(), stream.size(), nullptr, out.data(), out.size(), 0, nullptr),
              JBIG_ERR_CORRUPT);
}

}  // namespace
}  // namespace jbig::test
