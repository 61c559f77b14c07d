// Every host allocation of a C library call fails in turn (the host kernel's
// fault control): each run ends with JBIG_ERR_NO_MEMORY, or with success and
// exactly the fault-free result, and gives back every block. Decodes one-call
// and streaming (callback and pull, open height), encodes one-call (fixed,
// progressive, tuned) and streaming with the height given at the end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "host/host_test_controls.h"
#include "jbig.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"

namespace jbig::test {
namespace {

// A call's result and what it produced (rows or stream bytes).
struct Run {
    int result = JBIG_OK;
    std::vector<uint8_t> bytes;
};

// Runs `call` once fault-free, then with allocation k failing for every k up
// to its allocation count (and once past it).
void sweep(const std::string& name, const std::function<Run()>& call) {
    SCOPED_TRACE(name);
    HostControlsGuard guard;
    hostTestReset();
    const Run clean = call();
    const uint64_t count = hostTestAllocCount();
    ASSERT_GE(clean.result, JBIG_OK) << jbig_strerror(clean.result);
    ASSERT_GT(count, 0u);
    ASSERT_EQ(hostTestLiveBlocks(), 0u);
    for (uint64_t k = 1; k <= count + 1; ++k) {
        hostTestReset();
        hostTestFailAllocation(uint32_t(k));
        const Run r = call();
        const uint64_t live = hostTestLiveBlocks();
        hostTestReset();
        EXPECT_EQ(live, 0u) << "allocation " << k << " of " << count;
        if (k <= count) {
            EXPECT_EQ(r.result, JBIG_ERR_NO_MEMORY) << "allocation " << k << " of " << count << ": "
                                                     << jbig_strerror(r.result);
        } else {
            EXPECT_EQ(r.result, clean.result);
            EXPECT_EQ(r.bytes, clean.bytes);
        }
    }
}

int collectBytes(void* user, const void* bytes, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    return 0;
}

int collectRow(void* user, uint32_t, const uint8_t* pixels, size_t rowBytes) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), pixels, pixels + rowBytes);
    return 0;
}

Run oneCallDecode(const std::vector<uint8_t>& stream) {
    Run run;
    jbig_image image{};
    run.result = jbig_decode_size(stream.data(), stream.size(), nullptr, &image);
    if (run.result != JBIG_OK) return run;
    run.bytes.assign(image.row_bytes * image.height, 0);
    run.result = jbig_decode(stream.data(), stream.size(), nullptr, run.bytes.data(), run.bytes.size(), 0, nullptr);
    return run;
}

// Pushed in pieces of `piece` bytes; rows to a callback, or pulled after
// every push.
Run streamingDecode(const std::vector<uint8_t>& stream, size_t piece, bool pull) {
    Run run;
    jbig_decoder* d = nullptr;
    run.result = jbig_decoder_create(&d, nullptr, pull ? nullptr : collectRow, &run.bytes);
    if (run.result != JBIG_OK) return run;
    std::vector<uint8_t> rows(1 << 16);
    auto drain = [&] {
        jbig_image image{};
        if (!pull || jbig_decoder_info(d, nullptr, &image) != JBIG_OK) return;
        for (uint32_t got = 1; got != 0;) {
            jbig_decoder_read_rows(d, rows.data(), rows.size(), 0, uint32_t(rows.size() / image.row_bytes), &got,
                                   nullptr);
            run.bytes.insert(run.bytes.end(), rows.begin(), rows.begin() + ptrdiff_t(got * image.row_bytes));
        }
    };
    for (size_t at = 0; at < stream.size() && run.result == JBIG_OK; at += piece) {
        run.result = jbig_decoder_push(d, stream.data() + at, std::min(piece, stream.size() - at), nullptr);
        drain();
    }
    if (run.result >= JBIG_OK) run.result = jbig_decoder_finish(d);
    drain();
    jbig_decoder_destroy(d);
    return run;
}

Run oneCallEncode(const TestImage& im, const jbig_encode_params& params) {
    Run run;
    run.bytes = apiEncode(im, &params, &run.result);
    return run;
}

Run streamingEncode(const TestImage& im, const jbig_encode_params& params, uint32_t rowsPerPush) {
    Run run;
    jbig_encoder* e = nullptr;
    run.result = jbig_encoder_create(&e, im.width, JBIG_HEIGHT_UNKNOWN, im.bitsPerPixel, &params, collectBytes,
                                     &run.bytes);
    if (run.result != JBIG_OK) return run;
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
    std::vector<uint8_t> open;
    ASSERT_EQ(streamingEncode(page, fixedParams(1, 8), 13).result, JBIG_OK);
    open = streamingEncode(page, fixedParams(1, 8), 13).bytes;
    ASSERT_FALSE(flat.empty());
    ASSERT_FALSE(deep.empty());
    ASSERT_EQ(open[8], 0xFF);  // height left open, NEWLEN at the end
    sweep("one call, 3 planes", [&] { return oneCallDecode(flat); });
    sweep("one call, 3 layers", [&] { return oneCallDecode(deep); });
    sweep("one call, open height", [&] { return oneCallDecode(open); });
    sweep("callback, 3 layers, pieces of 7", [&] { return streamingDecode(deep, 7, false); });
    sweep("callback, open height, pieces of 5", [&] { return streamingDecode(open, 5, false); });
    sweep("pull, open height, pieces of 31", [&] { return streamingDecode(open, 31, true); });
    sweep("pull, 3 planes, whole", [&] { return streamingDecode(flat, flat.size(), true); });
}

TEST(ApiAllocationFaults, EveryEncodeAllocationFailsCleanly) {
    const TestImage planes = noiseImage(70, 40, 3, 21);
    const TestImage page = noiseImage(130, 97, 1, 22);
    jbig_encode_params tuned;
    jbig_encode_tuned_defaults(&tuned);
    sweep("one call, fixed, 3 planes", [&] { return oneCallEncode(planes, fixedParams(1, 0)); });
    sweep("one call, 3 layers", [&] { return oneCallEncode(page, fixedParams(3, 0)); });
    sweep("one call, tuned", [&] { return oneCallEncode(page, tuned); });
    sweep("streaming, open height, 3 planes", [&] { return streamingEncode(planes, fixedParams(1, 8), 5); });
    sweep("streaming, 2 layers", [&] { return streamingEncode(page, fixedParams(2, 0), 17); });
}

}  // namespace
}  // namespace jbig::test
