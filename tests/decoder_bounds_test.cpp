// What a decode may cost: stripes of layers above the delivered one are
// stepped over by their markers (no decoding, no buffers, no work), the
// intake ends once nothing still to come can deliver rows, the memory held
// beside the output stays within the layer structure (layers 0 .. delivered,
// or a stripe and two rows per plane), and the work count is the pixels of
// the lines decoded. Memory is read from the host kernel's peak counter.
#include <gtest/gtest.h>

#include <algorithm>

#include "../fuzz/file_host.h"
#include "decoder/decoder_state.h"
#include "decoder_test_support.h"
#include "host/host_test_controls.h"
#include "hostile_streams.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"
#include "support/stream_writer.h"

namespace jbig::test {
namespace {

// A decode through the core as fltLoadBuffer runs it (the stream in pieces
// of at most 0xFFFF bytes), with the peak bytes it held and its work count.
struct Cost {
    int32_t status = 0;
    Bytes rows;
    uint64_t peak = 0;
    uint64_t work = 0;
    uint8_t targetLayer = 0;
};

Cost decodeCounted(const Bytes& stream, uint32_t wantW, uint32_t wantH, size_t outSize) {
    Cost c;
    c.rows.assign(outSize, 0xEE);
    HostControlsGuard guard;
    DecoderState st;
    c.status = setupDecoder(&st, stream.data(), nullptr, wantW, wantH);
    if (c.status < 1) {
        c.peak = hostTestPeakBytes();
        return c;
    }
    c.targetLayer = st.targetLayer;
    const StripeRoutine routine = st.D == 0 ? decodeStripeFast : decodeStripeLayered;
    c.status = kStatusMoreData;
    for (size_t at = kBihSize; at < stream.size() && c.status == kStatusMoreData; at += 0xFFFF) {
        const size_t n = std::min<size_t>(0xFFFF, stream.size() - at);
        uint16_t consumed = 0;
        while (c.status == kStatusMoreData && consumed < n)
            c.status = feedDecoder(&st, stream.data() + at, uint32_t(n), &consumed, nullptr, c.rows.data(), routine);
    }
    c.work = st.work;
    releaseDecoder(&st);
    c.peak = hostTestPeakBytes();
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
    return c;
}

uint64_t planeBytes(uint32_t w, uint32_t h) { return uint64_t((w + 7) / 8) * h; }

// What a layered decode may hold besides the output: every plane's layers
// 0 .. t, a decoder and a context memory per plane and held layer, the
// lowest layer's context entries per plane, a merged row, and a few small
// per-plane arrays.
uint64_t layeredBound(uint32_t xd, uint32_t yd, uint8_t D, uint8_t P, uint32_t t) {
    uint64_t layers = 0;
    for (uint32_t d = 0; d <= t; ++d) layers += planeBytes(layerSize(xd, D - d), layerSize(yd, D - d));
    const uint64_t perLayer = sizeof(ContextStates) + sizeof(ArithDecoder) + 2 * sizeof(uint32_t) + sizeof(void*);
    // and per plane the lowest layer's context entries
    return P * (layers + (t + 1) * perLayer + sizeof(ContextEntries) + 64) + P * planeBytes(layerSize(xd, D - t), 1) +
           1024;
}

// A single-layer decode: a stripe and the two rows above it, a decoder, its
// context memory and context entries per plane.
uint64_t singleLayerBound(uint32_t xd, uint32_t rows, uint8_t P) {
    return P * (planeBytes(xd, rows + 2) + sizeof(ContextStates) + sizeof(ContextEntries) + sizeof(ArithDecoder) +
                64) +
           P * planeBytes(xd, 1) + 1024;
}

// Pixels of layers 0 .. t of every plane: the work of decoding them.
uint64_t layerPixels(uint32_t xd, uint32_t yd, uint8_t D, uint8_t P, uint32_t t) {
    uint64_t n = 0;
    for (uint32_t d = 0; d <= t; ++d) n += uint64_t(layerSize(xd, D - d)) * layerSize(yd, D - d);
    return n * P;
}

TEST(DecoderBounds, ManyLayersAskedAtOnePixelCostWhatTheLayersOutermostTwinCosts) {
    // 156 bytes: D = 16, P = 4, 65535 x 65534, asked for at 1 x 1. Only
    // layer 0 (1 x 1) of each plane is decoded, whatever the ORDER.
    const Cost twin = decodeCounted(hostile::manyLayersLayersOutermost(), 1, 1, 4);
    ASSERT_EQ(twin.status, fltSuccess);
    EXPECT_EQ(twin.work, 4u);
    EXPECT_LE(twin.peak, layeredBound(65535, 65534, 16, 4, 0));
    struct Case { const char* what; hostile::Stream stream; };
    const Case cases[] = {
        {"ORDER 0, planes outermost", hostile::manyLayersPlanesOutermost()},
        {"ORDER 2, layers then planes", hostile::manyLayersInterleaved()},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.stream.size(), 156u) << c.what;
        const Cost r = decodeCounted(c.stream, 1, 1, 4);
        EXPECT_EQ(r.status, fltSuccess) << c.what;
        EXPECT_EQ(r.rows, twin.rows) << c.what;
        EXPECT_EQ(r.work, twin.work) << c.what;
        EXPECT_LE(r.peak, twin.peak) << c.what;
    }
}

TEST(DecoderBounds, ManyLayersThroughHostRowsCostWhatTheTwinCosts) {
    // The same through fltLoad, whose rows go to the host's callback.
    TempDir dir;
    struct Loaded { int32_t rc; uint64_t peak; size_t rows; };
    auto load = [&](const hostile::Stream& s, const char* name) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(writeFile(path, s));
        HostControlsGuard guard;
        const fuzz::FileDecode d = fuzz::loadFromFile(path, fmtJbigPlain, 1, 1);
        return Loaded{d.rc, hostTestPeakBytes(), d.rows.size()};
    };
    const Loaded twin = load(hostile::manyLayersLayersOutermost(), "twin.jbg");
    const Loaded r = load(hostile::manyLayersPlanesOutermost(), "order0.jbg");
    EXPECT_EQ(twin.rc, fltSuccess);
    EXPECT_EQ(r.rc, fltSuccess);
    EXPECT_EQ(r.rows, 1u);
    EXPECT_LE(r.peak, twin.peak);
    EXPECT_LE(r.peak, layeredBound(65535, 65534, 16, 4, 0) + 4096);  // and the file's read block
}

