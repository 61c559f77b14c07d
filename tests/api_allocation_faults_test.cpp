// Every allocation of a C library call, made through the caller's allocator
// (jbig_allocator), fails in turn: each run ends with JBIG_ERR_NO_MEMORY, or
// with success and exactly the fault-free result, and gives every block back
// to the allocator that gave it; no block comes from anywhere else (the host
// kernel's services see no allocation). Decodes one-call and streaming
// (callback and pull, open height), encodes one-call (fixed, progressive,
// tuned) and streaming with the height given at the end, with and without a
// realloc_fn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "host/host_test_controls.h"
#include "jbig.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"

namespace jbig::test {
namespace {

// A counting allocator that refuses its failAt-th allocation (0: none) and
// checks that it frees only its own blocks.
struct CountingMemory {
    // Counts malloc and realloc requests together, the refused one included. After a fault-free
    // run it is therefore the number of places where a failure can be injected.
    uint64_t allocations = 0;
    // Numbered from 1. The counter is raised before it is compared, so 0 never matches.
    uint64_t failAt = 0;
    // Blocks handed out and not yet given back. Whatever is left here after a call has leaked.
    std::set<void*> live;
    // Also counts a free of null, since null is never in the live set, and a realloc to size 0.
    uint64_t foreignFrees = 0;
    jbig_allocator allocator{};

