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
//
// Every decode runs once more with several threads (2 to 8, from the input):
// the stripe runs between SDRST markers and the planes are then decoded side
// by side, and the results, rows and rows_delivered must be those of one
// thread. Those decodes allocate through a counting allocator of the
// harness's own (the host kernel's counters are per thread), under the same
// memory budget, and their cost is counted from it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// The allocator of the decodes with several threads: every thread's blocks
// counted in one place, the live bytes held to the host's memory budget.
struct CountingMemory {
    std::atomic<uint64_t> liveBytes{0};
    std::atomic<uint64_t> liveBlocks{0};
    std::atomic<uint64_t> totalBytes{0};
};

// Each block carries its size in front (16 bytes keep the block aligned).
inline constexpr size_t kBlockHead = 16;

void* countedAlloc(void* user, size_t size) {
    auto* m = static_cast<CountingMemory*>(user);
    if (m->liveBytes.fetch_add(size) + size > kMemoryBudget) {
        m->liveBytes.fetch_sub(size);
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(kBlockHead + size));
    if (block == nullptr) {
        m->liveBytes.fetch_sub(size);
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    m->liveBlocks.fetch_add(1);
    m->totalBytes.fetch_add(size);
    return block + kBlockHead;
}

void countedFree(void* user, void* block) {
    if (block == nullptr) return;
    auto* m = static_cast<CountingMemory*>(user);
    uint8_t* head = static_cast<uint8_t*>(block) - kBlockHead;
    size_t size = 0;
    std::memcpy(&size, head, sizeof size);
    m->liveBytes.fetch_sub(size);
    m->liveBlocks.fetch_sub(1);
    std::free(head);
}

// Where a decode's blocks come from: the host kernel (one thread) or a
// counting allocator (several).
struct DecodeMemory {
    CountingMemory counts;
    jbig_allocator allocator{countedAlloc, nullptr, countedFree, &counts};
};

// Starts a decode: the host's counters for one thread, the allocator's for
// several (options.allocator set by the caller).
void beginDecode(DecodeMemory* memory) {
    beginInput();
    if (memory != nullptr) {
        memory->counts.liveBytes = 0;
        memory->counts.liveBlocks = 0;
        memory->counts.totalBytes = 0;
    }
}

// Ends a decode: every block back, wherever it came from.
void endDecode(const DecodeMemory* memory, const char* entry) {
    if (memory != nullptr && memory->counts.liveBlocks != 0) {
        std::fprintf(stderr, "%s (threads) left %llu blocks allocated\n", entry,
                     static_cast<unsigned long long>(memory->counts.liveBlocks.load()));
        std::abort();
    }
    endInput(entry);
}

// Bytes the decode has allocated since it began.
uint64_t bytesAllocated(const DecodeMemory* memory) {
    return memory != nullptr ? memory->counts.totalBytes.load() : hostTestTotalBytes();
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
    bool operator==(const Outcome& o) const { return push == o.push && finish == o.finish && sameRows(o); }
    bool sameRows(const Outcome& o) const { return rows == o.rows && bytes == o.bytes && digest == o.digest; }
    // The decode's answer: the push that failed, else finish.
    int result() const { return push < 0 ? push : finish; }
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
void checkCost(const jbig_decoder* d, size_t rowsDelivered, const DecodeMemory* memory) {
    jbig_info info;
    jbig_image image;
    const uint64_t work = jbig::api::decoderWork(d);
    const uint64_t bytes = bytesAllocated(memory);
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

Outcome pushed(const uint8_t* stream, size_t size, const jbig_decode_options& options, uint32_t seed,
               const DecodeMemory* memory) {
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
    checkCost(d, o.rows, memory);
    jbig_decoder_destroy(d);
    return o;
}

Outcome pulled(const uint8_t* stream, size_t size, const jbig_decode_options& options, uint32_t seed,
               const DecodeMemory* memory) {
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
    checkCost(d, o.rows, memory);
    jbig_decoder_destroy(d);
    return o;
}

bool documented(int r) { return r <= JBIG_DONE && r >= JBIG_ERR_TOO_LARGE; }

// Fails with both outcomes shown, when they differ: in every result, or
// (answerOnly) in the decode's answer and rows. Planes decoded side by side
// wait for enough bytes before they decode, so with threads a fault may be
// told by a later push or by finish, never with another answer or rows.
void sameOutcome(const Outcome& a, const Outcome& b, const char* what, bool answerOnly = false) {
    if (answerOnly ? a.result() == b.result() && a.sameRows(b) : a == b) return;
    std::fprintf(stderr, "push %d / %d, finish %d / %d, rows %llu / %llu, last row %u / %u\n", a.push, b.push,
                 a.finish, b.finish, static_cast<unsigned long long>(a.rows), static_cast<unsigned long long>(b.rows),
                 a.lastRow, b.lastRow);
    fail(what);
}

bool outOfMemory(const Outcome& o) { return o.push == JBIG_ERR_NO_MEMORY || o.finish == JBIG_ERR_NO_MEMORY; }

// The streaming decodes of one thread count: pushed whole, pushed in pieces,
// pulled. memory null: one thread, on the host kernel's memory.
struct Streamed {
    Outcome whole, split, pull;
    bool memory = false;  // one of them ran out of memory
};

Streamed streamDecodes(const uint8_t* stream, size_t size, const jbig_decode_options& options, uint32_t seed,
                       DecodeMemory* memory) {
    Streamed s;
    beginDecode(memory);
    s.whole = pushed(stream, size, options, 0, memory);
    endDecode(memory, "the whole push");
    if (!documented(s.whole.push) || !documented(s.whole.finish)) fail("an undocumented result");
    beginDecode(memory);
    s.split = pushed(stream, size, options, seed + 1, memory);
    endDecode(memory, "the split push");
    beginDecode(memory);
    s.pull = pulled(stream, size, options, seed, memory);
    endDecode(memory, "the pulled decode");
    // The same blocks are asked for whatever the split, except the growing
    // buffers of the stream's start and the held rows: a budget met by one
    // run proves nothing about the other.
    s.memory = outOfMemory(s.whole) || outOfMemory(s.split) || outOfMemory(s.pull);
    if (!s.memory) {
        sameOutcome(s.whole, s.split, "a split push changed the result or the rows", memory != nullptr);
        sameOutcome(s.whole, s.pull, "pulling changed the result or the rows", memory != nullptr);
    }
    return s;
}

// A one-call decode into out (cleared first), its result and rows_delivered.
struct OneCall {
    int result = JBIG_OK;
    uint32_t delivered = 0;
};

OneCall oneCallDecode(const uint8_t* stream, size_t size, const jbig_decode_options& options,
                      std::vector<uint8_t>& out, jbig_image* image, DecodeMemory* memory) {
    OneCall c;
    std::fill(out.begin(), out.end(), uint8_t(0));
    jbig_decode_options oneCall = options;
    oneCall.rows_delivered = &c.delivered;
    beginDecode(memory);
    c.result = jbig_decode(stream, size, &oneCall, out.data(), out.size(), 0, image);
    // Its decoder is inside the call: the bytes it allocated are what can be
    // seen of its cost (the caller's buffer is not among them).
    const uint64_t allocated = bytesAllocated(memory);
    endDecode(memory, "jbig_decode");
    if (allocated > costBudget(uint64_t(image->width) * image->height, image->planes))
        fail("jbig_decode allocated more than its output allows");
    if (!documented(c.result) || c.result == JBIG_DONE) fail("jbig_decode returned an undocumented result");
    return c;
}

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

    // The same decodes with several threads: 2 to 8, so that with planes
    // some counts leave threads beyond one per plane for stripe runs.
    DecodeMemory threadMemory;
    jbig_decode_options threaded = options;
    threaded.threads = 2 + seed % 7;
    threaded.allocator = &threadMemory.allocator;

    const Streamed one = streamDecodes(stream, streamSize, options, seed, nullptr);
    const Streamed many = streamDecodes(stream, streamSize, threaded, seed, &threadMemory);
    const bool memory = one.memory || many.memory;
    if (!memory) sameOutcome(one.whole, many.whole, "threads changed the streaming result or the rows", true);
    const Outcome& whole = one.whole;

    // The one-call decode: into a buffer of exactly the size jbig_decode_size
    // gives (also with CORRUPT, for a NEWLEN that comes too late), the same
    // result and rows as the whole push.
    jbig_image image{};
    image.height = JBIG_HEIGHT_UNKNOWN;
    beginInput();
    const int sizeResult = jbig_decode_size(stream, streamSize, &options, &image);
    endInput("jbig_decode_size");
    const bool sized =
        sizeResult == JBIG_OK || (sizeResult == JBIG_ERR_CORRUPT && image.height != JBIG_HEIGHT_UNKNOWN);
    if (!sized) return 0;
    const uint64_t bytes = uint64_t(image.row_bytes) * image.height;
    if (bytes > kOutputBudget || bytes == 0) return 0;
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    const OneCall call = oneCallDecode(stream, streamSize, options, out, &image, nullptr);
    const int r = call.result;
    if (sizeResult == JBIG_ERR_CORRUPT && r != JBIG_ERR_CORRUPT && r != JBIG_ERR_NO_MEMORY)
        fail("jbig_decode_size said CORRUPT, jbig_decode did not");
    // (A header the streaming decoder refuses for the pixel limit is
    // decoded by the one-call path for the height a NEWLEN states.)
    const int streamed = whole.push != JBIG_OK && whole.push != JBIG_DONE ? whole.push : whole.finish;
    if (!memory && r != JBIG_ERR_NO_MEMORY && streamed != JBIG_ERR_TOO_LARGE) {
        if (r != streamed) fail("jbig_decode and the streaming decoder gave different results");
        Outcome rows;
        for (uint32_t n = 0; n < call.delivered; ++n)
            rows.add(n, out.data() + size_t(n) * image.row_bytes, image.row_bytes);
        rows.push = whole.push;
        rows.finish = whole.finish;
        sameOutcome(whole, rows, "jbig_decode and the streaming decoder delivered different rows");
    }

    // With several threads: the same result, rows_delivered and bytes.
    std::vector<uint8_t> threadedOut(out.size());
    jbig_image threadedImage = image;
    const OneCall threadedCall = oneCallDecode(stream, streamSize, threaded, threadedOut, &threadedImage, &threadMemory);
    if (r != JBIG_ERR_NO_MEMORY && threadedCall.result != JBIG_ERR_NO_MEMORY) {
        if (threadedCall.result != r) fail("threads changed jbig_decode's result");
        if (threadedCall.delivered != call.delivered) fail("threads changed jbig_decode's rows_delivered");
        if (threadedOut != out) fail("threads changed the rows jbig_decode wrote");
    }
    return 0;
}