TEST(DecoderBounds, HostileHeadersDecodeWithinTheirLayersOrAreRefused) {
    // One plane, planes outermost, 8 layers of 65535 x 65535 asked for at
    // the size of layer 1: layers 0 and 1 are decoded, 2 .. 7 stepped over.
    {
        const hostile::Stream s = hostile::eightLayersOnePlane();
        ASSERT_EQ(s.size(), 36u);
        const uint32_t w = layerSize(65535, 6), h = layerSize(65535, 6);
        const Cost r = decodeCounted(s, w, h, planeBytes(w, h));
        EXPECT_EQ(r.status, fltSuccess);
        EXPECT_EQ(r.targetLayer, 1);
        EXPECT_EQ(r.work, layerPixels(65535, 65535, 7, 1, 1));
        EXPECT_LE(r.peak, layeredBound(65535, 65535, 7, 1, 1));
    }
    // 255 planes of one 8-pixel row: a stripe buffer and a context memory each.
    {
        const Cost r = decodeCounted(hostile::manyPlanes(), 8, 1, 255);
        EXPECT_EQ(r.status, fltSuccess);
        EXPECT_EQ(r.work, 255u * 8);
        EXPECT_LE(r.peak, singleLayerBound(8, 1, 255));
    }
    // A 2^35-pixel single stripe: its stripe buffer cannot be obtained, and
    // the set-up says so before holding anything.
    {
        const Cost r = decodeCounted(hostile::hugeSingleStripe(), 1, 1, 0);
        EXPECT_EQ(r.status, fltErrNoMemory);
        EXPECT_LE(r.peak, 4096u);
    }
}

