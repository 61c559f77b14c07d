// The C library's streaming decoder: any split of a stream gives the rows of
// the one-shot push, through the callback and the pull call; rows held back
// until no NEWLEN can cut them; truncated, corrupt and aborted streams, a
// stopping callback, bytes after the end, and calls out of order.
#include <gtest/gtest.h>

#include <string>

#include "api_test_support.h"

namespace jbig::test {
namespace {

// Runs encoded images through jbig_decoder and records what comes out as plain values that can be
// compared. keepRow collects rows into a Rows, while decodeInPieces and decodeByPulling wrap a
// decoder's life, from create to destroy, into an Outcome. A test can then state its claim as the
// equality of two such records. The streams come from makeStream or simpleStream, which encode
// generated images with the same library, and the fault tests overwrite single bytes of them.
// Tests about call order drive the decoder directly, because there the result of one call in the
// middle matters.
struct Rows {
    std::vector<uint32_t> numbers;
    std::vector<uint8_t> bytes;
    int stopAt = -1;  // the callback stops at this row
};

// Copies the row before deciding whether to stop, so the refusing row is itself recorded: stopAt
// 13 leaves rows 0 to 13, which is 14 entries. A nonzero return asks the decoder to stop.
int keepRow(void* user, uint32_t row, const uint8_t* pixels, size_t rowBytes) {
    auto* r = static_cast<Rows*>(user);
    r->numbers.push_back(row);
    r->bytes.insert(r->bytes.end(), pixels, pixels + rowBytes);
    return int(row) == r->stopAt ? 1 : 0;
}

// lastPush is the result of the final push made, and stays JBIG_OK if the stream was empty and
// nothing was pushed. Equality leaves stopAt out, since it is an input and not a result.
struct Outcome {
    int lastPush = JBIG_OK;
    int finish = JBIG_OK;
    Rows rows;
    bool operator==(const Outcome& o) const {
        return lastPush == o.lastPush && finish == o.finish && rows.numbers == o.rows.numbers &&
               rows.bytes == o.rows.bytes;
    }
};

// Pushes the stream in the given piece sizes (the last piece takes the rest).
Outcome decodeInPieces(const std::vector<uint8_t>& stream, const std::vector<size_t>& pieces,
                       const jbig_decode_options* options = nullptr) {
    Outcome o;
    jbig_decoder* d = nullptr;
    // The decoder keeps the address of o.rows for its callbacks, so o has to stay in place until
    // the decoder is destroyed.
    EXPECT_EQ(jbig_decoder_create(&d, options, keepRow, &o.rows), JBIG_OK);
    size_t at = 0;
    // Both JBIG_DONE and an error end the loop, so lastPush holds the code that stopped it.
    for (size_t i = 0; at < stream.size() && o.lastPush == JBIG_OK; ++i) {
        // With pieces {20} a 50-byte stream goes in as 20 and 30 bytes; with no pieces it goes in
        // as one push. A piece of 0 makes an empty push that must also return JBIG_OK, and the
        // next piece carries on from the same place.
        const size_t n = i < pieces.size() ? std::min(pieces[i], stream.size() - at) : stream.size() - at;
        size_t used = 0;
        o.lastPush = jbig_decoder_push(d, stream.data() + at, n, &used);
        // A push that asks for more must have consumed its whole piece, or the next one would skip
        // bytes. After JBIG_DONE or an error no such promise is checked.
        if (o.lastPush == JBIG_OK) {
            EXPECT_EQ(used, n);
        }
        at += n;
    }
    // Called after a failed push too, because the fault tests expect finish to repeat that push's
    // code.
    o.finish = jbig_decoder_finish(d);
    jbig_decoder_destroy(d);
    return o;
}

// Pull mode, reading up to `take` rows after every push of `piece` bytes.
Outcome decodeByPulling(const std::vector<uint8_t>& stream, size_t piece, uint32_t take) {
    Outcome o;
    jbig_decoder* d = nullptr;
    // Without a callback the decoder holds its rows for jbig_decoder_read_rows.
    EXPECT_EQ(jbig_decoder_create(&d, nullptr, nullptr, nullptr), JBIG_OK);
    std::vector<uint8_t> buffer;
    auto drain = [&] {
        jbig_image image{};
        // Before the header is complete there is no row size to set up a buffer with, so there is
        // nothing to read yet.
        if (jbig_decoder_info(d, nullptr, &image) != JBIG_OK) return;
        buffer.assign(image.row_bytes * take, 0);
        // Repeats until a call returns no rows, so take sets the batch size and does not limit
        // what one drain collects.
        for (;;) {
            uint32_t got = 0, first = 0;
            EXPECT_EQ(jbig_decoder_read_rows(d, buffer.data(), buffer.size(), 0, take, &got, &first), JBIG_OK);
            if (got == 0) break;
            // read_rows reports only the first row number of a batch; the others follow from it,
            // so a gap or repeat between batches shows up in numbers.
            for (uint32_t i = 0; i < got; ++i) o.rows.numbers.push_back(first + i);
            o.rows.bytes.insert(o.rows.bytes.end(), buffer.begin(), buffer.begin() + ptrdiff_t(got * image.row_bytes));
        }
    };
    for (size_t at = 0; at < stream.size() && o.lastPush == JBIG_OK; at += piece) {
        // The last piece may be shorter than the others. The consumed count is not needed here, so
        // null is passed for it.
        o.lastPush = jbig_decoder_push(d, stream.data() + at, std::min(piece, stream.size() - at), nullptr);
        drain();
    }
    o.finish = jbig_decoder_finish(d);
    // Picks up whatever rows are still waiting after finish; reading must still return JBIG_OK at
    // that point.
    drain();
    jbig_decoder_destroy(d);
    return o;
}

// One image and its encoder settings. openHeight selects the streaming encoder with an unknown
// height in place of the one-call encoder, and name becomes the suffix of the test's name.
struct StreamCase {
    const char* name;
    uint32_t width, height, planes;
    uint32_t stripeRows, layers;
    int32_t atOffset;
    int32_t planeCoding;
    bool openHeight;
};

std::vector<uint8_t> makeStream(const StreamCase& c, TestImage* image) {
    // Noise makes every stripe carry bytes; wider pages are text-like.
    *image = c.width >= 200 ? textLikePage(c.width, c.height, 21) : noiseImage(c.width, c.height, c.planes, 8);
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.stripe_rows = c.stripeRows;
    params.layers = c.layers;
    params.at_offset = c.atOffset;
    // Lies above 33, the largest explicit offset among the cases, so that AtMoves stays within the
    // announced limit.
    params.max_tx = 40;
    params.plane_coding = c.planeCoding;
    if (!c.openHeight) return apiEncode(*image, &params);
    std::vector<uint8_t> stream;
    jbig_encoder* e = nullptr;
    // A lambda without captures converts to the plain function pointer the C interface takes, so
    // the target vector travels through user. Returning 0 accepts the write.
    auto append = [](void* user, const void* bytes, size_t size) {
        auto* s = static_cast<std::vector<uint8_t>*>(user);
        s->insert(s->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
        return 0;
    };
    // The encoder learns the height only from the rows pushed below; finish then has to add it to
    // the stream.
    EXPECT_EQ(jbig_encoder_create(&e, c.width, JBIG_HEIGHT_UNKNOWN, c.planes, &params, append, &stream), JBIG_OK);
    EXPECT_EQ(jbig_encoder_push_rows(e, image->pixels.data(), image->stride, c.height), JBIG_OK);
    EXPECT_EQ(jbig_encoder_finish(e), JBIG_OK);
    jbig_encoder_destroy(e);
    return stream;
}

class ApiStreamDecoderSplits : public ::testing::TestWithParam<StreamCase> {};

// The one-push result is first proved against the source image and then serves as the reference
// for the other ways of feeding the stream. Without that first step, decodings that agree on wrong
// rows would pass.
TEST_P(ApiStreamDecoderSplits, EverySplitGivesTheSameRows) {
    TestImage im;
    const std::vector<uint8_t> stream = makeStream(GetParam(), &im);
    ASSERT_FALSE(stream.empty());
    const Outcome whole = decodeInPieces(stream, {});
    EXPECT_EQ(whole.lastPush, JBIG_DONE);
    EXPECT_EQ(whole.finish, JBIG_OK);
    // The rows are the image's, each once, top to bottom.
    ASSERT_EQ(whole.rows.numbers.size(), im.height);
    for (uint32_t y = 0; y < im.height; ++y) ASSERT_EQ(whole.rows.numbers[y], y);
    // A blank image of the same geometry gives the packed size the collected rows must have, and a
    // place to put them for the comparison.
    TestImage rows = blankImage(im.width, im.height, im.bitsPerPixel);
    ASSERT_EQ(whole.rows.bytes.size(), rows.pixels.size());
    rows.pixels = whole.rows.bytes;
    EXPECT_TRUE(samePixels(im, rows));

    // Every split into two pieces, and byte by byte.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        // A cut at 0 tests an empty first push, and a cut at the stream's size leaves no second
        // push at all. The comparison covers result codes as well as rows.
        const Outcome split = decodeInPieces(stream, {cut});
        ASSERT_TRUE(split == whole) << "split at " << cut;
    }
    EXPECT_TRUE(decodeInPieces(stream, std::vector<size_t>(stream.size(), 1)) == whole);
    // Seeded from the stream length, so a failing round repeats exactly on the next run.
    TestRandom rnd{uint32_t(stream.size())};
    for (int round = 0; round < 20; ++round) {
        std::vector<size_t> pieces;
        // The 1 + rules out empty pieces, so total grows on each pass and the loop ends.
        for (size_t total = 0; total < stream.size(); total += pieces.back()) pieces.push_back(1 + rnd.below(64));
        ASSERT_TRUE(decodeInPieces(stream, pieces) == whole) << "round " << round;
    }
    for (size_t piece : {size_t(1), size_t(7), size_t(100), stream.size()})
        for (uint32_t take : {1u, 3u, 1000u}) {
            // A take of 1000 exceeds the tallest image here, 150 rows, while 1 and 3 force many
            // small reads. Only rows and finish are compared.
            const Outcome pulled = decodeByPulling(stream, piece, take);
            EXPECT_EQ(pulled.rows.numbers, whole.rows.numbers) << piece << " " << take;
            EXPECT_EQ(pulled.rows.bytes, whole.rows.bytes) << piece << " " << take;
            EXPECT_EQ(pulled.finish, JBIG_OK);
        }
}

// Heights are chosen around stripe ends: 29 rows in stripes of 8 leave a last stripe of 5, while
// 32 rows fill four stripes exactly. TextPage alone is wide enough, at 400 pixels, to get the
// text-like page from makeStream.
INSTANTIATE_TEST_SUITE_P(
    Streams, ApiStreamDecoderSplits,
    ::testing::Values(StreamCase{"OnePlane", 90, 40, 1, 5, 1, JBIG_AT_STATISTICS, JBIG_PLANES_PLAIN, false},
                      StreamCase{"TextPage", 400, 150, 1, 16, 1, JBIG_AT_STATISTICS, JBIG_PLANES_PLAIN, false},
                      StreamCase{"AtMoves", 120, 30, 1, 4, 1, 33, JBIG_PLANES_PLAIN, false},
                      StreamCase{"OpenHeight", 70, 29, 1, 8, 1, JBIG_AT_STATISTICS, JBIG_PLANES_PLAIN, true},
                      StreamCase{"OpenHeightFullStripes", 70, 32, 1, 8, 1, JBIG_AT_STATISTICS, JBIG_PLANES_PLAIN, true},
                      StreamCase{"GrayPlanesWithComment", 21, 13, 3, 4, 1, JBIG_AT_STATISTICS, JBIG_PLANES_GRAY, false},
                      StreamCase{"PlainPlanesWithPalette", 21, 13, 3, 4, 1, JBIG_AT_STATISTICS, JBIG_PLANES_PLAIN, true},
                      StreamCase{"Layers", 64, 40, 1, 2, 3, JBIG_AT_STATISTICS, JBIG_PLANES_PLAIN, false}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Sixty rows in stripes of 10 give six stripes, with 13 bytes to a row. Tests below rely on these
// numbers.
std::vector<uint8_t> simpleStream(TestImage* im) {
    *im = noiseImage(100, 60, 1, 4);
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.stripe_rows = 10;
    return apiEncode(*im, &params);
}

TEST(ApiStreamDecoder, ATruncatedStreamKeepsTheRowsOfItsCompleteStripes) {
    TestImage im;
    const std::vector<uint8_t> stream = simpleStream(&im);
    const Outcome whole = decodeInPieces(stream, {});
    const std::vector<uint8_t> half(stream.begin(), stream.begin() + ptrdiff_t(stream.size() / 2));
    const Outcome cut = decodeInPieces(half, {});
    // The push cannot know that nothing more will come, so the missing rest is reported by finish
    // alone.
    EXPECT_EQ(cut.lastPush, JBIG_OK);
    EXPECT_EQ(cut.finish, JBIG_ERR_TRUNCATED);
    ASSERT_GT(cut.rows.numbers.size(), 0u);
    ASSERT_LT(cut.rows.numbers.size(), whole.rows.numbers.size());
    EXPECT_EQ(cut.rows.numbers.size() % 10, 0u);  // whole stripes only
    // The rows that did come out must be the beginning of the full decoding, byte for byte.
    EXPECT_TRUE(std::equal(cut.rows.bytes.begin(), cut.rows.bytes.end(), whole.rows.bytes.begin()));

    // Header only, or less.
    EXPECT_EQ(decodeInPieces(std::vector<uint8_t>(stream.begin(), stream.begin() + 20), {}).finish, JBIG_ERR_TRUNCATED);
    // The header takes 20 bytes. With all of them the image is known but its data is missing; with
    // 19 there is not even a header, hence the different code.
    EXPECT_EQ(decodeInPieces(std::vector<uint8_t>(stream.begin(), stream.begin() + 19), {}).finish, JBIG_ERR_NEED_MORE);
}

TEST(ApiStreamDecoder, FaultyStreamsFailWithTheirCodes) {
    TestImage im;
    const std::vector<uint8_t> stream = simpleStream(&im);
    // The first stripe end (ESC SDNORM) made an unknown marker.
    std::vector<uint8_t> corrupt = stream;
    // The search starts behind the 20 header bytes, whose values could look like a marker. In
    // coded data a 0xFF byte is followed by a stuffed 0x00, so FF 02 found there is a real stripe
    // end.
    size_t marker = 20;
    while (marker + 1 < corrupt.size() && !(corrupt[marker] == 0xFF && corrupt[marker + 1] == 0x02)) ++marker;
    ASSERT_LT(marker + 1, corrupt.size());
    corrupt[marker + 1] = 0x08;
    Outcome o = decodeInPieces(corrupt, {});
    EXPECT_EQ(o.lastPush, JBIG_ERR_CORRUPT);
    EXPECT_EQ(o.finish, JBIG_ERR_CORRUPT);
    // Rows leave the decoder once their stripe's end has been accepted, so damage to the first end
    // marker means no row at all.
    EXPECT_TRUE(o.rows.numbers.empty());
    // ABORT in place of the first stripe's end.
    corrupt[marker + 1] = 0x04;
    o = decodeInPieces(corrupt, {});
    EXPECT_EQ(o.lastPush, JBIG_ERR_ABORTED);
    int r = 0;
    // The one-call decoder must report the same code as the streaming one.
    apiDecode(corrupt, nullptr, &r);
    EXPECT_EQ(r, JBIG_ERR_ABORTED);

    // Headers: reserved bits, MY, a first layer above 0, too many planes.
    struct HeaderCase {
        size_t at;
        uint8_t value;
        int expected;
    };
    // Byte 2 is the plane count: 0 makes the header invalid, while 33 is refused as unsupported.
    // Byte 17 is MY, where 1 is likewise unsupported and not malformed.
    for (const HeaderCase& h : {HeaderCase{3, 1, JBIG_ERR_NOT_JBIG}, HeaderCase{19, 0x80, JBIG_ERR_NOT_JBIG},
                                HeaderCase{18, 0x10, JBIG_ERR_NOT_JBIG}, HeaderCase{2, 0, JBIG_ERR_NOT_JBIG},
                                HeaderCase{17, 1, JBIG_ERR_UNSUPPORTED}, HeaderCase{2, 33, JBIG_ERR_UNSUPPORTED}}) {
        // A fresh copy for each case, so that exactly one byte differs from the good stream.
        std::vector<uint8_t> bad = stream;
        bad[h.at] = h.value;
        o = decodeInPieces(bad, {});
        EXPECT_EQ(o.lastPush, h.expected) << "byte " << h.at;
        EXPECT_EQ(o.finish, h.expected) << "byte " << h.at;
        apiDecode(bad, nullptr, &r);
        EXPECT_EQ(r, h.expected) << "byte " << h.at;
    }
}

TEST(ApiStreamDecoder, ANewlenThatCutsRowsAlreadyDeliveredIsAFault) {
    TestImage im;
    std::vector<uint8_t> stream =
        makeStream(StreamCase{"", 70, 32, 1, 8, 1, JBIG_AT_STATISTICS, JBIG_PLANES_PLAIN, true}, &im);
    // The stream ends with FF 05 and a four-byte height, highest byte first. The height 32 fits in
    // the last byte, so changing that byte alone sets a new height.
    ASSERT_EQ(stream[stream.size() - 6], 0xFF);
    ASSERT_EQ(stream[stream.size() - 5], 0x05);
    // After the last stripe: 25 cuts that stripe (held back), 5 the first (out long ago).
    stream[stream.size() - 1] = 25;
    Outcome o = decodeInPieces(stream, {});
    EXPECT_EQ(o.lastPush, JBIG_DONE);
    // Three full stripes give 24 rows, and the shortened fourth adds row 24.
    EXPECT_EQ(o.rows.numbers.size(), 25u);
    stream[stream.size() - 1] = 5;
    o = decodeInPieces(stream, {});
    // Rows 0 to 7 have already gone to the callback and cannot be taken back, so a height of 5
    // contradicts them.
    EXPECT_EQ(o.lastPush, JBIG_ERR_CORRUPT);
    EXPECT_EQ(o.finish, JBIG_ERR_CORRUPT);
}

TEST(ApiStreamDecoder, TheLargestHeaderSizesFailCleanly) {
    TestImage im;
    std::vector<uint8_t> stream = simpleStream(&im);
    for (size_t i = 4; i < 12; ++i) stream[i] = 0xFF;  // 4294967295 x 4294967294
    stream[11] = 0xFE;
    stream[12] = stream[13] = 0;
    stream[14] = 0x10;  // L0 4096: stripe buffers beyond one allocation
    stream[15] = 0;
    jbig_info info;
    ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
    EXPECT_EQ(info.width, 0xFFFFFFFFu);
    // The default pixel limit refuses the size before anything is allocated.
    Outcome o = decodeInPieces(stream, {});
    EXPECT_EQ(o.lastPush, JBIG_ERR_TOO_LARGE);
    EXPECT_EQ(o.finish, JBIG_ERR_TOO_LARGE);
    std::vector<uint8_t> out(64);
    jbig_image image;
    EXPECT_EQ(jbig_decode(stream.data(), stream.size(), nullptr, out.data(), out.size(), 0, &image),
              JBIG_ERR_TOO_LARGE);
    // The description is filled in although the call fails. Rounding 4294967295 bits up to bytes
    // needs more than 32 bits: adding 7 would wrap to 6 and give a row of 0 bytes.
    EXPECT_EQ(image.row_bytes, size_t(0x20000000));
    // Without a limit: the stripe buffers cannot be had, and the one-call
    // buffer it would need is refused before anything else.
    jbig_decode_options unlimited;
    jbig_decode_defaults(&unlimited);
    // Zero turns the pixel limit off. One stripe would then take 4096 rows of 536870912 bytes,
    // which is 2 TiB.
    unlimited.max_pixels = 0;
    o = decodeInPieces(stream, {}, &unlimited);
    EXPECT_EQ(o.lastPush, JBIG_ERR_NO_MEMORY);
    EXPECT_EQ(o.finish, JBIG_ERR_NO_MEMORY);
    // Cleared so that the row size checked below must come from this call and not from the earlier
    // one.
    image = jbig_image{};
    EXPECT_EQ(jbig_decode(stream.data(), stream.size(), &unlimited, out.data(), out.size(), 0, &image),
              JBIG_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(image.row_bytes, size_t(0x20000000));
}

TEST(ApiStreamDecoder, ACallbackThatStopsEndsTheDecoding) {
    TestImage im;
    const std::vector<uint8_t> stream = simpleStream(&im);
    Outcome o;
    // Row 13 lies inside the second stripe, so the stop has to take effect in the middle of a
    // stripe.
    o.rows.stopAt = 13;
    jbig_decoder* d = nullptr;
    ASSERT_EQ(jbig_decoder_create(&d, nullptr, keepRow, &o.rows), JBIG_OK);
    EXPECT_EQ(jbig_decoder_push(d, stream.data(), stream.size(), nullptr), JBIG_ERR_CALLBACK);
    EXPECT_EQ(o.rows.numbers.size(), 14u);
    // After a failure push reports a call out of order, while finish still returns the original
    // cause.
    EXPECT_EQ(jbig_decoder_push(d, stream.data(), 1, nullptr), JBIG_ERR_STATE);
    EXPECT_EQ(jbig_decoder_finish(d), JBIG_ERR_CALLBACK);
    jbig_decoder_destroy(d);
}

TEST(ApiStreamDecoder, BytesAfterTheEndAreNotTaken) {
    TestImage im;
    std::vector<uint8_t> stream = simpleStream(&im);
    const size_t length = stream.size();
    stream.insert(stream.end(), 100, 0x55);
    // The first push is left out, ends soon after the header, stops just short of the end, or
    // covers the stream exactly.
    for (size_t first : {size_t(0), size_t(25), length - 3, length}) {
        Rows rows;
        jbig_decoder* d = nullptr;
        ASSERT_EQ(jbig_decoder_create(&d, nullptr, keepRow, &rows), JBIG_OK);
        size_t used = 0, total = 0;
        int r = JBIG_OK;
        if (first != 0) {
            r = jbig_decoder_push(d, stream.data(), first, &used);
            total += used;
        }
        // When the first push already reached the end it returned JBIG_DONE, and a second push
        // would have nothing to add to the total.
        if (r == JBIG_OK) {
            r = jbig_decoder_push(d, stream.data() + first, stream.size() - first, &used);
            total += used;
        }
        EXPECT_EQ(r, JBIG_DONE);
        EXPECT_EQ(total, length) << "first push " << first;
        // Unlike a failed decoder, a completed one answers further pushes with JBIG_DONE and takes
        // no bytes.
        EXPECT_EQ(jbig_decoder_push(d, stream.data(), 5, &used), JBIG_DONE);
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(jbig_decoder_finish(d), JBIG_OK);
        EXPECT_EQ(rows.numbers.size(), im.height);
        jbig_decoder_destroy(d);
    }
}

TEST(ApiStreamDecoder, InfoAndPullCallsFollowTheStream) {
    TestImage im;
    const std::vector<uint8_t> stream = simpleStream(&im);
    jbig_decoder* d = nullptr;
    ASSERT_EQ(jbig_decoder_create(&d, nullptr, nullptr, nullptr), JBIG_OK);
    jbig_info info;
    jbig_image image;
    EXPECT_EQ(jbig_decoder_info(d, &info, &image), JBIG_ERR_NEED_MORE);
    ASSERT_EQ(jbig_decoder_push(d, stream.data(), 10, nullptr), JBIG_OK);
    EXPECT_EQ(jbig_decoder_info(d, &info, &image), JBIG_ERR_NEED_MORE);
    // The stream is complete although no row has been read; the decoder keeps the 60 rows until
    // they are pulled.
    ASSERT_EQ(jbig_decoder_push(d, stream.data() + 10, stream.size() - 10, nullptr), JBIG_DONE);
    ASSERT_EQ(jbig_decoder_info(d, &info, &image), JBIG_OK);
    EXPECT_EQ(info.width, 100u);
    EXPECT_EQ(image.height, 60u);
    EXPECT_EQ(image.row_bytes, 13u);
    // Rows out at a stride, the buffer size checked for the rows copied.
    std::vector<uint8_t> out(16 * 4, 0xEE);
    uint32_t got = 0, first = 99;
    // Four rows at stride 16 need 16 * 3 + 13 = 61 bytes, since the last row needs no padding
    // behind it. This buffer size is one byte short.
    EXPECT_EQ(jbig_decoder_read_rows(d, out.data(), 16 * 3 + 12, 16, 4, &got, &first), JBIG_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(got, 0u);
    // A stride of 12 cannot hold a row of 13 bytes.
    EXPECT_EQ(jbig_decoder_read_rows(d, out.data(), out.size(), 12, 4, &got, &first), JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(jbig_decoder_read_rows(d, out.data(), 16 * 3 + 13, 16, 4, &got, &first), JBIG_OK);
    EXPECT_EQ(got, 4u);
    // Still row 0: the two refused reads consumed nothing.
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(out[13], 0xEE);  // between the rows: untouched
    TestImage decoded = apiDecode(stream);
    // The second row starts at byte 16 in the strided buffer and at byte 13 in the packed image.
    EXPECT_TRUE(std::equal(out.begin() + 16, out.begin() + 29, decoded.pixels.begin() + 13));
    uint32_t total = got;
    // Stride 0 means packed rows. The remaining 56 rows come in batches of up to 4, and a
    // successful call with no rows ends the loop.
    while (jbig_decoder_read_rows(d, out.data(), out.size(), 0, 4, &got, &first) == JBIG_OK && got != 0) {
        EXPECT_EQ(first, total);
        total += got;
    }
    EXPECT_EQ(total, 60u);
    EXPECT_EQ(jbig_decoder_finish(d), JBIG_OK);
    jbig_decoder_destroy(d);

    // A callback decoder has no rows to pull.
    Rows rows;
    ASSERT_EQ(jbig_decoder_create(&d, nullptr, keepRow, &rows), JBIG_OK);
    EXPECT_EQ(jbig_decoder_read_rows(d, out.data(), out.size(), 0, 1, &got, nullptr), JBIG_ERR_STATE);
    jbig_decoder_destroy(d);
    jbig_decoder_destroy(nullptr);
    EXPECT_EQ(jbig_decoder_create(nullptr, nullptr, nullptr, nullptr), JBIG_ERR_INVALID_ARGUMENT);
    jbig_decode_options bad;
    jbig_decode_defaults(&bad);
    bad.plane_coding = 7;
    EXPECT_EQ(jbig_decoder_create(&d, &bad, nullptr, nullptr), JBIG_ERR_INVALID_ARGUMENT);
    // d still held the address of the destroyed decoder, so a failing create must overwrite it
    // with null.
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(jbig_decoder_push(nullptr, stream.data(), 1, nullptr), JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(jbig_decoder_finish(nullptr), JBIG_ERR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace jbig::test