    // The allocator's user pointer is this object, so the object must stay at its address while a
    // call uses the allocator. A copy would still report to the original.
    explicit CountingMemory(bool withRealloc) {
        allocator.malloc_fn = [](void* user, size_t size) -> void* {
            auto* m = static_cast<CountingMemory*>(user);
            // Requests of size 0 are refused without being counted. The test is for equality, so
            // exactly one request fails and later ones succeed again: the library's cleanup after
            // a failure runs with working memory.
            if (size == 0 || ++m->allocations == m->failAt) return nullptr;
            void* block = std::malloc(size);
            if (block != nullptr) m->live.insert(block);
            return block;
        };
        allocator.realloc_fn = [](void* user, void* block, size_t size) -> void* {
            auto* m = static_cast<CountingMemory*>(user);
            // A block that isn't live, null included, never reaches std::realloc. It is recorded,
            // and the sweep reports it as a test failure.
            if (size == 0 || m->live.count(block) == 0) {
                m->foreignFrees += 1;
                return nullptr;
            }
            // The old block stays live after a refusal, just as with std::realloc, so the library
            // still has to free it.
            if (++m->allocations == m->failAt) return nullptr;
            void* bigger = std::realloc(block, size);
            if (bigger != nullptr) {
                // Erase comes before insert because realloc may return the same address. The other
                // way round, the block would drop out of the set and its later free would look
                // foreign.
                m->live.erase(block);
                m->live.insert(bigger);
            }
            return bigger;
        };
        // Without the function the library has to manage with malloc_fn and free_fn alone, which
        // makes for a separate set of failure points.
        if (!withRealloc) allocator.realloc_fn = nullptr;
        allocator.free_fn = [](void* user, void* block) {
            auto* m = static_cast<CountingMemory*>(user);
            // An unknown pointer is counted and not passed on, since std::free on it would be
            // undefined behaviour and could end the whole test run.
            if (m->live.erase(block) == 0) {
                m->foreignFrees += 1;
                return;
            }
            std::free(block);
        };
        allocator.user = this;
    }
    // Releases what a faulty call leaked, so the many runs of a sweep don't pile up memory. The
    // leak itself has been checked by then.
    ~CountingMemory() {
        for (void* block : live) std::free(block);
    }
};

// A call's result and what it produced (rows or stream bytes).
struct CallRun {
    int result = JBIG_OK;
    std::vector<uint8_t> bytes;
};

using Call = std::function<CallRun(const jbig_allocator*)>;

// Runs `call` once fault-free, then with allocation k failing for every k up
// to its allocation count (and once past it), with and without realloc_fn.
void sweep(const std::string& name, const Call& call) {
    HostControlsGuard guard;
    for (const bool withRealloc : {true, false}) {
        SCOPED_TRACE(name + (withRealloc ? ", realloc_fn" : ", no realloc_fn"));
        hostTestReset();
        CountingMemory cleanMemory(withRealloc);
        // The fault-free run sets the standard: its allocation count bounds the loop below, and
        // its result and bytes are what the last run must reproduce.
        const CallRun clean = call(&cleanMemory.allocator);
        const uint64_t count = cleanMemory.allocations;
        ASSERT_GE(clean.result, JBIG_OK) << jbig_strerror(clean.result);
        // With a count of 0 the loop would make only its one run without a failure and prove
        // nothing.
        ASSERT_GT(count, 0u);
        EXPECT_TRUE(cleanMemory.live.empty());
        EXPECT_EQ(cleanMemory.foreignFrees, 0u);
        EXPECT_EQ(hostTestAllocCount(), 0u) << "an allocation went past the caller's allocator";
        // With 5 allocations in the clean run, k from 1 to 5 refuses one request each, and k = 6
        // is never reached, so that run must match the clean one. This relies on the call asking
        // for memory in the same order every time.
        for (uint64_t k = 1; k <= count + 1; ++k) {
            // A fresh allocator for each k starts the count at 0 and keeps one run's leaks out of
            // the next.
            CountingMemory memory(withRealloc);
            memory.failAt = k;
            const CallRun r = call(&memory.allocator);
            EXPECT_TRUE(memory.live.empty()) << "allocation " << k << " of " << count;
            EXPECT_EQ(memory.foreignFrees, 0u) << "allocation " << k << " of " << count;
            if (k <= count) {
                // Every refused request has to surface as this error. A call that recovered and
                // succeeded would fail the check.
                EXPECT_EQ(r.result, JBIG_ERR_NO_MEMORY) << "allocation " << k << " of " << count << ": "
                                                         << jbig_strerror(r.result);
            } else {
                EXPECT_EQ(r.result, clean.result);
                EXPECT_EQ(r.bytes, clean.bytes);
            }
        }
        // The host count isn't reset after the clean run, so this covers all the failing runs as
        // well.
        EXPECT_EQ(hostTestAllocCount(), 0u) << "an allocation went past the caller's allocator";
    }
}

int collectBytes(void* user, const void* bytes, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    return 0;
}

// The options keep only the pointer, so the allocator must outlive every use of them.
jbig_decode_options decodeOptions(const jbig_allocator* allocator) {
    jbig_decode_options o;
    jbig_decode_defaults(&o);
    o.allocator = allocator;
    return o;
}

CallRun oneCallDecode(const std::vector<uint8_t>& stream, const jbig_allocator* allocator) {
    CallRun run;
    const jbig_decode_options options = decodeOptions(allocator);
    jbig_image image{};
    // Asks for the dimensions first, to size the row buffer. Both calls get the same allocator, so
    // failures in either are swept; the vector's own memory is not counted.
    run.result = jbig_decode_size(stream.data(), stream.size(), &options, &image);
    if (run.result != JBIG_OK) return run;
    run.bytes.assign(image.row_bytes * image.height, 0);
    run.result = jbig_decode(stream.data(), stream.size(), &options, run.bytes.data(), run.bytes.size(), 0, nullptr);
    return run;
}

// Pushed in pieces of `piece` bytes; rows to a callback, or pulled after
// every push.
CallRun streamingDecode(const std::vector<uint8_t>& stream, size_t piece, bool pull, const jbig_allocator* allocator) {
    CallRun run;
    const jbig_decode_options options = decodeOptions(allocator);
    jbig_decoder* d = nullptr;
    // Pull mode passes no row callback, and drain collects the rows instead. If creation fails
    // there is nothing to destroy here, so the library must have freed its partial decoder itself,
    // which the sweep's leak check verifies.
    run.result = jbig_decoder_create(&d, &options, pull ? nullptr : appendRow, &run.bytes);
    if (run.result != JBIG_OK) return run;
    std::vector<uint8_t> rows(1 << 16);
    // Does nothing in callback mode, or while the decoder can't yet tell the image's dimensions;
    // row_bytes is needed as a divisor. Otherwise it reads until no row is left. With 17 bytes per
    // row, the buffer of 65536 takes up to 3855 rows per read.
    auto drain = [&] {
        jbig_image image{};
        if (!pull || jbig_decoder_info(d, nullptr, &image) != JBIG_OK) return;
        for (uint32_t got = 1; got != 0;) {
            jbig_decoder_read_rows(d, rows.data(), rows.size(), 0, uint32_t(rows.size() / image.row_bytes), &got,
                                   nullptr);
            run.bytes.insert(run.bytes.end(), rows.begin(), rows.begin() + ptrdiff_t(got * image.row_bytes));
        }
    };
    // Stops at the first failing push. The last piece may be shorter than the others.
    for (size_t at = 0; at < stream.size() && run.result == JBIG_OK; at += piece) {
        run.result = jbig_decoder_push(d, stream.data() + at, std::min(piece, stream.size() - at), nullptr);
        drain();
    }
    if (run.result >= JBIG_OK) run.result = jbig_decoder_finish(d);
    // Finishing may make further rows available, so they are drained once more.
    drain();
    // Runs after a failure too; otherwise the decoder's blocks would count as leaked.
    jbig_decoder_destroy(d);
    return run;
}

// jbig_encode's buffer comes from the call's allocator: it is given back to it.
CallRun oneCallEncode(const TestImage& im, jbig_encode_params params, const jbig_allocator* allocator) {
    CallRun run;
    // The parameters came by value, so the caller's set stays unchanged and can serve every run of
    // a sweep.
    params.allocator = allocator;
    void* out = nullptr;
    size_t size = 0;
    run.result = jbig_encode(im.pixels.data(), im.stride, im.width, im.height, im.bitsPerPixel, &params, &out, &size);
    if (run.result == JBIG_OK) run.bytes.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
    // Tested by pointer and not by result, so a buffer returned along with an error is given back
    // as well.
    if (out != nullptr) allocator->free_fn(allocator->user, out);
    return run;
}

CallRun streamingEncode(const TestImage& im, jbig_encode_params params, uint32_t rowsPerPush,
                    const jbig_allocator* allocator) {
    CallRun run;
    params.allocator = allocator;
    jbig_encoder* e = nullptr;
    // The height is not announced here; the encoder learns it from the rows pushed before the
    // finish.
    run.result = jbig_encoder_create(&e, im.width, JBIG_HEIGHT_UNKNOWN, im.bitsPerPixel, &params, collectBytes,
                                     &run.bytes);
    if (run.result != JBIG_OK) return run;
    // 97 rows at 13 per push make seven full pushes and a last one of 6.
    for (uint32_t y = 0; y < im.height && run.result == JBIG_OK; y += rowsPerPush)
        run.result = jbig_encoder_push_rows(e, im.pixels.data() + uint64_t(y) * im.stride, im.stride,
                                            std::min(rowsPerPush, im.height - y));
    if (run.result == JBIG_OK) run.result = jbig_encoder_finish(e);
    jbig_encoder_destroy(e);
    return run;
}

jbig_encode_params fixedParams(uint32_t layers, uint32_t stripeRows) {
    jbig_encode_params p;
    jbig_encode_defaults(&p);
    p.layers = layers;
    p.stripe_rows = stripeRows;
    return p;
}

TEST(ApiAllocationFaults, EveryDecodeAllocationFailsCleanly) {
    const TestImage planes = noiseImage(70, 40, 3, 11);
    const TestImage page = noiseImage(130, 97, 1, 12);
    const std::vector<uint8_t> flat = apiEncode(planes, nullptr);
    jbig_encode_params layered = fixedParams(3, 0);
    const std::vector<uint8_t> deep = apiEncode(page, &layered);
    // failAt stays 0, so nothing is refused. The object is needed only because streamingEncode
    // takes an allocator.
    CountingMemory memory(true);
    const CallRun openRun = streamingEncode(page, fixedParams(1, 8), 13, &memory.allocator);
    ASSERT_EQ(openRun.result, JBIG_OK);
    const std::vector<uint8_t> open = openRun.bytes;
    ASSERT_FALSE(flat.empty());
    ASSERT_FALSE(deep.empty());
    ASSERT_EQ(open[8], 0xFF);  // height left open, NEWLEN at the end
    sweep("one call, 3 planes", [&](const jbig_allocator* a) { return oneCallDecode(flat, a); });
    sweep("one call, 3 layers", [&](const jbig_allocator* a) { return oneCallDecode(deep, a); });
    sweep("one call, open height", [&](const jbig_allocator* a) { return oneCallDecode(open, a); });
    // Pieces of 7 bytes split the 20-byte header over three pushes, so the decoder has to carry
    // partial data between calls, and failures can hit it in the middle of that.
    sweep("callback, 3 layers, pieces of 7", [&](const jbig_allocator* a) { return streamingDecode(deep, 7, false, a); });
    sweep("callback, open height, pieces of 5", [&](const jbig_allocator* a) { return streamingDecode(open, 5, false, a); });
    sweep("pull, open height, pieces of 31", [&](const jbig_allocator* a) { return streamingDecode(open, 31, true, a); });
    sweep("pull, 3 planes, whole", [&](const jbig_allocator* a) { return streamingDecode(flat, flat.size(), true, a); });
}

TEST(ApiAllocationFaults, EveryEncodeAllocationFailsCleanly) {
    const TestImage planes = noiseImage(70, 40, 3, 21);
    const TestImage page = noiseImage(130, 97, 1, 22);
    jbig_encode_params tuned;
    jbig_encode_tuned_defaults(&tuned);
    sweep("one call, fixed, 3 planes", [&](const jbig_allocator* a) { return oneCallEncode(planes, fixedParams(1, 0), a); });
    sweep("one call, 3 layers", [&](const jbig_allocator* a) { return oneCallEncode(page, fixedParams(3, 0), a); });
    sweep("one call, tuned", [&](const jbig_allocator* a) { return oneCallEncode(page, tuned, a); });
    jbig_encode_params tunedLayers = tuned;
    tunedLayers.layers = 3;
    sweep("one call, tuned, 3 layers", [&](const jbig_allocator* a) { return oneCallEncode(page, tunedLayers, a); });
    // Pushes of 5 rows don't line up with stripes of 8: the second push, rows 5 to 9, crosses the
    // first stripe boundary.
    sweep("streaming, open height, 3 planes", [&](const jbig_allocator* a) { return streamingEncode(planes, fixedParams(1, 8), 5, a); });
    sweep("streaming, 2 layers", [&](const jbig_allocator* a) { return streamingEncode(page, fixedParams(2, 0), 17, a); });
    // The parallel preset of a page tall enough to take its stripe height from its lines.
    const TestImage tall = noiseImage(40, 1700, 1, 23);
    jbig_encode_params parallel = fixedParams(1, 0);
    // The stripe height stays 0, so the caller fixes none and the encoder has to choose it.
    parallel.parallel = 1;
    sweep("one call, parallel, height from the lines", [&](const jbig_allocator* a) { return oneCallEncode(tall, parallel, a); });
}

}  // namespace
}  // namespace jbig::test