TEST(DecoderBounds, OneStripeNeedsNoRowsAboveIt) {
    // A single row 2^24 pixels wide: the decoder holds that row once (and,
    // for a host, a row to hand over), not three times: the two rows above
    // a stripe exist only when another stripe follows.
    hostile::Stream s = hostile::header(0, 1, 1u << 24, 1, 1, 0);
    hostile::sdnorm(s);
    const uint64_t row = planeBytes(1u << 24, 1);
    const Cost r = decodeCounted(s, 1, 1, row);
    EXPECT_EQ(r.status, fltSuccess);
    EXPECT_EQ(r.work, uint64_t(1) << 24);
    EXPECT_LE(r.peak, row + 8192);
    HostControlsGuard guard;
    DecodeRequest request;
    request.fitWidth = 1;
    request.fitHeight = 1;
    DecoderState st;
    ASSERT_EQ(setupDecoder(&st, s.data(), &request, 0, 0), fltSuccess);
    EXPECT_EQ(st.lineBufRows, 1u);
    EXPECT_LE(hostTestPeakBytes(), 2 * row + 8192);
    releaseDecoder(&st);
}

TEST(DecoderBounds, NewLenLowersTheHeightWhereverItStands) {
    struct Case { const char* what; hostile::Stream stream; uint32_t height, stripes; };
    const Case cases[] = {
        {"before the last stripe", hostile::newlenBeforeLastStripe(), 30, 4},
        {"at a stripe boundary", hostile::newlenAtStripeBoundary(), 32, 4},
        {"first after the header", hostile::newlenFirst(), 5, 1},
    };
    for (const Case& c : cases) {
        // The same stripes under a header that states the lowered height.
        hostile::Stream plain = hostile::header(0, 1, 16, c.height, 8, 0);
        for (uint32_t i = 0; i < c.stripes; ++i) hostile::sdnorm(plain);
        const Cost want = decodeCounted(plain, 16, c.height, planeBytes(16, c.height));
        ASSERT_EQ(want.status, fltSuccess) << c.what;
        const Cost r = decodeCounted(c.stream, 16, 100, planeBytes(16, 100));
        EXPECT_EQ(r.status, fltSuccess) << c.what;
        EXPECT_TRUE(std::equal(want.rows.begin(), want.rows.end(), r.rows.begin())) << c.what;
        EXPECT_LE(r.peak, singleLayerBound(16, 8, 1)) << c.what;
    }
}

// Segments that must be parsed, not decoded, inside a stripe stepped over:
// a COMMENT whose length and content hold 0xFF bytes that look like markers,
// and a NEWLEN (the height unchanged) whose value holds one.
std::vector<Insert> segmentsInside(uint32_t entity, uint32_t height) {
    std::vector<uint8_t> content(300, 0x11);
    content[5] = 0xFF;
    content[6] = 0x02;  // an SDNORM inside a comment is content
    content[40] = 0xFF;
    content[41] = 0x04;  // and so is an ABORT
    std::vector<Insert> inserts = {{entity, commentSegment(content), true}};
    inserts.push_back({entity, newLenSegment(height), true});
    return inserts;
}

bool hasStuff(const Bytes& stream) {
    for (size_t i = kBihSize; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0x00) return true;
    return false;
}

