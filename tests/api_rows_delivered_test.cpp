// jbig_decode says how many rows it wrote (jbig_decode_options.rows_delivered):
// all of them for a whole stream; for a cut-off or damaged one the rows
// decoded before the end or the fault, the rest of the buffer untouched.
#include <gtest/gtest.h>

#include "api_test_support.h"

namespace jbig::test {
namespace {

constexpr uint8_t kUntouched = 0xA5;

struct Delivered {
    int result;
    uint32_t rows;
    std::vector<uint8_t> out;
};

Delivered decodeCounting(const std::vector<uint8_t>& stream, uint32_t height, size_t rowBytes) {
    Delivered d{0, 12345, std::vector<uint8_t>(rowBytes * height, kUntouched)};
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    options.rows_delivered = &d.rows;
    d.result = jbig_decode(stream.data(), stream.size(), &options, d.out.data(), d.out.size(), 0, nullptr);
    return d;
}

bool rowsUntouchedFrom(const Delivered& d, uint32_t row, size_t rowBytes) {
    for (size_t i = size_t(row) * rowBytes; i < d.out.size(); ++i)
        if (d.out[i] != kUntouched) return false;
    return true;
}

TEST(ApiRowsDelivered, WholeCutAndDamagedStreams) {
    const TestImage im = textLikePage(400, 600, 5);
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.stripe_rows = 20;
    int r = 0;
    const std::vector<uint8_t> stream = apiEncode(im, &params, &r);
    ASSERT_EQ(r, JBIG_OK);
    const size_t rowBytes = im.stride;

    const Delivered whole = decodeCounting(stream, im.height, rowBytes);
    EXPECT_EQ(whole.result, JBIG_OK);
    EXPECT_EQ(whole.rows, im.height);

    // Cut in the middle: the stripes before the cut, exactly; nothing after them.
    const std::vector<uint8_t> cut(stream.begin(), stream.begin() + long(stream.size() / 2));
    const Delivered c = decodeCounting(cut, im.height, rowBytes);
    EXPECT_EQ(c.result, JBIG_ERR_TRUNCATED);
    EXPECT_GT(c.rows, 0u);
    EXPECT_LT(c.rows, im.height);
    EXPECT_EQ(c.rows % 20, 0u);
    EXPECT_TRUE(std::equal(c.out.begin(), c.out.begin() + long(c.rows * rowBytes), im.pixels.begin()));
    EXPECT_TRUE(rowsUntouchedFrom(c, c.rows, rowBytes));

    // One byte changed past the middle: the first damage the decoder
    // detects stops it with the rows before its stripe delivered.
    bool sawCorrupt = false;
    for (size_t at = stream.size() / 2; at < stream.size() - 4 && !sawCorrupt; at += 7) {
        std::vector<uint8_t> damaged = stream;
        damaged[at] ^= 0x5A;
        const Delivered d = decodeCounting(damaged, im.height, rowBytes);
        if (d.result != JBIG_ERR_CORRUPT) continue;
        sawCorrupt = true;
        EXPECT_GT(d.rows, 0u) << at;
        EXPECT_LT(d.rows, im.height) << at;
        EXPECT_TRUE(rowsUntouchedFrom(d, d.rows, rowBytes)) << at;
        // The first rows, well before the damage, are the image's.
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.begin() + long(20 * rowBytes), im.pixels.begin()));
    }
    EXPECT_TRUE(sawCorrupt);

    // Failures before decoding begins say 0.
    const std::vector<uint8_t> notJbig(40, 0xFF);
    EXPECT_NE(decodeCounting(notJbig, im.height, rowBytes).result, JBIG_OK);
    EXPECT_EQ(decodeCounting(notJbig, im.height, rowBytes).rows, 0u);
}

}  // namespace
}  // namespace jbig::test
