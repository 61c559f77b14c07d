// Inputs the fuzz harnesses found, kept as regression cases with the bytes
// inline. Each case says what went wrong.
#include <gtest/gtest.h>

#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/stream_intake.h"
#include "decoder/stripe_routines.h"
#include "host/host_test_controls.h"
#include "robustness_fixtures.h"

namespace jbig::robustness {
namespace {

// The memory decode of fltLoadBuffer with the data after the header fed to
// the intake in blocks of `block` bytes.
int32_t decodeInBlocks(const Bytes& stream, uint32_t block, Bytes& output) {
    DecoderState st;
    int32_t status = setupDecoder(&st, stream.data(), nullptr, 0xFFFF, 0xFFFF);
    if (status < 1) return status;
    const StripeRoutine routine = st.D == 0 ? decodeStripeFast : decodeStripeLayered;
    const uint8_t* data = stream.data() + 20;
    uint32_t left = uint32_t(stream.size() - 20);
    do {
        uint32_t piece = left < block ? left : block;
        uint16_t consumed = 0;
        status = feedDecoder(&st, data, piece, &consumed, nullptr, output.data(), routine);
        while (status == kStatusMoreData && consumed < piece)
            status = feedDecoder(&st, data, piece, &consumed, nullptr, output.data(), routine);
        data += piece;
        left -= piece;
    } while (status == kStatusMoreData && left > 0);
    releaseDecoder(&st);
    return status;
}

// fuzz_load_buffer, "feeding in other blocks changed the result": a COMMENT
// segment inside a stripe's coded data. Fed whole, the arithmetic decoder
// sees ESC COMMENT ahead, takes it for the end of the stripe's data, fills
// the stripe from zero bits, and the data byte behind the comment then gives
// fltErrBadStream. Fed in blocks that end before the ESC, the decoder only
// runs out of input, the comment is skipped, and decoding goes on with that
// byte (the result is 105). The result must not depend on where blocks end;
// fltLoad feeds 1024-byte blocks and fltLoadBuffer 65535-byte pieces, so the
// same stream can load differently on the two paths.
// The decoder now stops at such a segment as it does at a block end.
TEST(RobustnessRegression, CommentInsideStripeDataLoadsTheSameInAnyBlocks) {
    const Bytes stream = {
        // DL 0, D 0, P 1, XD 14400, YD 20, L0 10, MX 16, MY 0, ORDER 0, OPTIONS VLENGTH
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x38, 0x40, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x0A,
        0x10, 0x00, 0x00, 0x20,
        // six bytes of coded data, COMMENT of 3 bytes, one more data byte
        0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x03, 0x4C, 0xE0, 0x01, 0x04};
    test::HostControlsGuard guard;
    Bytes whole(size_t(14400 / 8) * 20 + 1, 0);
    const int32_t want = fltLoadBuffer(stream.data(), uint32_t(stream.size()), whole.data(), 0, 14400, 20, 0, 0, 0);
    for (uint32_t block = 1; block <= stream.size() - 20; ++block) {
        Bytes rows(whole.size(), 0);
        EXPECT_EQ(decodeInBlocks(stream, block, rows), want) << "blocks of " << block;
        EXPECT_EQ(rows, whole) << "blocks of " << block;
    }
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

// fuzz_load_buffer, heap-buffer-overflow in deliverRows (row_delivery.cpp,
// the copy into the output buffer): a memory stream whose header leaves the
// height open (YD 0xFFFFFFFF) and that never says it with NEWLEN has no last
// row, so a caller cannot size the output for "every row of the delivered
// layer"; the most it can plan for is what 16-bit row numbers count, 65536
// rows. The decoder kept delivering row 65536, 65537, ... behind that, a
// stripe's rows at each stripe end, past any buffer. The decoder now takes an open
// height from the stream's NEWLEN and refuses a stream that never gives it.
TEST(RobustnessRegression, OpenHeightNeverWritesPastRow65535) {
    struct Case {
        const char* what;
        uint32_t width;
        Bytes stream;
    };
    std::vector<Case> cases;
    // 65540 one-row stripes of an 8-pixel image, each just ESC SDNORM.
    Bytes stripes = test::makeHeader(Bih{0, 0, 1, 8, 0xFFFFFFFFu, 1, 0, 0, 0, 0});
    for (int i = 0; i < 65540; ++i) test::appendMarker(stripes, 0x02);
    cases.push_back({"65540 stripes of one row", 8, stripes});
    // The fuzz input: 32 pixels wide, stripes of 16429 rows, four stripe ends.
    cases.push_back({"fuzz input, stripes of 16429 rows", 32,
                     {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x40,
                      0x2d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa4, 0xe1, 0x00, 0x00, 0x18, 0x3c, 0x5e,
                      0xf6, 0x05, 0xd7, 0x47, 0x00, 0x1e, 0x00, 0x28, 0x00, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00,
                      0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00, 0x00, 0x08, 0xfb, 0x9c, 0x76, 0xd7,
                      0xd7, 0x18, 0x8d, 0x67, 0x7e, 0x35, 0x6a, 0x60, 0xff, 0x02, 0xff, 0x00, 0xc8, 0x80, 0xff,
                      0x02, 0x29, 0xcf, 0x43, 0xfe, 0x08, 0x84, 0x80, 0xff, 0x02, 0x4a, 0x00, 0x00, 0x7d, 0x33,
                      0xbc, 0x38, 0xff, 0x02}});
    test::HostControlsGuard guard;
    for (const Case& c : cases) {
        const size_t rows = 65536 * size_t((c.width + 7) / 8), guardBytes = 4096;
        Bytes output(rows + guardBytes, 0x5A);
        const int32_t rc = fltLoadBuffer(c.stream.data(), uint32_t(c.stream.size()), output.data(), 0, c.width,
                                         0x7FFFFFFF, 0, 0, 0);
        EXPECT_TRUE(rc == fltSuccess || rc == fltStatusMoreData || rc == fltErrBadFormat ||
                    rc == fltErrBadStream || rc == fltErrUnsupported)
            << c.what << ": " << rc;
        for (size_t i = rows; i < output.size(); ++i)
            ASSERT_EQ(output[i], 0x5A) << c.what << ": byte " << i << " written";
        EXPECT_EQ(hostTestLiveBlocks(), 0u);
    }
}

}  // namespace
}  // namespace jbig::robustness