TEST(DecoderBounds, SkippedLayersLeaveTheDeliveredRowsAsTheyAre) {
    // 3 layers above a 17 x 12 lowest layer (136 x 96), stripes of 4 rows at
    // layer 0 (three stripes). For every layered ORDER, P 1 and 3, and every
    // target layer: the rows equal the reference layer image, the work is
    // the pixels of the layers 0 .. target, and the memory is within them.
    // The entities of the layers above the target carry ATMOVEs, a COMMENT
    // with marker-like bytes and a NEWLEN; random data gives STUFF bytes.
    const uint32_t W = 136, H = 255;
    const uint8_t D = 3;
    for (uint8_t order : {0, 2, 3})
        for (uint8_t P : {1, 3}) {
            const PixelImage img = randomImage(W, H, P, 40u + order + P, 30);
            StreamSpec spec = streamSpec(8, kOptTpbOn | kOptTpdOn | kOptVLength, D, order);
            spec.MX = 64;
            const Layers layers = buildLayers(spec, img);
            const std::vector<Entity> entities = entityOrder(order, stripeCount(H, D, 8), 0, D, P);
            for (uint32_t t = 0; t <= D; ++t) {
                SCOPED_TRACE(testing::Message() << "ORDER " << int(order) << " P " << int(P) << " layer " << t);
                StreamSpec s = spec;
                bool stuffed = false;
                for (uint32_t i = 0; i < entities.size(); ++i) {
                    const Entity& e = entities[i];
                    if (e.layer <= t) continue;
                    s.atMoves.push_back({e, 1, 5});
                    s.atMoves.push_back({e, 3, 40});  // beyond the current-row register
                    if (!stuffed) {
                        const std::vector<Insert> more = segmentsInside(i, H);
                        s.inserts.insert(s.inserts.end(), more.begin(), more.end());
                        stuffed = true;
                    }
                }
                const Bytes stream = writeStream(s, img);
                if (t < D) {
                    ASSERT_TRUE(hasStuff(stream));
                }
                const PixelImage want = layerImage(layers, t, false);
                const Bytes expected = deliveredRows(want);
                const Cost r = decodeCounted(stream, want.width, want.height, expected.size());
                EXPECT_EQ(r.status, fltSuccess);
                EXPECT_EQ(r.rows, expected);
                EXPECT_EQ(r.work, layerPixels(W, H, D, P, t));
                EXPECT_LE(r.peak, layeredBound(W, H, D, P, t));
                // Segments and data of skipped stripes split across blocks anywhere.
                for (size_t block : {1, 2, 3, 7, 100}) {
                    const Decoded b = decodeInBlocks(stream, block, want.width, want.height, expected.size());
                    EXPECT_EQ(b.status, fltSuccess) << "block " << block;
                    EXPECT_EQ(b.rows, expected) << "block " << block;
                }
                // The same stream with no layer above t decodes to the same rows.
                StreamSpec lower = streamSpec(8, kOptTpbOn | kOptTpdOn | kOptVLength, uint8_t(t), order);
                lower.MX = 64;
                lower.headerXD = layerSize(W, D - t);
                lower.headerYD = layerSize(H, D - t);
                Layers kept(layers.begin(), layers.begin() + t + 1);
                const Bytes short_ = writeStreamLayers(lower, kept);
                const Cost l = decodeCounted(short_, want.width, want.height, expected.size());
                EXPECT_EQ(l.status, fltSuccess);
                EXPECT_EQ(l.rows, r.rows);
            }
        }
}

TEST(DecoderBounds, SegmentsInsideSkippedStripesAreStillChecked) {
    // A NEWLEN above the height and an ATMOVE beyond MX in a stripe that is
    // stepped over are faults as anywhere else.
    // Two planes, planes outermost: the first plane's layer 2 is stepped
    // over before the second plane's layers are decoded.
    const PixelImage img = randomImage(64, 64, 2, 9, 30);
    StreamSpec spec = streamSpec(8, kOptVLength, 2, 0);
    const uint32_t skipped = 2 * stripeCount(64, 2, 8);  // the first plane's first entity of layer 2
    struct Case { const char* what; std::vector<uint8_t> segment; };
    const Case cases[] = {
        {"NEWLEN above the height", newLenSegment(65)},
        {"ATMOVE beyond MX", {0xFF, 0x06, 0, 0, 0, 1, 100, 0}},
    };
    for (const Case& c : cases) {
        StreamSpec s = spec;
        s.inserts.push_back({skipped, c.segment, true});
        const Bytes stream = writeStream(s, img);
        const Cost r = decodeCounted(stream, 32, 32, 2 * planeBytes(32, 32));
        EXPECT_EQ(r.targetLayer, 1) << c.what;
        EXPECT_EQ(r.status, fltErrBadStream) << c.what;
    }
}

