// Progressive encodes from stripe windows (the C library): the module's file
// save, whose driver holds the lower layers whole, writes the same bytes for
// one plane; rows pushed in any pieces give the one-call bytes; every layer
// decodes to the reduction of the layer above; SDRST (its chunks of stripes
// side by side too), one stripe and one-row stripes; refused allocations are
// reported and nothing leaks.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "api_test_support.h"
#include "jbig.h"
#include "support/host_fixtures.h"
#include "support/save_host.h"
#include "support/stream_writer.h"
#include "support/temp_dir.h"

namespace jbig::test {
namespace {

int appendBytes(void* user, const void* bytes, size_t size) {
    auto* out = static_cast<std::vector<uint8_t>*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    return 0;
}

// The streaming encoder with rows pushed `piece` at a time.
std::vector<uint8_t> streamEncode(const TestImage& im, const jbig_encode_params& params, uint32_t piece, int* result) {
    std::vector<uint8_t> out;
    jbig_encoder* e = nullptr;
    int r = jbig_encoder_create(&e, im.width, im.height, im.bitsPerPixel, &params, appendBytes, &out);
    for (uint32_t y = 0; r == JBIG_OK && y < im.height; y += piece) {
        const uint32_t n = std::min(piece, im.height - y);
        r = jbig_encoder_push_rows(e, im.pixels.data() + size_t(y) * im.stride, im.stride, n);
    }
    if (r == JBIG_OK) r = jbig_encoder_finish(e);
    jbig_encoder_destroy(e);
    *result = r;
    return out;
}

TestImage fromPixelImage(const PixelImage& img) {
    TestImage im = blankImage(img.width, img.height, 1);
    const Bytes rows = deliveredRows(img);
    for (uint32_t y = 0; y < img.height; ++y)
        std::copy_n(rows.begin() + ptrdiff_t(y) * ptrdiff_t(im.stride), im.stride,
                    im.pixels.begin() + ptrdiff_t(y) * ptrdiff_t(im.stride));
    return im;
}

TEST(EncoderProgressiveWindows, OnePlaneBytesAreTheModuleFileSave) {
    TempDir dir;
    struct Case {
        uint32_t w, h, layers, seed;
    };
    for (const Case& c : {Case{300, 200, 2, 1}, Case{517, 433, 4, 2}, Case{260, 1030, 5, 3}, Case{1001, 129, 3, 4}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", " << c.layers << " layers");
        const PixelImage img = structuredImage(c.w, c.h, 1, c.seed);
        SaveHost host;
        initSaveHost(host, c.w, c.h, 1);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) setPixelOf(host, x, y, img.at(x, y));
        const std::string path = dir.file("m.jbg");
        SaveRequest rq = saveRequestFor(host, path.c_str(), fmtJbigPlain, int32_t(c.layers), nullptr);
        ASSERT_EQ(fltSave(&rq), fltSuccess);
        std::ifstream f(path, std::ios::binary);
        const std::vector<uint8_t> module((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        jbig_encode_params params;
        jbig_encode_defaults(&params);
        params.layers = c.layers;
        int r = 0;
        const std::vector<uint8_t> library = apiEncode(fromPixelImage(img), &params, &r);
        ASSERT_EQ(r, JBIG_OK);
        EXPECT_TRUE(library == module) << library.size() << " against " << module.size() << " bytes";
    }
}

TEST(EncoderProgressiveWindows, PiecesLayersAndStripeEndsCodeAsOneCall) {
    struct Case {
        uint32_t w, h, P, layers, L0, reset;
        bool gray;
    };
    const Case cases[] = {
        {200, 150, 1, 3, 0, 0, false}, {530, 517, 1, 6, 1, 0, false}, {300, 97, 1, 2, 0xFFFFFFFFu, 0, false},
        {190, 177, 1, 4, 5, 1, false}, {150, 140, 3, 3, 2, 0, true},  {160, 128, 8, 4, 0, 1, false},
        {260, 257, 2, 5, 3, 0, false},
    };
    uint32_t seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.P << ", " << c.layers << " layers, L0 "
                                        << c.L0 << (c.reset ? ", SDRST" : ""));
        const PixelImage img = structuredImage(c.w, c.h, uint8_t(c.P), ++seed);
        const TestImage im = c.P == 1 ? fromPixelImage(img) : noiseImage(c.w, c.h, c.P, seed);
        jbig_encode_params params;
        jbig_encode_defaults(&params);
        params.layers = c.layers;
        params.stripe_rows = c.L0;
        params.stripe_reset = c.reset;
        params.plane_coding = c.gray ? JBIG_PLANES_GRAY : JBIG_PLANES_PLAIN;
        int r = 0;
        const std::vector<uint8_t> whole = apiEncode(im, &params, &r);
        ASSERT_EQ(r, JBIG_OK);
        for (uint32_t piece : {1u, 7u, 64u, c.h}) {
            EXPECT_TRUE(streamEncode(im, params, piece, &r) == whole) << "rows " << piece << " at a time";
            EXPECT_EQ(r, JBIG_OK);
            // After SDRST the chunks of a push's stripes go side by side
            // through every layer, each push a run of its own.
            for (uint32_t threads : {2u, 8u}) {
                if (c.reset == 0) break;
                jbig_encode_params many = params;
                many.threads = threads;
                EXPECT_TRUE(streamEncode(im, many, piece, &r) == whole)
                    << "rows " << piece << " at a time, " << threads << " threads";
                EXPECT_EQ(r, JBIG_OK);
            }
        }
        jbig_info info;
        ASSERT_EQ(jbig_probe(whole.data(), whole.size(), &info), JBIG_OK);
        ASSERT_EQ(info.highest_layer + 1, c.layers);
        const TestImage back = apiDecode(whole, nullptr, &r);
        ASSERT_EQ(r, JBIG_OK);
        EXPECT_TRUE(samePixels(back, im));
        // Each layer below is the reduction of the one above it (the rows
        // above a stripe count as white in it after an SDRST: checked by the
        // full-size decode only).
        if (c.P != 1 || c.reset) continue;
        StreamSpec spec;
        spec.D = uint8_t(c.layers - 1);
        const Layers layers = buildLayers(spec, img);
        for (uint32_t d = 0; d + 1 < c.layers; ++d) {
            jbig_decode_options o;
            jbig_decode_defaults(&o);
            o.layer = d;
            const TestImage at = apiDecode(whole, &o, &r);
            ASSERT_EQ(r, JBIG_OK) << "layer " << d;
            EXPECT_TRUE(samePixels(at, fromPixelImage(layerImage(layers, d, false)))) << "layer " << d;
        }
    }
}

TEST(EncoderProgressiveWindows, RefusedAllocationsAreReportedAndReleased) {
    const TestImage im = noiseImage(180, 150, 2, 9);
    jbig_encode_params params;
    jbig_encode_defaults(&params);
    params.layers = 3;
    params.stripe_rows = 4;
    int r = 0;
    const std::vector<uint8_t> reference = apiEncode(im, &params, &r);
    ASSERT_EQ(r, JBIG_OK);
    // (The host kernel's fault controls are the calling thread's: one thread
    // here; the threads test refuses allocations on every thread.)
    for (uint32_t threads : {1u}) {
        params.threads = threads;
        bool sawFailure = false;
        for (uint32_t n = 1; n < 400; ++n) {
            HostControlsGuard guard;
            hostTestFailAllocation(n);
            const std::vector<uint8_t> out = streamEncode(im, params, 13, &r);
            hostTestFailAllocation(0);
            EXPECT_EQ(hostTestLiveBlocks(), 0u) << threads << " threads, allocation " << n;
            if (r == JBIG_OK) {
                EXPECT_TRUE(out == reference) << threads << " threads, allocation " << n;
                break;
            }
            EXPECT_EQ(r, JBIG_ERR_NO_MEMORY) << threads << " threads, allocation " << n;
            sawFailure = true;
        }
        EXPECT_TRUE(sawFailure);
    }
}

}  // namespace
}  // namespace jbig::test
