// Round trips through the decoder: streams from the test stream writer with
// every coding option, fed in blocks of every size, must give back the rows
// of the image that was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "decoder/decoder_state.h"
#include "decoder/stream_intake.h"
#include "decoder/stripe_routines.h"
#include "decoder_test_support.h"
#include "format/bih.h"
#include "jbig_filter.h"
#include "support/stream_writer.h"

namespace jbig::test {
namespace {

// Every block size from 1 to the whole stream for small streams, a
// selection for bigger ones.
std::vector<size_t> blockSizes(size_t streamSize) {
    std::vector<size_t> sizes;
    // Trying each size costs a full decode per size, so it is kept to short streams; there the
    // input gets cut at each byte position.
    if (streamSize <= 400) {
        for (size_t b = 1; b <= streamSize; ++b) sizes.push_back(b);
    } else {
        for (size_t b : {1, 2, 3, 5, 7, 16, 255, 1024, 4093}) sizes.push_back(b);
        sizes.push_back(streamSize);
    }
    return sizes;
}

// Decodes the stream of `img` at layer d in every block size (or two when
// everyBlock is false) and through fltLoadBuffer; all must give the rows.
void expectRoundTrip(const StreamSpec& spec, const PixelImage& img, uint32_t d, bool everyBlock = true) {
    // A failed ASSERT leaves only this function, so the caller's loop still goes on to its next
    // case.
    const Bytes stream = writeStream(spec, img);
    // d itself is not passed to the decoder: the calls below ask for the layer only through its
    // width and height.
    const PixelImage layer = spec.D == 0 ? img : layerImage(buildLayers(spec, img), d, false);
    const Bytes expected = deliveredRows(layer);
    // An all-zero expectation could be met by a decoder that produces no pixels, so such a picture
    // is rejected.
    ASSERT_NE(std::count(expected.begin(), expected.end(), 0), ptrdiff_t(expected.size())) << "blank picture";
    const std::vector<size_t> sizes = everyBlock ? blockSizes(stream.size()) : std::vector<size_t>{7, stream.size()};
    for (size_t b : sizes) {
        const Decoded r = decodeInBlocks(stream, b, layer.width, layer.height, expected.size());
        ASSERT_EQ(r.status, fltSuccess) << "block size " << b;
        ASSERT_EQ(r.rows, expected) << "block size " << b;
    }
    // The 0xEE fill makes bytes that were not written show up in the comparison.
    Bytes out(expected.size(), 0xEE);
    EXPECT_EQ(fltLoadBuffer(stream.data(), uint32_t(stream.size()), out.data(), 0, layer.width,
                            int32_t(layer.height), 0, 0, 0),
              fltSuccess);
    EXPECT_EQ(out, expected);
}

TEST(DecoderRoundTrip, LowestLayerBothTemplatesWithAndWithoutTypicalPrediction) {
    struct Case { uint32_t w, h, L0; uint8_t options; };
    // 13 x 7 with L0 3 ends inside a byte and has a last stripe of one row; L0 1 gives each row
    // its own stripe, and 8 x 8 sits exactly on the byte grid.
    const Case cases[] = {
        {13, 7, 3, 0}, {13, 7, 3, kOptTpbOn}, {13, 7, 3, kOptLrlTwo}, {13, 7, 3, kOptLrlTwo | kOptTpbOn},
        {1, 5, 2, kOptTpbOn}, {8, 8, 8, 0}, {10, 9, 1, kOptTpbOn}, {40, 17, 17, kOptLrlTwo},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " L0 " << c.L0 << " options " << int(c.options));
        expectRoundTrip(streamSpec(c.L0, c.options), structuredImage(c.w, c.h, 1, seed++), 0);
    }
}

TEST(DecoderRoundTrip, ACorruptedDataByteChangesTheRows) {
    const PixelImage img = randomImage(64, 32, 1, 5);
    Bytes stream = writeStream(streamSpec(32, 0), img);
    // Without segments ahead of it, stripe data follows the header directly, so this flips a bit
    // of coded data. It shows that the comparisons in the other tests can fail.
    stream[kBihSize + 10] ^= 0x10;
    const Bytes expected = deliveredRows(img);
    EXPECT_NE(decodeInBlocks(stream, stream.size(), 64, 32, expected.size()).rows, expected);
}

TEST(DecoderRoundTrip, LargerImagesInSelectedBlockSizes) {
    expectRoundTrip(streamSpec(64, kOptTpbOn), structuredImage(333, 150, 1, 7), 0);
    // The largest L0 puts the whole image into one stripe and would wrap a 32-bit sum in the
    // stripe count.
    expectRoundTrip(streamSpec(0xFFFFFFFFu, kOptLrlTwo | kOptTpbOn), randomImage(200, 100, 1, 8, 20), 0);
}

TEST(DecoderRoundTrip, AtMovesAtAnyRowIncludingOffsetsBeyondTheRegister) {
    for (uint8_t options : {uint8_t(0), kOptLrlTwo, uint8_t(kOptTpbOn)}) {
        StreamSpec s = streamSpec(16, options);
        s.MX = 127;
        // Each key starts with the stripe; 40 rows with L0 16 make stripes of 16, 16 and 8 rows.
        // Offset 0 returns to the default place, while 3 and 4 are inside the two-row template but
        // outside the three-row one.
        s.atMoves = {{{0, 0, 0}, 0, 5}, {{0, 0, 0}, 3, 31}, {{0, 0, 0}, 7, 33},
                     {{1, 0, 0}, 2, 127}, {{1, 0, 0}, 9, 64},
                     {{2, 0, 0}, 0, 0}, {{2, 0, 0}, 4, 3}, {{2, 0, 0}, 5, 4}, {{2, 0, 0}, 6, 32}};
        SCOPED_TRACE(int(options));
        expectRoundTrip(s, structuredImage(150, 40, 1, 11), 0);
    }
}

TEST(DecoderRoundTrip, AtMoveStaysInForceInLaterStripesUntilAReset) {
    StreamSpec s = streamSpec(8, kOptTpbOn);
    s.MX = 40;
    s.atMoves = {{{0, 0, 0}, 2, 40}};
    // Five stripes: offset 40 holds from row 2 of stripe 0 to the end of stripe 2, and stripes 3
    // and 4 are back at the default.
    s.sdrst = [](const Entity& e) { return e.stripe == 2; };
    expectRoundTrip(s, structuredImage(64, 40, 1, 12), 0);
}

TEST(DecoderRoundTrip, SdrstStripeEndsResetContextsAndRowsAbove) {
    for (uint8_t options : {uint8_t(kOptTpbOn), kOptLrlTwo}) {
        StreamSpec s = streamSpec(4, options);
        // Of the eight stripes, 3, 4 and 5 reset one after another, and stripe 7 ends the stream
        // with SDRST.
        s.sdrst = [](const Entity& e) { return e.stripe % 2 == 1 || e.stripe == 4; };
        expectRoundTrip(s, structuredImage(37, 30, 1, 21), 0);
    }
}

TEST(DecoderRoundTrip, CommentsBetweenSegmentsAndAcrossBlocks) {
    StreamSpec s = streamSpec(5, kOptTpbOn);
    // Content that looks like markers and stuffing must be skipped unread.
    const Bytes comment = commentSegment({'h', 'e', 0xFF, 0x02, 0xFF, 0x00, 0xFF, 'l', 'o'});
    s.inserts = {{0, comment}, {2, comment}, {3, commentSegment({})}, {4, comment}};
    expectRoundTrip(s, structuredImage(30, 20, 1, 31), 0);
}

TEST(DecoderRoundTrip, PrivateDpTableOfASingleLayerStreamIsSkipped) {
    StreamSpec s = streamSpec(4, kOptTpbOn | kOptDpOn | kOptDpPriv);
    // With a single layer there are no differential rows to predict, so the table's content must
    // not affect the result.
    s.inserts = {{0, Bytes(kPrivateDpTableSize, 0xFF)}};  // never read as data
    expectRoundTrip(s, structuredImage(20, 10, 1, 41), 0, false);
}

TEST(DecoderRoundTrip, SeveralPlanesUnderEveryOrderOfASingleLayerStream) {
    for (uint8_t P : {2, 3, 5, 8, 12, 16, 24, 32})
        for (uint8_t order : {0, 2, 3, 4, 5, 6}) {
            SCOPED_TRACE(testing::Message() << "P " << int(P) << " ORDER " << int(order));
            // Cutting at many sizes is limited to few planes to hold down the run time; more
            // planes get two sizes.
            expectRoundTrip(streamSpec(4, kOptTpbOn, 0, order), structuredImage(19, 11, P, 100 + P), 0, P <= 3);
        }
}

TEST(DecoderRoundTrip, ProgressiveStreamsAtEveryLayerWithEveryPrediction) {
    const uint8_t optionSets[] = {0, kOptTpdOn, kOptDpOn, kOptTpdOn | kOptDpOn | kOptTpbOn,
                                  kOptLrlTwo | kOptTpdOn | kOptDpOn};
    // Layers are 45 x 29, 23 x 15 and 12 x 8, so odd sizes meet the halving twice. L0 2 makes four
    // stripes, the top layer's last one having 5 rows instead of 8.
    const PixelImage img = structuredImage(45, 29, 1, 50);
    for (uint8_t options : optionSets)
        for (uint8_t order : {0, 2, 3})
            for (uint32_t d = 0; d <= 2; ++d) {
                SCOPED_TRACE(testing::Message() << "options " << int(options) << " ORDER " << int(order) << " layer " << d);
                expectRoundTrip(streamSpec(2, options, 2, order), img, d, d == 2 && order == 3);
            }
}

TEST(DecoderRoundTrip, ProgressiveSeveralPlanesEveryOrderAndLayer) {
    for (uint8_t order : {0, 2, 3})
        for (uint8_t P : {2, 3}) {
            const PixelImage img = structuredImage(33, 26, P, 70);
            for (uint32_t d = 0; d <= 2; ++d) {
                SCOPED_TRACE(testing::Message() << "P " << int(P) << " ORDER " << int(order) << " layer " << d);
                expectRoundTrip(streamSpec(3, kOptTpdOn | kOptDpOn | kOptTpbOn, 2, order), img, d, false);
            }
        }
}

TEST(DecoderRoundTrip, ProgressiveWithAtMovesAndResets) {
    StreamSpec s = streamSpec(3, kOptTpdOn, 2, 3);
    s.MX = 100;
    // Keys are stripe, layer, plane. Offset 40 equals the width of layer 1 and 100 exceeds the 80
    // of layer 2, so those AT pixels lie left of the image throughout.
    s.atMoves = {{{0, 1, 0}, 1, 7}, {{0, 1, 0}, 4, 40}, {{1, 2, 0}, 0, 100}, {{1, 2, 0}, 3, 2},
                 {{1, 2, 0}, 6, 30}, {{2, 0, 0}, 1, 50}};
    // Layers 0 and 2 reset after stripe 1 while layer 1 carries on, so reset state has to be kept
    // per layer.
    s.sdrst = [](const Entity& e) { return e.stripe == 1 && e.layer != 1; };
    expectRoundTrip(s, structuredImage(80, 48, 1, 90), 2);
}

TEST(DecoderRoundTrip, OddSizesAndSingleStripeLayers) {
    // L0 doubled for layer 1 no longer fits 32 bits.
    expectRoundTrip(streamSpec(0xFFFFFFFFu, kOptTpdOn | kOptDpOn, 1, 2), structuredImage(7, 5, 1, 3), 1);
    // 2 x 2 shrinks to 1 x 1 and stays there for the two layers below, so a layer may be no bigger
    // than the one it refines.
    expectRoundTrip(streamSpec(1, kOptTpdOn | kOptDpOn, 3, 0), randomImage(2, 2, 1, 4), 3);
    // The lowest layer is 33 x 2, giving two stripes; at the top the second has a single row out
    // of 8.
    expectRoundTrip(streamSpec(1, kOptDpOn, 3, 3), structuredImage(257, 9, 2, 5), 3, false);
}

}  // namespace
}  // namespace jbig::test
