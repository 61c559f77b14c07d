// Fuzzes the C library's streaming encoder (jbig_encoder_*) against its
// one-call encode: for an image and coding choices taken from the input, the
// rows pushed in any split (pieces of 0 to 40 rows, sizes from the input, the
// write callback's chunks as they come) must give exactly the bytes of
// jbig_encode, and both calls the same result. The stream must decode back
// to the image.
//
// Input: width - 1 (1 byte, so 1 .. 256), height - 1 (1 byte), planes (1 byte,
// 1 .. 8 by its low three bits + 1), options (1 byte: TPBON, TPDON, DPON,
// two-line template, SDRST, Gray planes, our private comment), layers (1 .. 3),
// stripe rows (0 = the module's rule), MX, AT offset (statistics or a fixed
// TX), a split seed, then the pixel bytes (repeated to fill the image).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "host/host_test_controls.h"
#include "jbig.h"

namespace {

using jbig::fuzz::fail;

inline constexpr size_t kPrefix = 9;

int collect(void* user, const void* bytes, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    const auto* b = static_cast<const uint8_t*>(bytes);
    out->insert(out->end(), b, b + size);
    return 0;
}

struct Split {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return (state >> 16) % 41;  // 0 .. 40 rows
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kPrefix + 1) return 0;
    const uint32_t width = uint32_t(data[0]) + 1, height = uint32_t(data[1]) + 1;
    const uint32_t planes = (data[2] & 7u) + 1;
    const uint8_t flags = data[3];
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.options = (flags & 1 ? uint32_t(JBIG_OPT_TPBON) : 0u) | (flags & 2 ? uint32_t(JBIG_OPT_TPDON) : 0u) |
                     (flags & 4 ? uint32_t(JBIG_OPT_DPON) : 0u);
    params.template_lines = flags & 8 ? JBIG_TEMPLATE_TWO_LINE : JBIG_TEMPLATE_THREE_LINE;
    params.stripe_reset = flags & 16 ? 1u : 0u;
    params.plane_coding = (flags & 32) && planes >= 2 ? JBIG_PLANES_GRAY : JBIG_PLANES_PLAIN;
    params.meta_comment = flags & 64 ? 1u : 0u;
    params.layers = 1u + data[4] % 3u;
    params.stripe_rows = data[5] % 4 == 0 ? uint32_t(JBIG_STRIPE_ROWS_AUTO) : 1u + data[5] / 4u;
    params.max_tx = data[6] & 0x7F;
    const uint32_t firstTx = params.template_lines == JBIG_TEMPLATE_TWO_LINE ? 5u : 3u;
    if (data[7] < 128 || params.max_tx < firstTx) {
        params.at_offset = data[7] < 64 || params.max_tx < firstTx ? JBIG_AT_STATISTICS : 0;
    } else {
        params.at_offset = int32_t(firstTx + data[7] % (params.max_tx - firstTx + 1));
    }
    Split split{data[8]};

    const size_t rowBytes = (size_t(width) * planes + 7) / 8;
    std::vector<uint8_t> pixels(rowBytes * height);
    const uint8_t* source = data + kPrefix;
    const size_t sourceSize = size - kPrefix;
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = source[i % sourceSize];

    hostTestReset();
    void* whole = nullptr;
    size_t wholeSize = 0;
    const int one = jbig_encode(pixels.data(), 0, width, height, planes, &params, &whole, &wholeSize);

    std::vector<uint8_t> streamed;
    jbig_encoder* enc = nullptr;
    int r = jbig_encoder_create(&enc, width, height, planes, &params, collect, &streamed);
    for (uint32_t row = 0; r == JBIG_OK && row < height;) {
        uint32_t n = split.next();
        if (n > height - row) n = height - row;
        r = jbig_encoder_push_rows(enc, pixels.data() + size_t(row) * rowBytes, rowBytes, n);
        row += n;
    }
    if (r == JBIG_OK) r = jbig_encoder_finish(enc);
    jbig_encoder_destroy(enc);

    if (r != one) fail("the streaming encoder's result differs from the one-call encode's");
    if (one == JBIG_OK) {
        if (streamed.size() != wholeSize || std::memcmp(streamed.data(), whole, wholeSize) != 0)
            fail("the streaming encoder's bytes differ from the one-call encode's");
        std::vector<uint8_t> back(pixels.size() + 1);
        jbig_image image;
        if (jbig_decode(whole, wholeSize, nullptr, back.data(), back.size(), 0, &image) != JBIG_OK)
            fail("the encoded stream does not decode");
        if (image.width != width || image.height != height || image.row_bytes != rowBytes)
            fail("the decoded image has another size");
        // The rows' pixels, padding bits after the last pixel left out.
        const uint32_t tailBits = uint32_t((size_t(width) * planes) % 8);
        const uint8_t lastMask = tailBits == 0 ? 0xFF : uint8_t(0xFF << (8 - tailBits));
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* a = pixels.data() + size_t(y) * rowBytes;
            const uint8_t* b = back.data() + size_t(y) * rowBytes;
            if (std::memcmp(a, b, rowBytes - 1) != 0 || ((a[rowBytes - 1] ^ b[rowBytes - 1]) & lastMask) != 0)
                fail("the decoded rows differ from the image");
        }
    }
    jbig_free(whole);
    if (hostTestLiveBlocks() != 0) fail("host blocks left allocated");
    return 0;
}