TEST(DecoderBounds, PlanesOutermostStopOnceTheLastPlaneHasItsLayer) {
    // The stream is cut right after the last entity that can deliver rows
    // (the last plane's last stripe of the target layer): the decode is
    // complete, the cut part was never needed.
    const PixelImage img = randomImage(64, 64, 2, 3, 30);
    StreamSpec spec = streamSpec(8, kOptTpbOn, 2, 0);
    const std::vector<Entity> entities = entityOrder(0, stripeCount(64, 2, 8), 0, 2, 2);
    uint32_t lastNeeded = 0;
    for (uint32_t i = 0; i < entities.size(); ++i)
        if (entities[i].layer <= 1) lastNeeded = i;
    spec.stopBeforeEntity = lastNeeded + 1;
    const Bytes stream = writeStream(spec, img);
    const PixelImage want = layerImage(buildLayers(spec, img), 1, false);
    const Bytes expected = deliveredRows(want);
    const Cost r = decodeCounted(stream, want.width, want.height, expected.size());
    EXPECT_EQ(r.status, fltSuccess);
    EXPECT_EQ(r.rows, expected);
    Bytes out(expected.size(), 0xEE);
    EXPECT_EQ(fltLoadBuffer(stream.data(), uint32_t(stream.size()), out.data(), 0, want.width,
                            int32_t(want.height), 0, 0, 0),
              fltSuccess);
    EXPECT_EQ(out, expected);
}

TEST(DecoderBounds, SingleLayerPlanesOneAfterAnotherGoStraightIntoTheOutput) {
    // Several planes whose loop runs outside the stripe loop (or a single
    // stripe, any ORDER), into an output buffer: each plane's stripe is
    // placed as it ends, so one stripe buffer for all planes is what the
    // decoder holds, and the rows are as if merged at once.
    struct Case { uint8_t order; uint32_t L0; };
    const Case cases[] = {{0, 5}, {2, 5}, {5, 5}, {3, 0xFFFFFFFFu}, {6, 0xFFFFFFFFu}};
    for (const Case& c : cases)
        for (uint8_t P : {2, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "ORDER " << int(c.order) << " L0 " << c.L0 << " P " << int(P));
            const PixelImage img = randomImage(45, 37, P, 7u * P + c.order, 30);
            const StreamSpec spec = streamSpec(c.L0, kOptTpbOn, 0, c.order);
            const Bytes stream = writeStream(spec, img);
            const Bytes expected = deliveredRows(img);
            const Cost r = decodeCounted(stream, 45, 37, expected.size());
            EXPECT_EQ(r.status, fltSuccess);
            EXPECT_EQ(r.rows, expected);
            EXPECT_EQ(r.work, uint64_t(45) * 37 * P);
            const uint32_t rows = std::min<uint32_t>(c.L0, 37);
            EXPECT_LE(r.peak, singleLayerBound(45, rows, P) - (P - 1) * planeBytes(45, rows + 2));
            Bytes out(expected.size(), 0x5A);
            EXPECT_EQ(fltLoadBuffer(stream.data(), uint32_t(stream.size()), out.data(), 0, 45, 37, 0, 0, 0),
                      fltSuccess);
            EXPECT_EQ(out, expected);
        }
}

}  // namespace
}  // namespace jbig::test
