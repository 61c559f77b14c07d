// One answer for a NEWLEN wherever it stands: jbig_decode, jbig_decode_size
// and the streaming decoder (the whole stream in one push, and byte by byte)
// give the same result, the same height and the same rows. A NEWLEN may
// lower the height to rows not yet delivered (the latest stripe is held
// back until the next segment): it is taken after the stripe that holds the
// new last row, or earlier, or after the stripe past it; later it cuts rows
// already delivered and the stream is corrupt. jbig_decode refuses such a
// stream as soon as a row past the stated height is final, without
// delivering it.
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
};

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

Outcome oneCall(const std::vector<uint8_t>& stream) {
    Outcome o;
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    uint32_t delivered = 0;
    options.rows_delivered = &delivered;
    std::vector<uint8_t> out(kRowBytes * kRows);
    jbig_image image{};
    o.result = jbig_decode(stream.data(), stream.size(), &options, out.data(), out.size(), 0, &image);
    o.height = image.height;
    o.rows.assign(out.begin(), out.begin() + std::ptrdiff_t(size_t(delivered) * kRowBytes));
    return o;
}

Outcome streamed(const std::vector<uint8_t>& stream, size_t piece) {
    Outcome o;
    jbig_decoder* d = nullptr;
    EXPECT_EQ(jbig_decoder_create(&d, nullptr, appendRow, &o.rows), JBIG_OK);
    int r = JBIG_OK;
    for (size_t at = 0; at < stream.size() && r == JBIG_OK; at += piece)
        r = jbig_decoder_push(d, stream.data() + at, std::min(piece, stream.size() - at), nullptr);
    o.result = r < 0 ? r : jbig_decoder_finish(d);
    jbig_image image{};
    EXPECT_EQ(jbig_decoder_info(d, nullptr, &image), JBIG_OK);
    o.height = image.height;
    jbig_decoder_destroy(d);
    return o;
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
            const uint32_t rows = afterTheEnd ? kRows : height;
            EXPECT_EQ(one.result, taken ? JBIG_OK : JBIG_ERR_CORRUPT) << jbig_strerror(one.result);
            EXPECT_EQ(whole.result, one.result) << jbig_strerror(whole.result);
            EXPECT_EQ(bytes.result, one.result) << jbig_strerror(bytes.result);
            EXPECT_EQ(one.height, rows);
            EXPECT_EQ(whole.height, rows);
            EXPECT_EQ(bytes.height, rows);
            jbig_image sized{};
            EXPECT_EQ(jbig_decode_size(stream.data(), stream.size(), nullptr, &sized), JBIG_OK);
            EXPECT_EQ(sized.height, rows);
            if (taken) {
                const std::vector<uint8_t> want(all.begin(), all.begin() + std::ptrdiff_t(size_t(rows) * kRowBytes));
                EXPECT_EQ(one.rows, want);
                EXPECT_EQ(whole.rows, want);
                EXPECT_EQ(bytes.rows, want);
            } else {
                // One call delivers nothing past the stated height; the
                // streaming decoder, which meets the NEWLEN only when it
                // arrives, may have delivered more. Every row is the image's.
                EXPECT_LE(one.rows.size(), size_t(height) * kRowBytes);
                for (const Outcome* o : {&one, &whole, &bytes})
                    EXPECT_TRUE(std::equal(o->rows.begin(), o->rows.end(), all.begin()));
            }
        }
    }
}

}  // namespace
}  // namespace jbig::test
