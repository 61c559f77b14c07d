// Streams that other encoders may write and that the intake must read the
// same way whatever the block boundaries: trailing zero bytes left in a
// stripe's coded data.
#include <gtest/gtest.h>

#include "decoder_test_support.h"
#include "support/stream_writer.h"

namespace jbig::test {
namespace {

// Puts `zeros` 0x00 bytes in front of every entity's closing marker: the
// trailing zero bytes an encoder is allowed to keep.
Bytes withTrailingZeros(const Bytes& stream, const StreamInfo& info, size_t zeros) {
    Bytes out(stream.begin(), stream.begin() + kBihSize);
    size_t from = kBihSize;
    for (size_t end : info.entityEnds) {
        out.insert(out.end(), stream.begin() + long(from), stream.begin() + long(end - 2));
        out.insert(out.end(), zeros, 0x00);
        out.insert(out.end(), stream.begin() + long(end - 2), stream.begin() + long(end));
        from = end;
    }
    out.insert(out.end(), stream.begin() + long(from), stream.end());
    return out;
}

TEST(DecoderStreamMends, TrailingZeroBytesBeforeTheStripeEndAreIgnored) {
    struct Case {
        const char* name;
        uint8_t options, D, planes;
        uint32_t L0;
    } cases[] = {
        {"single layer, TPBON", kOptTpbOn, 0, 1, 7},
        {"single layer, two-line template", uint8_t(kOptLrlTwo), 0, 1, 16},
        {"two planes", kOptTpbOn, 0, 2, 5},
        {"progressive, TPDON and DPON", uint8_t(kOptTpbOn | kOptTpdOn | kOptDpOn), 2, 1, 4},
    };
    for (const Case& c : cases) {
        PixelImage img = structuredImage(61, 45, c.planes, 7);
        StreamSpec spec = streamSpec(c.L0, c.options, c.D, c.D > 0 ? 3 : 0);
        StreamInfo info;
        const Bytes plain = writeStream(spec, img, &info);
        const Bytes expected = deliveredRows(img);
        for (size_t zeros : {size_t(1), size_t(4), size_t(300)}) {
            const Bytes stream = withTrailingZeros(plain, info, zeros);
            for (size_t block : {size_t(1), size_t(3), size_t(1024), stream.size()}) {
                Decoded d = decodeInBlocks(stream, block, 0xFFFF, 0xFFFF, expected.size());
                EXPECT_EQ(d.status, fltSuccess) << c.name << ", " << zeros << " zeros, blocks of " << block;
                EXPECT_TRUE(d.rows == expected) << c.name << ", " << zeros << " zeros, blocks of " << block;
            }
        }
    }
}

TEST(DecoderStreamMends, OtherDataAfterTheLastRowIsStillAFault) {
    PixelImage img = structuredImage(40, 20, 1, 3);
    StreamInfo info;
    Bytes stream = writeStream(streamSpec(20), img, &info);
    // A non-zero byte behind zero bytes, before the closing marker.
    const size_t at = info.entityEnds[0] - 2;
    stream.insert(stream.begin() + long(at), {0x00, 0x00, 0x41});
    for (size_t block : {size_t(1), size_t(2), stream.size()})
        EXPECT_EQ(decodeInBlocks(stream, block, 0xFFFF, 0xFFFF, deliveredRows(img).size()).status, fltErrBadStream)
            << "blocks of " << block;
}

}  // namespace
}  // namespace jbig::test
