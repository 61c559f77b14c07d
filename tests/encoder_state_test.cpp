// Encoder set-up: layers, halvings, stripe height and count from a save
// request or a bitmap header; refused parameters; allocation failures.
#include <gtest/gtest.h>

#include <cstring>

#include "encoder/byte_sink.h"
#include "encoder/encoder_memory.h"
#include "encoder/encoder_state.h"
#include "filter/save_setup.h"
#include "host/host_test_controls.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"

namespace jbig {
namespace {

// The bitmap header that initEncoderForBuffer reads, with width at byte 4, height at 8 and depth
// at 14. The depth is cut to one byte, so P must not exceed 255.
struct Header {
    uint8_t bytes[40] = {};
    Header(uint32_t w, uint32_t h, uint32_t P) {
        std::memcpy(bytes + 4, &w, 4);
        std::memcpy(bytes + 8, &h, 4);
        bytes[14] = uint8_t(P);
        bytes[15] = 0;
    }
};

// Frees what a successful set-up took. releaseEncoder leaves the sink record to its owner, so that
// is freed separately. Not needed after a failed set-up.
void release(EncoderState& st) {
    releaseEncoder(&st);
    freeBlock(st.sink);
}

// L0 and stripes are the expected stripe height and count; they are not compared when result is an
// error.
struct BufferCase { uint32_t w, h; int32_t result; uint32_t L0, stripes; };

TEST(EncoderState, BufferSetUp) {
    test::HostControlsGuard guard;
    // The expected heights follow rows / 35, rounded down and kept within 3 to 32; the count is
    // rows / L0 rounded up. 1000 rows: 28 and 36 stripes. 2000 rows: 57 is cut to 32, giving 63. 8
    // rows: 0 is raised to 3, giving 3. A side of 7 is refused.
    const BufferCase cases[] = {
        {100, 8, fltSuccess, 3, 3},      {100, 1000, fltSuccess, 28, 36}, {100, 1120, fltSuccess, 32, 35},
        {100, 2000, fltSuccess, 32, 63}, {8, 8, fltSuccess, 3, 3},        {7, 8, fltErrInvalidParameter, 0, 0},
        {8, 7, fltErrInvalidParameter, 0, 0},
    };
    for (const BufferCase& c : cases) {
        EncoderState st{};
        Header h(c.w, c.h, 1);
        ASSERT_EQ(initEncoderForBuffer(&st, h.bytes), c.result) << c.w << "x" << c.h;
        if (c.result != fltSuccess) continue;
        EXPECT_EQ(st.L0, c.L0);
        EXPECT_EQ(st.stripeCount, c.stripes);
        EXPECT_EQ(st.halvings, 0);
        EXPECT_EQ(st.D, 0);
        EXPECT_EQ(st.MX, 8);
        EXPECT_EQ(st.ORDER, 3);
        // 0x10 + 0x08 + 0x04: the three predictions are on, and the two-line bit 0x40 is clear.
        EXPECT_EQ(st.OPTIONS, 0x1C);
        EXPECT_EQ(st.memoryOutput, 1u);
        EXPECT_EQ(st.invertRows, 0u);
        // One mark per pair of columns, with an odd last column getting its own. Each has to start
        // as 2.
        for (uint32_t i = 0; i < (c.w + 1) / 2; ++i) ASSERT_EQ(st.tpdMarks[i], 2);
        release(st);
    }
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

// Inputs first, then the result. layersAfter, wantWAfter and wantHAfter are what the request must
// hold afterwards, since set-up writes corrected values back into it.
struct FileCase {
    uint32_t w, h;
    int32_t layers;
    uint32_t wantW, wantH;
    int32_t result;
    int32_t layersAfter;
    uint32_t D, H, L0, stripes;
    uint32_t wantWAfter, wantHAfter;
};

TEST(EncoderState, FileSetUp) {
    test::HostControlsGuard guard;
    // Stripes are counted on the lowest layer, after H halvings that round up. 1000 x 800 with H =
    // 2 has 200 rows there, and stripes of 22 give 10. 1000 x 1000 with H = 3 has 125 rows, and
    // stripes of 3 give 42.
    const FileCase cases[] = {
        // Layer setting 0: one layer; the wanted size is not touched.
        {1000, 800, 0, 5, 5, fltSuccess, 0, 0, 0, 22, 37, 5, 5},
        {1000, 800, 3, 1000, 800, fltSuccess, 3, 2, 2, 22, 10, 1000, 800},
        {1000, 1000, 4, 1000, 1000, fltSuccess, 4, 3, 3, 3, 42, 1000, 1000},
        // Too many layers for 60 rows: corrected to 2 in the request.
        {100, 60, 5, 100, 60, fltSuccess, 2, 1, 1, 3, 10, 100, 60},
        // A wanted size above the bitmap is clamped, n = 0.
        {1000, 800, 2, 5000, 5000, fltSuccess, 2, 1, 1, 22, 19, 1000, 800},
        {1001, 1008, 2, 1001, 1008, fltSuccess, 2, 1, 1, 28, 18, 1001, 1008},
        // Extra halvings from the wanted size: 1000 / 250 = 4 -> n = 2.
        {1000, 800, 2, 250, 0, fltSuccess, 2, 1, 3, 3, 34, 250, 0},
        // Wanted 0 x 0: the smallest legal image (layer 0 of at least 8 x 8).
        {100, 90, 2, 0, 0, fltSuccess, 2, 1, 3, 3, 4, 0, 0},
        // Smaller side below 16: a layer setting above 0 becomes 0.
        {15, 200, 3, 15, 200, fltSuccess, 0, 0, 0, 5, 40, 15, 200},
        {7, 200, 0, 0, 0, fltErrInvalidParameter, 0, 0, 0, 0, 0, 0, 0},
        {200, 7, 0, 0, 0, fltErrInvalidParameter, 0, 0, 0, 0, 0, 0, 0},
        // Refused before anything is written.
        {100, 100, -1, 0, 0, fltErrInvalidParameter, -1, 0, 0, 0, 0, 0, 0},
        {100, 100, 29, 0, 0, fltErrInvalidParameter, 29, 0, 0, 0, 0, 0, 0},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " layers " + std::to_string(c.layers));
        HostBitmap bitmap{};
        bitmap.width = c.w;
        bitmap.height = c.h;
        // The request only points to this array, so a clamped size can be read back from it after
        // the call.
        uint32_t wanted[2] = {c.wantW, c.wantH};
        SaveRequest rq{};
        rq.bitmap = &bitmap;
        rq.bitsPerPixel = 1;
        rq.layerSetting = c.layers;
        rq.wantedSize = wanted;
        EncoderState st{};
        ASSERT_EQ(initEncoderForFile(&st, &rq), c.result);
        // Compared before the error cases are skipped, because a refused request has an expected
        // layer setting too: -1 and 29 stay, while 0 stays 0.
        EXPECT_EQ(rq.layerSetting, c.layersAfter);
        if (c.result != fltSuccess) continue;
        EXPECT_EQ(st.D, c.D);
        // Halvings are the D steps between coded layers plus the extra ones from the wanted size.
        // For 1000 x 800 with 250 wanted, D = 1 and n = 2 make 3.
        EXPECT_EQ(st.halvings, c.H);
        EXPECT_EQ(st.L0, c.L0);
        EXPECT_EQ(st.stripeCount, c.stripes);
        EXPECT_EQ(wanted[0], c.wantWAfter);
        EXPECT_EQ(wanted[1], c.wantHAfter);
        EXPECT_EQ(st.memoryOutput, 0u);
        release(st);
    }
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

TEST(EncoderState, RefusesPlaneCountsAndSizesThatWouldWrap) {
    test::HostControlsGuard guard;
    // Both ways in are tried with each count, as the buffer path takes it from the header and the
    // file path from the request.
    for (uint32_t P : {0u, 9u, 10u, 11u, 13u, 33u, 255u}) {
        EncoderState st{};
        Header h(64, 64, P);
        EXPECT_EQ(initEncoderForBuffer(&st, h.bytes), fltErrInvalidParameter) << P;
        HostBitmap bitmap{};
        bitmap.width = 64;
        bitmap.height = 64;
        SaveRequest rq{};
        rq.bitmap = &bitmap;
        rq.bitsPerPixel = P;
        EXPECT_EQ(initEncoderForFile(&st, &rq), fltErrInvalidParameter) << P;
    }
    // A packed row above 65535 bytes, and more than 65535 stripes.
    struct { uint32_t w, h, P; } wide[] = {{65536 * 8 / 32 + 8, 16, 32}, {524288, 16, 1}, {64, 32 * 65536 + 100, 1}};
    // The rows take 16392 * 32 / 8 = 65568 and 524288 / 8 = 65536 bytes, both over the limit. The
    // third image has 2097252 rows, which at the greatest derived stripe height of 32 make 65540
    // stripes.
    for (auto c : wide) {
        EncoderState st{};
        Header h(c.w, c.h, c.P);
        EXPECT_EQ(initEncoderForBuffer(&st, h.bytes), fltErrInvalidParameter) << c.w << "x" << c.h;
    }
    // The largest accepted row: 65535 bytes.
    EncoderState st{};
    Header ok(65535 * 8, 16, 1);
    ASSERT_EQ(initEncoderForBuffer(&st, ok.bytes), fltSuccess);
    release(st);
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

TEST(EncoderState, EveryAllocationFailureLeavesNothing) {
    test::HostControlsGuard guard;
    // Fails the first allocation, then the second and so on, until set-up gets through. The loop
    // has no bound of its own: it ends at the first success, which must come when n is one more
    // than the allocations made.
    for (uint32_t n = 1;; ++n) {
        hostTestReset();
        hostTestFailAllocation(n);
        EncoderState st{};
        Header h(64, 64, 4);
        const int32_t r = initEncoderForBuffer(&st, h.bytes);
        if (r == fltSuccess) {
            // 4 coders' contexts + coders + offsets + marks + sink record = 8.
            EXPECT_EQ(n, 9u);
            release(st);
            break;
        }
        EXPECT_EQ(r, fltErrNoMemory) << n;
        // A failed set-up must leave these pointers null as well as free the blocks, so that a
        // caller cannot free them a second time.
        EXPECT_EQ(st.sink, nullptr);
        EXPECT_EQ(st.coders, nullptr);
        EXPECT_EQ(hostTestLiveBlocks(), 0u) << n;
    }
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

TEST(EncoderState, CodingParamsAreChecked) {
    test::HostControlsGuard guard;
    Header h(64, 64, 1);
    // Releases the encoder on success, so the checks below need only compare the result and leave
    // no blocks behind.
    auto setUp = [&](const CodingParams& cp) {
        EncoderState st{};
        const int32_t r = initEncoderForBuffer(&st, h.bytes, &cp);
        if (r == fltSuccess) release(st);
        return r;
    };
    CodingParams cp = modulePreset();
    EXPECT_EQ(setUp(cp), fltSuccess);
    // 127 is the largest MX accepted and 128 the first refused. MY has to stay 0.
    cp.MX = 127;
    EXPECT_EQ(setUp(cp), fltSuccess);
    cp.MX = 128;
    EXPECT_EQ(setUp(cp), fltErrInvalidParameter);
    cp = modulePreset();
    cp.MY = 1;
    EXPECT_EQ(setUp(cp), fltErrInvalidParameter);
    cp = modulePreset();
    cp.atPolicy = AtPolicy::fixedOffset;
    cp.fixedTx = 2;
    EXPECT_EQ(setUp(cp), fltErrInvalidParameter);
    cp.fixedTx = 3;
    EXPECT_EQ(setUp(cp), fltSuccess);
    // fixedTx is still 3 here, which was accepted for three lines a moment ago; only the template
    // has changed.
    cp.lowTemplate = LowTemplate::twoLine;
    EXPECT_EQ(setUp(cp), fltErrInvalidParameter);  // two-line: 5 .. MX
    cp.fixedTx = 5;
    EXPECT_EQ(setUp(cp), fltSuccess);
    cp = modulePreset();
    cp.atPolicy = AtPolicy::hook;  // no hook given
    EXPECT_EQ(setUp(cp), fltErrInvalidParameter);
    cp = modulePreset();
    // An explicit stripe height must be below 0x10000. 0xFFFFFFFF is the one exception and means a
    // single stripe: L0 keeps the value for the header, while stripeLines holds the real 64 rows.
    cp.L0 = 0x10000;
    EXPECT_EQ(setUp(cp), fltErrInvalidParameter);
    cp.L0 = 0xFFFFFFFF;
    EncoderState st{};
    ASSERT_EQ(initEncoderForBuffer(&st, h.bytes, &cp), fltSuccess);
    EXPECT_EQ(st.L0, 0xFFFFFFFFu);
    EXPECT_EQ(st.stripeLines, 64u);
    EXPECT_EQ(st.stripeCount, 1);
    EXPECT_EQ(st.OPTIONS, 0x1C);
    release(st);
    cp = modulePreset();
    cp.lowTemplate = LowTemplate::twoLine;
    cp.options = 0x08;
    ASSERT_EQ(initEncoderForBuffer(&st, h.bytes, &cp), fltSuccess);
    // The caller's options give only the prediction bits. Set-up adds 0x40 for the two-line
    // template: 0x08 + 0x40 = 0x48.
    EXPECT_EQ(st.OPTIONS, 0x48);
    release(st);
}

}  // namespace
}  // namespace jbig
