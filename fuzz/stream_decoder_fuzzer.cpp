// Fuzzes the C library's streaming decoder (jbig_decoder_*): the stream is
// pushed whole, then in pieces whose sizes come from the input, then pulled
// in other pieces; where the pieces end must change neither a result nor a
// row. Rows must arrive once each, top to bottom, inside the image. The
// one-call decode then runs into a buffer of exactly the size it asks for,
// so AddressSanitizer sees any row written past it. Every host block must be
// back after each run, and no run may cost more than its output allows: the
// decisions the decoder decoded plus the host bytes it held at most, against
// the budget of the delivered layer's plane pixels (of the rows delivered and
// one stripe more while the height is open). Nothing is skipped for its size:
// every decode runs under a pixel limit in step with the input's bytes
// (pixelLimitFor), so the library's own limit, which counts planes, must keep
// a few bytes from asking for a huge image; the harness keeps a digest of
// the rows, not the rows, so its own memory does not grow with them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/decoder_work.h"
#include "fuzz_common.h"
#include "host/host_test_controls.h"
#include "jbig.h"

namespace {

using namespace jbig::fuzz;

// Largest piece of a split push: small pieces end inside markers and comments.
inline constexpr uint32_t kMaxPiece = 97;

// Plane pixels a decode may deliver per byte of the stream, and the most of
// them: a few coded bytes can stand for a huge blank image, which the
// library's pixel limit must refuse before it costs more than the input is
// worth. (2^10 a byte lets the seeds of our encoder decode whole.)
inline constexpr uint64_t kPixelsPerByte = 1u << 10;
inline constexpr uint64_t kMinPixelLimit = 1u << 16;

uint64_t pixelLimitFor(size_t streamBytes) {
    const uint64_t limit = kPixelsPerByte * streamBytes;
    return limit < kMinPixelLimit ? kMinPixelLimit : limit > kPixelBudget ? kPixelBudget : limit;
}

// What a decode delivered: results, and the rows as a count, the last row
// number and a digest of numbers and bytes (the rows themselves would make
// the harness's memory grow with the image).
struct Outcome {
    int push = JBIG_OK;    // the first push result other than JBIG_OK, or JBIG_OK
    int finish = JBIG_OK;
    uint64_t rows = 0;
    uint32_t lastRow = 0;
    uint64_t bytes = 0;
    uint64_t digest = 0xCBF29CE484222325ull;
    bool operator==(const Outcome& o) const {
        return push == o.push && finish == o.finish && rows == o.rows && bytes == o.bytes && digest == o.digest;
    }
    void mix(uint8_t b) { digest = (digest ^ b) * 0x100000001B3ull; }
    void add(uint32_t row, const uint8_t* pixels, size_t rowBytes) {
        if (rows != 0 && row <= lastRow) fail("rows out of order or twice");
        ++rows;
        lastRow = row;
        bytes += rowBytes;
        for (int shift = 0; shift < 32; shift += 8) mix(uint8_t(row >> shift));
        for (size_t i = 0; i < rowBytes; ++i) mix(pixels[i]);
    }
};

int keepRow(void* user, uint32_t row, const uint8_t* pixels, size_t rowBytes) {
    static_cast<Outcome*>(user)->add(row, pixels, rowBytes);
    return 0;
}

// Piece sizes from a small generator seeded by the input: 1 .. kMaxPiece.
struct Pieces {
    uint32_t state;
    size_t next() {
        state = state * 1664525u + 1013904223u;
        return 1 + (state >> 16) % kMaxPiece;
    }
};

// The decoding cost (decisions decoded, the core's work count, plus the host
// bytes allocated since the input began) against the output, by the rule
// every harness applies (fuzz_common.h): the delivered layer as the header
// (or a NEWLEN) states it, which is what the caller asked for and what a
// one-call decode fills; for a height still open, the rows delivered and one
// stripe of the delivered layer more, which a stream may end or fail in
// before its rows can leave.
void checkCost(const jbig_decoder* d, size_t rowsDelivered) {
    jbig_info info;
    jbig_image image;
    const uint64_t work = jbig::api::decoderWork(d);
    const uint64_t bytes = hostTestTotalBytes();
    const uint64_t cost = work + bytes;
    uint64_t pixels = 0;
    info.planes = 1;
    if (jbig_decoder_info(d, &info, &image) == JBIG_OK) {
        uint64_t rows = image.height;
        if (image.height == JBIG_HEIGHT_UNKNOWN) {
            uint64_t stripe = image.layer >= 32 ? 0xFFFFFFFFu : uint64_t(info.stripe_rows) << image.layer;
            if (stripe > 0xFFFFFFFFu) stripe = 0xFFFFFFFFu;
            rows = rowsDelivered + stripe;
        }
        pixels = uint64_t(image.width) * rows;
    }
    if (cost > costBudget(pixels, info.planes)) {
        std::fprintf(stderr, "cost %llu (work %llu, bytes allocated %llu) for %llu output pixels\n",
                     static_cast<unsigned long long>(cost), static_cast<unsigned long long>(work),
                     static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(pixels));
        fail("the decode cost more than its output allows");
    }
}

void checkImage(jbig_decoder* d, const Outcome& o) {
    jbig_image image;
    if (jbig_decoder_info(d, nullptr, &image) != JBIG_OK) return;
    // (A NEWLEN that cuts rows already out fails the decoding.)
    if (o.finish == JBIG_OK && o.rows != 0 && o.lastRow >= image.height) fail("a row beyond the image's height");
    if (o.bytes != o.rows * image.row_bytes) fail("rows of the wrong length");
}

Outcome pushed(const uint8_t* stream, size_t size, const jbig_decode_options& options, uint32_t seed) {
    Outcome o;
    jbig_decoder* d = nullptr;
    if (jbig_decoder_create(&d, &options, keepRow, &o) != JBIG_OK) fail("decoder creation failed");
    Pieces pieces{seed};
    for (size_t at = 0; at < size && o.push == JBIG_OK;) {
        const size_t n = seed == 0 ? size : std::min(pieces.next(), size - at);
        o.push = jbig_decoder_push(d, stream + at, n, nullptr);
        at += n;
    }
    o.finish = jbig_decoder_finish(d);
    checkImage(d, o);
    checkCost(d, o.rows);
    jbig_decoder_destroy(d);
    return o;
}

Outcome pulled(const uint8_t* stream, size_t size, const jbig_decode_options& options, uint32_t seed) {
    Outcome o;
    jbig_decoder* d = nullptr;
    if (jbig_decoder_create(&d, &options, nullptr, nullptr) != JBIG_OK) fail("decoder creation failed");
    std::vector<uint8_t> rows;
    auto drain = [&] {
        jbig_image image;
        if (jbig_decoder_info(d, nullptr, &image) != JBIG_OK) return;
        const uint32_t take = 3;
        // A row the limit lets through is at most max_pixels bits and a
        // byte a plane; the buffer for a wider one would be the harness's
        // own blow-up (such a row never comes: read_rows then fails).
        const uint64_t widest = options.max_pixels / 8 + 32;
        rows.resize(size_t(image.row_bytes <= widest ? image.row_bytes : widest) * take + 1);
        for (uint32_t got = 1; got != 0;) {
            uint32_t first = 0;
            if (jbig_decoder_read_rows(d, rows.data(), rows.size(), 0, take, &got, &first) != JBIG_OK)
                fail("read_rows failed");
            for (uint32_t i = 0; i < got; ++i) o.add(first + i, rows.data() + i * image.row_bytes, image.row_bytes);
        }
    };
    Pieces pieces{seed * 7 + 1};
    for (size_t at = 0; at < size && o.push == JBIG_OK;) {
        const size_t n = std::min(pieces.next(), size - at);
        o.push = jbig_decoder_push(d, stream + at, n, nullptr);
        at += n;
        drain();
    }
    o.finish = jbig_decoder_finish(d);
    drain();
    checkCost(d, o.rows);
    jbig_decoder_destroy(d);
    return o;
}

bool documented(int r) { return r <= JBIG_DONE && r >= JBIG_ERR_TOO_LARGE; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParamReader params{data, size};
    const uint32_t seed = params.u8();
    const uint8_t choice = params.u8();
    const uint8_t* stream = params.rest();
    const size_t streamSize = params.restSize();

    jbig_decode_options options;
    jbig_decode_defaults(&options);
    options.max_pixels = pixelLimitFor(streamSize);
    if (choice & 0x10) options.layer = choice & 0x0F;
    if (choice & 0x20) options.max_width = 64;
    static constexpr int32_t kCodings[4] = {JBIG_PLANES_AUTO, JBIG_PLANES_PLAIN, JBIG_PLANES_GRAY, JBIG_PLANES_AUTO};
    options.plane_coding = kCodings[choice >> 6];

    beginInput();
    const Outcome whole = pushed(stream, streamSize, options, 0);
    endInput("the whole push");
    if (!documented(whole.push) || !documented(whole.finish)) fail("an undocumented result");
    beginInput();
    const Outcome split = pushed(stream, streamSize, options, seed + 1);
    endInput("the split push");
    beginInput();
    const Outcome pull = pulled(stream, streamSize, options, seed);
    endInput("the pulled decode");
    // The same blocks are asked for whatever the split, except the growing
    // buffers of the stream's start and the held rows: a budget met by one
    // run proves nothing about the other.
    const bool memory = whole.push == JBIG_ERR_NO_MEMORY || split.push == JBIG_ERR_NO_MEMORY ||
                        pull.push == JBIG_ERR_NO_MEMORY || whole.finish == JBIG_ERR_NO_MEMORY ||
                        split.finish == JBIG_ERR_NO_MEMORY || pull.finish == JBIG_ERR_NO_MEMORY;
    if (!memory) {
        if (!(split == whole)) fail("a split push changed the result or the rows");
        if (!(pull == whole)) fail("pulling changed the result or the rows");
    }

    // The one-call decode: into a buffer of exactly the size jbig_decode_size
    // gives (also with CORRUPT, for a NEWLEN that comes too late), the same
    // result and rows as the whole push.
    jbig_image image{};
    image.height = JBIG_HEIGHT_UNKNOWN;
    beginInput();
    int r = jbig_decode_size(stream, streamSize, &options, &image);
    endInput("jbig_decode_size");
    const bool sized = r == JBIG_OK || (r == JBIG_ERR_CORRUPT && image.height != JBIG_HEIGHT_UNKNOWN);
    if (sized) {
        const int sizeResult = r;
        const uint64_t bytes = uint64_t(image.row_bytes) * image.height;
        if (bytes > kOutputBudget || bytes == 0) return 0;
        std::vector<uint8_t> out(static_cast<size_t>(bytes));
        uint32_t delivered = 0;
        jbig_decode_options oneCall = options;
        oneCall.rows_delivered = &delivered;
        beginInput();
        r = jbig_decode(stream, streamSize, &oneCall, out.data(), out.size(), 0, &image);
        // Its decoder is inside the call: the host bytes it allocated are what
        // can be seen of its cost (the caller's buffer is not among them).
        const uint64_t allocated = hostTestTotalBytes();
        endInput("jbig_decode");
        if (allocated > costBudget(uint64_t(image.width) * image.height, image.planes))
            fail("jbig_decode allocated more than its output allows");
        if (!documented(r) || r == JBIG_DONE) fail("jbig_decode returned an undocumented result");
        if (sizeResult == JBIG_ERR_CORRUPT && r != JBIG_ERR_CORRUPT && r != JBIG_ERR_NO_MEMORY)
            fail("jbig_decode_size said CORRUPT, jbig_decode did not");
        // (A header the streaming decoder refuses for the pixel limit is
        // decoded by the one-call path for the height a NEWLEN states.)
        const int streamed = whole.push != JBIG_OK && whole.push != JBIG_DONE ? whole.push : whole.finish;
        if (!memory && r != JBIG_ERR_NO_MEMORY && streamed != JBIG_ERR_TOO_LARGE) {
            if (r != streamed) fail("jbig_decode and the streaming decoder gave different results");
            Outcome one;
            for (uint32_t n = 0; n < delivered; ++n) one.add(n, out.data() + size_t(n) * image.row_bytes, image.row_bytes);
            one.push = whole.push;
            one.finish = whole.finish;
            if (!(one == whole)) fail("jbig_decode and the streaming decoder delivered different rows");
        }
    }
    return 0;
}
