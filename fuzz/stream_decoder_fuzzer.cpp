// Fuzzes the C library's streaming decoder (jbig_decoder_*): the stream is
// pushed whole, then in pieces whose sizes come from the input, then pulled
// in other pieces; where the pieces end must change neither a result nor a
// row. Rows must arrive once each, top to bottom, inside the image. The
// one-call decode then runs into a buffer of exactly the size it asks for,
// so AddressSanitizer sees any row written past it. Every host block must be
// back after each run, and no run may cost more than its output allows: the
// decisions the decoder decoded plus the host bytes it held at most, against
// kCostPerPixel per pixel of the delivered layer (of the rows delivered and
// one stripe more while the height is open) plus kCostConstant.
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

struct Outcome {
    int push = JBIG_OK;    // the first push result other than JBIG_OK, or JBIG_OK
    int finish = JBIG_OK;
    std::vector<uint32_t> numbers;
    std::vector<uint8_t> bytes;
    bool operator==(const Outcome& o) const {
        return push == o.push && finish == o.finish && numbers == o.numbers && bytes == o.bytes;
    }
};

int keepRow(void* user, uint32_t row, const uint8_t* pixels, size_t rowBytes) {
    auto* o = static_cast<Outcome*>(user);
    if (!o->numbers.empty() && row <= o->numbers.back()) fail("rows out of order or twice");
    o->numbers.push_back(row);
    o->bytes.insert(o->bytes.end(), pixels, pixels + rowBytes);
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
    if (jbig_decoder_info(d, &info, &image) == JBIG_OK) {
        uint64_t rows = image.height;
        if (image.height == JBIG_HEIGHT_UNKNOWN) {
            uint64_t stripe = image.layer >= 32 ? 0xFFFFFFFFu : uint64_t(info.stripe_rows) << image.layer;
            if (stripe > 0xFFFFFFFFu) stripe = 0xFFFFFFFFu;
            rows = rowsDelivered + stripe;
        }
        pixels = uint64_t(image.width) * rows;
    }
    if (cost > kCostPerPixel * pixels + kCostConstant) {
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
    if (o.finish == JBIG_OK && !o.numbers.empty() && o.numbers.back() >= image.height)
        fail("a row beyond the image's height");
    if (o.bytes.size() != o.numbers.size() * image.row_bytes) fail("rows of the wrong length");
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
    checkCost(d, o.numbers.size());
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
        rows.resize(image.row_bytes * take + 1);
        for (uint32_t got = 1; got != 0;) {
            uint32_t first = 0;
            if (jbig_decoder_read_rows(d, rows.data(), rows.size(), 0, take, &got, &first) != JBIG_OK)
                fail("read_rows failed");
            for (uint32_t i = 0; i < got; ++i) o.numbers.push_back(first + i);
            o.bytes.insert(o.bytes.end(), rows.begin(), rows.begin() + ptrdiff_t(got * image.row_bytes));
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
    checkCost(d, o.numbers.size());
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
    if (streamSize >= 20 && !decodeWorkFits(viewHeader(stream), streamSize - 20)) return 0;

    jbig_decode_options options;
    jbig_decode_defaults(&options);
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

    jbig_image image;
    beginInput();
    int r = jbig_decode_size(stream, streamSize, &options, &image);
    endInput("jbig_decode_size");
    if (r == JBIG_OK) {
        const uint64_t bytes = uint64_t(image.row_bytes) * image.height;
        if (bytes > kOutputBudget || bytes == 0) return 0;
        std::vector<uint8_t> out(static_cast<size_t>(bytes));
        beginInput();
        r = jbig_decode(stream, streamSize, &options, out.data(), out.size(), 0, &image);
        // Its decoder is inside the call: the host bytes it allocated are what
        // can be seen of its cost (the caller's buffer is not among them).
        const uint64_t allocated = hostTestTotalBytes();
        endInput("jbig_decode");
        if (allocated > kCostPerPixel * uint64_t(image.width) * image.height + kCostConstant)
            fail("jbig_decode allocated more than its output allows");
        if (!documented(r) || r == JBIG_DONE) fail("jbig_decode returned an undocumented result");
    }
    return 0;
}
