// The C library's stream information and one-call decode options: probe
// fields and comments, plane coding, layer choice, the caller buffer's size
// and stride checks, the tuned encoder behind the library, result strings.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api_test_support.h"

namespace jbig::test {
namespace {

TEST(ApiProbe, ReportsTheHeaderAndTheCommentsBehindIt) {
    const TestImage im = noiseImage(30, 20, 3, 2);
    // Entries are 4 bytes apart: three colour values and a byte that is 0 here. Entry 1 thus
    // starts at byte 4 with 40, the value checked below as palette[1][0].
    const uint8_t palette[4 * 3] = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.palette = palette;
    params.palette_count = 3;
    params.stripe_rows = 6;
    params.max_tx = 20;
    params.template_lines = JBIG_TEMPLATE_TWO_LINE;
    const std::vector<uint8_t> stream = apiEncode(im, &params);
    ASSERT_FALSE(stream.empty());

    jbig_info info;
    ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
    EXPECT_EQ(info.width, 30u);
    EXPECT_EQ(info.height, 20u);
    EXPECT_EQ(info.header_height, 20u);
    EXPECT_EQ(info.planes, 3u);
    EXPECT_EQ(info.layers, 1u);
    EXPECT_EQ(info.stripe_rows, 6u);
    // 20 rows in stripes of 6 make 6 + 6 + 6 + 2, and the short last stripe counts as one.
    EXPECT_EQ(info.stripes, 4u);
    EXPECT_EQ(info.max_tx, 20u);
    // LRLTWO comes from the two-line template chosen above; the other bits are there without the
    // test setting them.
    EXPECT_EQ(info.options, uint32_t(JBIG_OPT_LRLTWO | JBIG_OPT_TPBON | JBIG_OPT_TPDON | JBIG_OPT_DPON));
    EXPECT_EQ(info.plane_coding, JBIG_PLANES_PLAIN);
    EXPECT_EQ(info.plane_source, JBIG_PLANE_SOURCE_META);
    EXPECT_EQ(info.palette_count, 8u);  // 2^P entries, the missing ones black
    EXPECT_EQ(info.palette[1][0], 40);
    EXPECT_EQ(info.palette[2][2], 90);
    EXPECT_EQ(info.palette[5][0], 0);
    EXPECT_EQ(info.comments_complete, 1u);

    // The first bytes only: the header is enough, the comments are not yet known.
    ASSERT_EQ(jbig_probe(stream.data(), 25, &info), JBIG_OK);
    // 25 bytes are the 20-byte header and 5 more, too few for the comments. The palette count of 0
    // also shows that info was written anew, as the probe before had left 8 there.
    EXPECT_EQ(info.planes, 3u);
    EXPECT_EQ(info.comments_complete, 0u);
    EXPECT_EQ(info.palette_count, 0u);
    // One byte short of the header asks for more input, while a null pointer is an error of the
    // caller.
    EXPECT_EQ(jbig_probe(stream.data(), 19, &info), JBIG_ERR_NEED_MORE);
    EXPECT_EQ(jbig_probe(nullptr, 20, &info), JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(jbig_probe(stream.data(), 20, nullptr), JBIG_ERR_INVALID_ARGUMENT);
    std::vector<uint8_t> bad = stream;
    // Byte 3 of the header is a fill byte that has to be 0; the rest of the stream stays valid, so
    // this byte alone causes the refusal.
    bad[3] = 7;
    EXPECT_EQ(jbig_probe(bad.data(), bad.size(), &info), JBIG_ERR_NOT_JBIG);
}

TEST(ApiProbe, MaxvalAndSourceKindTravelInOurComment) {
    // 1000 needs 10 bits. The round with one plane shows that maxval is carried as given and not
    // checked against the number of planes.
    for (uint32_t planes : {1u, 10u}) {
        const TestImage im = noiseImage(9, 5, planes, 1);
        jbig_encode_params params;
        jbig_encode_defaults(&params);
        params.maxval = 1000;
        // Four bytes take the terminating zero along and fill source_kind completely.
        std::memcpy(params.source_kind, "pgm", 4);
        const std::vector<uint8_t> stream = apiEncode(im, &params);
        jbig_info info;
        ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
        EXPECT_EQ(info.maxval, 1000u);
        EXPECT_STREQ(info.source_kind, "pgm");
        EXPECT_TRUE(samePixels(im, apiDecode(stream)));
        // The tuned encoder's streams carry it too.
        if (planes == 1) {
            // This call overwrites the whole struct, so maxval and source_kind have to be set
            // again after it.
            jbig_encode_tuned_defaults(&params);
            params.maxval = 1;
            std::memcpy(params.source_kind, "pbm", 4);
            int r = 0;
            const std::vector<uint8_t> tuned = apiEncode(noiseImage(16, 16, 1, 2), &params, &r);
            ASSERT_EQ(r, JBIG_OK);
            ASSERT_EQ(jbig_probe(tuned.data(), tuned.size(), &info), JBIG_OK);
            EXPECT_EQ(info.maxval, 1u);
            EXPECT_STREQ(info.source_kind, "pbm");
        }
    }
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    // A kind the encoder does not know is refused rather than written into the comment.
    std::memcpy(params.source_kind, "png", 4);
    int r = 0;
    apiEncode(noiseImage(9, 5, 1, 1), &params, &r);
    EXPECT_EQ(r, JBIG_ERR_INVALID_ARGUMENT);
    // The unknown kind is cleared first, which leaves maxval as the value under test: 65536 no
    // longer fits in 16 bits.
    params.source_kind[0] = 0;
    params.maxval = 65536;
    apiEncode(noiseImage(9, 5, 1, 1), &params, &r);
    EXPECT_EQ(r, JBIG_ERR_INVALID_ARGUMENT);
}

// Which comment decides how 2 or more planes merge, and what a decode makes of it.
TEST(ApiProbe, PlaneCodingComesFromTheCommentsOrTheRule) {
    struct Case {
        uint32_t planes;
        int32_t coding;
        uint32_t meta;
        int32_t source;
        int32_t seen;  // what the probe reports
    };
    // With the meta comment the coding is read from it. Without it, plain planes are recognised by
    // a palette at 3 planes, and otherwise a rule by plane count decides: Gray for 3 planes, plain
    // for 12. The last case is therefore misread, coded as Gray and seen as plain.
    for (const Case& c : {Case{3, JBIG_PLANES_PLAIN, 1, JBIG_PLANE_SOURCE_META, JBIG_PLANES_PLAIN},
                          Case{3, JBIG_PLANES_GRAY, 1, JBIG_PLANE_SOURCE_META, JBIG_PLANES_GRAY},
                          Case{3, JBIG_PLANES_PLAIN, 0, JBIG_PLANE_SOURCE_PALETTE, JBIG_PLANES_PLAIN},
                          Case{3, JBIG_PLANES_GRAY, 0, JBIG_PLANE_SOURCE_RULE, JBIG_PLANES_GRAY},
                          Case{12, JBIG_PLANES_GRAY, 1, JBIG_PLANE_SOURCE_META, JBIG_PLANES_GRAY},
                          Case{12, JBIG_PLANES_GRAY, 0, JBIG_PLANE_SOURCE_RULE, JBIG_PLANES_PLAIN}}) {
        const TestImage im = noiseImage(17, 11, c.planes, 5);
        jbig_encode_params params;
        jbig_encode_defaults(&params);
        params.plane_coding = c.coding;
        params.meta_comment = c.meta;
        const std::vector<uint8_t> stream = apiEncode(im, &params);
        jbig_info info;
        ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
        EXPECT_EQ(info.plane_source, c.source) << c.planes << " " << c.coding << " " << c.meta;
        EXPECT_EQ(info.plane_coding, c.seen) << c.planes << " " << c.coding << " " << c.meta;
        int r = 0;
        const TestImage automatic = apiDecode(stream, nullptr, &r);
        ASSERT_EQ(r, JBIG_OK);
        // This compares two truths: the pixels must match when the probe saw the real coding and
        // must differ when it did not. Only the 12-plane Gray stream without a meta comment has to
        // differ.
        EXPECT_EQ(samePixels(im, automatic), c.seen == c.coding);
        // Forcing the coding the stream was made with always gives the pixels back.
        jbig_decode_options options;
        jbig_decode_defaults(&options);
        options.plane_coding = c.coding;
        EXPECT_TRUE(samePixels(im, apiDecode(stream, &options, &r)));
    }
}

// The runs of stripes a decode with threads takes side by side, and whether
// threads gain, by the stream's stripe ends.
TEST(ApiProbe, StripeRunsAreTheRunsBetweenSdrstMarkers) {
    struct Case {
        const char* name;
        uint32_t width, height, planes, stripeRows, layers, parallel, stripeReset;
        size_t cutAfterResets;  // 0: whole; 100: cut before the first SDRST; else one byte after this many
        uint64_t runs;
        int inParallel;
    };
    // Runs are counted per stripe, not per plane: 24 rows in stripes of 4 give 6 runs for three
    // planes. With two layers, stripe_rows counts rows of the lowest one, so 32 rows there make 8
    // stripes in each layer. The result is 8, the larger count of the two layers and not their
    // sum, even when the top layer is cut short. SDNORM stripes join into one run, yet several
    // planes can still gain from threads.
    const Case cases[] = {
        {"SDNORM stripes", 64, 40, 1, 8, 1, 0, 0, 0, 1, 0},
        {"the parallel preset", 64, 40, 1, 8, 1, 1, 0, 0, 5, 1},
        {"SDRST stripes", 64, 40, 1, 8, 1, 0, 1, 0, 5, 1},
        {"planes in step", 16, 24, 3, 4, 1, 1, 0, 0, 6, 1},
        {"planes, SDNORM", 16, 24, 3, 4, 1, 0, 0, 0, 1, 1},
        {"progressive, SDRST in every layer", 64, 64, 1, 4, 2, 0, 1, 0, 8, 1},
        {"progressive, SDNORM", 64, 64, 1, 4, 2, 0, 0, 0, 1, 0},
        {"progressive, cut in the top layer's third run", 64, 64, 1, 4, 2, 0, 1, 10, 8, 1},
        {"cut in the fourth run", 64, 40, 1, 8, 1, 1, 0, 3, 4, 1},
        {"cut in the first run", 64, 40, 1, 8, 1, 1, 0, 100, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jbig_encode_params params;
        jbig_encode_defaults(&params);
        params.stripe_rows = c.stripeRows;
        params.layers = c.layers;
        params.parallel = c.parallel;
        params.stripe_reset = c.stripeReset;
        std::vector<uint8_t> stream = apiEncode(textLikePage(c.width, c.height, 3), &params);
        // Cases with several planes discard the first stream and encode noise with the wanted
        // plane count instead.
        if (c.planes > 1) stream = apiEncode(noiseImage(c.width, c.height, c.planes, 4), &params);
        ASSERT_FALSE(stream.empty());
        if (c.cutAfterResets == 100) {
            // The search starts behind the 20-byte header, whose fields could hold the same two
            // bytes as a marker.
            size_t at = 20;
            while (at + 1 < stream.size() && !(stream[at] == 0xFF && stream[at + 1] == 0x03)) ++at;
            // The marker itself is cut off too, so the stream ends inside its first run and no run
            // has been closed.
            stream.resize(at);
        } else if (c.cutAfterResets > 0) {
            size_t seen = 0, at = 20;
            // The loop still steps once after the last marker it counts. For a marker at byte 100,
            // at ends as 101 and the resize keeps 103 bytes: the marker and one byte of the next
            // run.
            for (; at + 1 < stream.size() && seen < c.cutAfterResets; ++at)
                if (stream[at] == 0xFF && stream[at + 1] == 0x03) ++seen;
            stream.resize(at + 2);
        }
        // 99 is no expected value in the table, so a call that leaves its results unwritten fails
        // the checks.
        uint64_t runs = 99;
        int inParallel = 99;
        ASSERT_EQ(jbig_stripe_runs(stream.data(), stream.size(), &runs, &inParallel), JBIG_OK);
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(inParallel, c.inParallel);
    }
    uint64_t runs = 0;
    // 20 zero bytes have the length of a header but not the content of one. With 19 of them the
    // answer is NEED_MORE, so the length is checked before the content.
    const uint8_t bytes[20] = {};
    EXPECT_EQ(jbig_stripe_runs(nullptr, 20, &runs, nullptr), JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(jbig_stripe_runs(bytes, 20, nullptr, nullptr), JBIG_ERR_INVALID_ARGUMENT);
    // The second result pointer may be null: these calls get as far as judging the bytes.
    EXPECT_EQ(jbig_stripe_runs(bytes, 19, &runs, nullptr), JBIG_ERR_NEED_MORE);
    EXPECT_EQ(jbig_stripe_runs(bytes, 20, &runs, nullptr), JBIG_ERR_NOT_JBIG);
    // Each layer of a progressive stream; the layer asked for must exist.
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.stripe_rows = 4;
    params.layers = 2;
    params.stripe_reset = 1;
    std::vector<uint8_t> stream = apiEncode(textLikePage(64, 64, 3), &params);
    // Cut after the top layer's second stripe.
    for (size_t at = 20, seen = 0; at + 1 < stream.size(); ++at)
        if (stream[at] == 0xFF && stream[at + 1] == 0x03 && ++seen == 10) {
            // Unlike the loop above, this one stops with at still on the marker, so the stream
            // ends right behind it.
            stream.resize(at + 2);
            break;
        }
    uint64_t low = 0, high = 0;
    ASSERT_EQ(jbig_layer_stripe_runs(stream.data(), stream.size(), 0, &low), JBIG_OK);
    ASSERT_EQ(jbig_layer_stripe_runs(stream.data(), stream.size(), 1, &high), JBIG_OK);
    // Of the 10 markers, 8 close the runs of layer 0 and 2 belong to layer 1. The last marker
    // already opens a third run there, though no byte of it follows.
    EXPECT_EQ(low, 8u);
    EXPECT_EQ(high, 3u);
    // Two layers are numbered 0 and 1, so 2 is the first number that does not exist.
    EXPECT_EQ(jbig_layer_stripe_runs(stream.data(), stream.size(), 2, &runs), JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(jbig_layer_stripe_runs(stream.data(), stream.size(), 0, nullptr), JBIG_ERR_INVALID_ARGUMENT);
}

TEST(ApiDecode, PicksTheLayerAskedForOrTheLargestThatFits) {
    const TestImage im = textLikePage(400, 300, 6);
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.layers = 4;  // 50 x 38, 100 x 75, 200 x 150, 400 x 300
    const std::vector<uint8_t> stream = apiEncode(im, &params);
    jbig_info info;
    ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
    ASSERT_EQ(info.highest_layer, 3u);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(jbig_layer_size(&info, 0, &w, &h), JBIG_OK);
    EXPECT_EQ(w, 50u);
    // Halving rounds up: 300, 150, 75, then 38 for the 37.5 rows that would be left.
    EXPECT_EQ(h, 38u);
    EXPECT_EQ(jbig_layer_size(&info, 4, &w, &h), JBIG_ERR_INVALID_ARGUMENT);

    struct Case {
        uint32_t layer, maxWidth, maxHeight, expected;
    };
    TestImage previous;
    // The limits only matter for JBIG_LAYER_FULL. A width of 399 rules out 400 and gives the
    // 200-wide layer 2; a height of 75 is met exactly by layer 1; 10 x 10 fits no layer and falls
    // back to layer 0. A layer asked for by number stays, even when larger ones would fit.
    for (const Case& c : {Case{JBIG_LAYER_FULL, 0, 0, 3}, Case{0, 0, 0, 0}, Case{2, 0, 0, 2},
                          Case{JBIG_LAYER_FULL, 399, 0, 2}, Case{JBIG_LAYER_FULL, 0, 75, 1},
                          Case{JBIG_LAYER_FULL, 10, 10, 0}, Case{1, 1000, 1000, 1}}) {
        jbig_decode_options options;
        jbig_decode_defaults(&options);
        options.layer = c.layer;
        options.max_width = c.maxWidth;
        options.max_height = c.maxHeight;
        jbig_image image;
        ASSERT_EQ(jbig_decode_size(stream.data(), stream.size(), &options, &image), JBIG_OK);
        EXPECT_EQ(image.layer, c.expected);
        // w and h are set anew for each case, and h is also the number of rows to read from the
        // streaming decoder below.
        ASSERT_EQ(jbig_layer_size(&info, c.expected, &w, &h), JBIG_OK);
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        int r = 0;
        const TestImage got = apiDecode(stream, &options, &r);
        EXPECT_EQ(r, JBIG_OK);
        // The streaming decoder delivers the same layer.
        std::vector<uint8_t> rows;
        jbig_decoder* d = nullptr;
        ASSERT_EQ(jbig_decoder_create(&d, &options, nullptr, nullptr), JBIG_OK);
        EXPECT_EQ(jbig_decoder_push(d, stream.data(), stream.size(), nullptr), JBIG_DONE);
        // Sized like the one-call result, so that the comparison of the two vectors covers every
        // byte of it.
        rows.resize(got.pixels.size());
        uint32_t n = 0;
        EXPECT_EQ(jbig_decoder_read_rows(d, rows.data(), rows.size(), 0, h, &n, nullptr), JBIG_OK);
        EXPECT_EQ(n, h);
        EXPECT_EQ(rows, got.pixels);
        jbig_decoder_destroy(d);
        // Only the top layer has the size of the source picture; the lower ones are reductions and
        // can only be compared between the two decoders.
        if (c.expected == 3) {
            EXPECT_TRUE(samePixels(im, got));
        }
    }
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    options.layer = 4;
    jbig_image image;
    // A layer number above the top layer is an error, in contrast to size limits that nothing
    // fits, which fall back to the lowest layer.
    EXPECT_EQ(jbig_decode_size(stream.data(), stream.size(), &options, &image), JBIG_ERR_INVALID_ARGUMENT);
}

TEST(ApiDecode, TheCallersBufferIsCheckedAndRowsLandAtItsStride) {
    const TestImage im = noiseImage(21, 9, 1, 3);
    const std::vector<uint8_t> stream = apiEncode(im, nullptr);
    // 21 pixels take 3 bytes, so a stride of 5 leaves 2 bytes between rows that the decoder must
    // not touch.
    const size_t rowBytes = 3, stride = 5;
    // The last row needs no gap behind it: 8 x 5 + 3 = 43 bytes, and the 16 bytes added below
    // catch writes past the end.
    const size_t need = 8 * stride + rowBytes;
    std::vector<uint8_t> out(need + 16, 0xCC);
    jbig_image image;
    // With 42 bytes, one too few, the call fails before it writes a single row, yet still fills in
    // image.
    EXPECT_EQ(jbig_decode(stream.data(), stream.size(), nullptr, out.data(), need - 1, stride, &image),
              JBIG_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(image.height, 9u);  // tells the size needed
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xCC; }));
    EXPECT_EQ(jbig_decode(stream.data(), stream.size(), nullptr, out.data(), out.size(), 2, &image),
              JBIG_ERR_INVALID_ARGUMENT);  // stride below the row
    ASSERT_EQ(jbig_decode(stream.data(), stream.size(), nullptr, out.data(), need, stride, &image), JBIG_OK);
    for (uint32_t y = 0; y < 9; ++y) {
        const uint8_t* row = out.data() + y * stride;
        // The first two bytes hold 16 pixels. The other 5 are the high bits of the third byte,
        // hence the mask 0xF8 below, which leaves the unused bits of the source row out of the
        // comparison.
        EXPECT_EQ(std::memcmp(row, im.pixels.data() + y * im.stride, 2), 0);
        EXPECT_EQ(row[2] & 0xF8, im.pixels[y * im.stride + 2] & 0xF8);
        EXPECT_EQ(row[2] & 0x07, 0);  // bits after the last pixel are 0
        // The ninth row ends at the last byte needed; what lies behind it is covered by the check
        // after the loop.
        if (y < 8) {
            EXPECT_EQ(row[3], 0xCC);
            EXPECT_EQ(row[4], 0xCC);
        }
    }
    EXPECT_TRUE(std::all_of(out.begin() + ptrdiff_t(need), out.end(), [](uint8_t b) { return b == 0xCC; }));
    EXPECT_EQ(jbig_decode(nullptr, 10, nullptr, out.data(), out.size(), 0, nullptr), JBIG_ERR_INVALID_ARGUMENT);
    // The missing output buffer is refused even though a size is given for it.
    EXPECT_EQ(jbig_decode(stream.data(), stream.size(), nullptr, nullptr, 10, 0, nullptr), JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(jbig_decode(stream.data(), 19, nullptr, out.data(), out.size(), 0, nullptr), JBIG_ERR_NEED_MORE);
    // The stream cut short: the rows of the whole stripes, TRUNCATED.
    EXPECT_EQ(jbig_decode(stream.data(), stream.size() - 2, nullptr, out.data(), need, stride, nullptr),
              JBIG_ERR_TRUNCATED);
}

TEST(ApiDecode, AnOpenHeightWithoutNewlenCannotBeSized) {
    const TestImage im = noiseImage(16, 12, 1, 1);
    std::vector<uint8_t> stream = apiEncode(im, nullptr);
    // Bytes 8 to 11 hold the height, high byte first. The coded stripes stay as they were, so only
    // the statement of the height is gone.
    stream[8] = stream[9] = stream[10] = stream[11] = 0xFF;  // YD open ...
    stream[19] |= JBIG_OPT_VLENGTH;                           // ... and never stated
    jbig_image image;
    EXPECT_EQ(jbig_decode_size(stream.data(), stream.size(), nullptr, &image), JBIG_ERR_TRUNCATED);
    jbig_info info;
    // The probe accepts the same stream, because the header is well formed: it reports the height
    // as unknown and the number of stripes as 0.
    ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
    EXPECT_EQ(info.height, JBIG_HEIGHT_UNKNOWN);
    EXPECT_EQ(info.stripes, 0u);
}

TEST(ApiEncode, TheTunedEncoderIsBehindItsDefaults) {
    const TestImage page = textLikePage(300, 200, 9);
    jbig_encode_params tuned;
    jbig_encode_tuned_defaults(&tuned);
    int r = 0;
    const std::vector<uint8_t> small = apiEncode(page, &tuned, &r);
    ASSERT_EQ(r, JBIG_OK);
    const std::vector<uint8_t> preset = apiEncode(page, nullptr, &r);
    ASSERT_EQ(r, JBIG_OK);
    // The search must do no worse than the preset on this page; equal size is allowed.
    EXPECT_LE(small.size(), preset.size());
    EXPECT_TRUE(samePixels(page, apiDecode(small)));
    // Grey pictures: the tuned encoder may Gray-code; our comment says which.
    const TestImage grey = greyPicture(64, 40, 6, 3);
    // How the planes were coded is left to the encoder, so the test asks only that the stream says
    // it in the meta comment and that the pixels come back.
    const std::vector<uint8_t> stream = apiEncode(grey, &tuned, &r);
    ASSERT_EQ(r, JBIG_OK);
    jbig_info info;
    ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
    EXPECT_EQ(info.plane_source, JBIG_PLANE_SOURCE_META);
    EXPECT_TRUE(samePixels(grey, apiDecode(stream)));
    // Outside its limits: UNSUPPORTED, not a silent fallback.
    const TestImage tiny = textLikePage(7, 7, 1);
    // 7 x 7 pixels are too small for the tuned encoder. The caller gets an error to act on instead
    // of a stream made by the other one.
    apiEncode(tiny, &tuned, &r);
    EXPECT_EQ(r, JBIG_ERR_UNSUPPORTED);
    // Layers are within them: the search chooses for the lowest layer.
    tuned.layers = 2;
    // The same page and tuned settings as before, now with a second layer; the full size must
    // still come back without loss.
    const std::vector<uint8_t> layered = apiEncode(page, &tuned, &r);
    ASSERT_EQ(r, JBIG_OK);
    EXPECT_TRUE(samePixels(page, apiDecode(layered)));
}

TEST(ApiEncode, BadArgumentsAndParametersAreRefused) {
    const TestImage im = textLikePage(40, 30, 2);
    // Both results start with values that a failed call must clear. The made-up pointer is only
    // compared, never followed.
    void* out = reinterpret_cast<void*>(1);
    size_t size = 9;
    EXPECT_EQ(jbig_encode(nullptr, 0, 40, 30, 1, nullptr, &out, &size), JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(jbig_encode(im.pixels.data(), 0, 40, 30, 1, nullptr, nullptr, &size), JBIG_ERR_INVALID_ARGUMENT);
    // 40 pixels need 5 bytes, so a stride of 4 is too short; the stride of 0 in the other calls
    // stands for rows packed without gaps.
    EXPECT_EQ(jbig_encode(im.pixels.data(), 4, 40, 30, 1, nullptr, &out, &size), JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(jbig_encode(im.pixels.data(), 0, 0, 30, 1, nullptr, &out, &size), JBIG_ERR_INVALID_ARGUMENT);
    // An unknown height is for the streaming encoder; the one-call encode needs the number of rows
    // up front.
    EXPECT_EQ(jbig_encode(im.pixels.data(), 0, 40, JBIG_HEIGHT_UNKNOWN, 1, nullptr, &out, &size),
              JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(jbig_encode(im.pixels.data(), 0, 40, 30, 0, nullptr, &out, &size), JBIG_ERR_INVALID_ARGUMENT);
    size_t written = 0;
    EXPECT_EQ(jbig_encode_to(im.pixels.data(), 0, 40, 30, 1, nullptr, nullptr, 100, &written),
              JBIG_ERR_INVALID_ARGUMENT);

    const uint8_t palette[8] = {};
    // Each check changes valid defaults in one respect and passes when apiEncode reports an
    // invalid argument. The changes are lambdas without captures, so they convert to a plain
    // function pointer.
    auto refused = [&](void (*change)(jbig_encode_params*)) {
        jbig_encode_params p;
        jbig_encode_defaults(&p);
        p.palette = nullptr;
        change(&p);
        int r = 0;
        apiEncode(im, &p, &r);
        return r == JBIG_ERR_INVALID_ARGUMENT;
    };
    EXPECT_TRUE(refused([](jbig_encode_params* p) { p->template_lines = 4; }));
    // The header keeps the largest horizontal offset in 7 bits, so 127 is the highest value and
    // 128 the first one refused.
    EXPECT_TRUE(refused([](jbig_encode_params* p) { p->max_tx = 128; }));
    EXPECT_TRUE(refused([](jbig_encode_params* p) { p->at_offset = 2; }));
    EXPECT_TRUE(refused([](jbig_encode_params* p) { p->at_offset = 9; }));  // above max_tx 8
    // The lowest offset depends on the template: the two-line one already uses the four pixels to
    // the left, so an adaptive pixel has to lie at 5 or more.
    EXPECT_TRUE(refused([](jbig_encode_params* p) {
        p->template_lines = JBIG_TEMPLATE_TWO_LINE;
        p->at_offset = 4;
    }));
    EXPECT_TRUE(refused([](jbig_encode_params* p) { p->options = 0x40; }));
    EXPECT_TRUE(refused([](jbig_encode_params* p) { p->layers = 29; }));
    // Gray coding combines neighbouring planes, so it has no meaning for a single one.
    EXPECT_TRUE(refused([](jbig_encode_params* p) { p->plane_coding = JBIG_PLANES_GRAY; }));  // one plane
    EXPECT_TRUE(refused([](jbig_encode_params* p) { p->plane_coding = 5; }));
    EXPECT_TRUE(refused([](jbig_encode_params* p) { p->stripe_reset = 2; }));
    EXPECT_TRUE(refused([](jbig_encode_params* p) {
        // Static because apiEncode reads the palette after this lambda has returned. 12 bytes are
        // three entries of 4, so the count of 3 is true to the array and only the plane count
        // makes it too large.
        static const uint8_t entries[12] = {};
        p->palette = entries;
        p->palette_count = 3;  // more than 2^1
    }));
    (void)palette;
}

TEST(ApiResults, EveryCodeHasItsOwnTextAndTheVersionIsTheHeaders) {
    std::set<std::string> texts;
    // The codes run without a gap from the lowest error up to JBIG_DONE. The set drops equal
    // texts, so its size reaches the number of codes only if no two share one.
    for (int code = JBIG_ERR_NEED_MORE; code <= JBIG_DONE; ++code) {
        ASSERT_NE(jbig_strerror(code), nullptr);
        texts.insert(jbig_strerror(code));
    }
    EXPECT_EQ(texts.size(), size_t(JBIG_DONE - JBIG_ERR_NEED_MORE + 1));
    // A code outside that range still gets a text, not a null pointer.
    EXPECT_STREQ(jbig_strerror(-999), "unknown result code");
    EXPECT_EQ(jbig_version_number(), uint32_t(JBIG_VERSION_NUMBER));
    EXPECT_EQ(std::string(jbig_version()), std::to_string(JBIG_VERSION_MAJOR) + "." +
                                               std::to_string(JBIG_VERSION_MINOR) + "." +
                                               std::to_string(JBIG_VERSION_PATCH));
    // 9 pixels of 3 planes are 27 bits, rounded up to 4 bytes.
    EXPECT_EQ(jbig_row_bytes(9, 3), 4u);
    // The widest row needs 17179869180 bytes, which only comes out right if the product is formed
    // in 64 bits.
    EXPECT_EQ(jbig_row_bytes(0xFFFFFFFFu, 32), size_t(0xFFFFFFFFull * 4));
    // 32 planes are the most a row can have; one more gives 0 in place of a size.
    EXPECT_EQ(jbig_row_bytes(5, 33), 0u);
}

}  // namespace
}  // namespace jbig::test
