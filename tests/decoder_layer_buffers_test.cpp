// Layer buffers of progressive decodes: the delivered layer held as a stripe
// window where its stripes can be delivered as they end, the layers below
// freed as soon as the next layer of their plane is complete. Every ORDER a
// progressive stream may use, 1 to 3 planes, D = 1 to 6 and every delivered
// layer give the layer's image, through an output buffer, a row callback and
// the C library; cut and damaged streams give the status and the rows of a
// decode that keeps every layer whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/stream_intake.h"
#include "decoder/stripe_routines.h"
#include "api_test_support.h"
#include "decoder_test_support.h"
#include "format/bih.h"
#include "format/layers.h"
#include "format/markers.h"
#include "host/host_test_controls.h"
#include "support/host_fixtures.h"
#include "jbig.h"
#include "support/stream_writer.h"

namespace jbig::test {
namespace {

// Rows the decoder's rowOut hands over.
struct CallbackRows {
    uint32_t width = 0;
    uint32_t planes = 1;
    Bytes rows;
    std::vector<uint32_t> numbers;
};

bool keepRow(void* context, const uint8_t* row, uint32_t rowNumber, uint32_t, uint32_t) {
    auto* c = static_cast<CallbackRows*>(context);
    c->rows.insert(c->rows.end(), row, row + size_t(c->planes) * rowBytesFor(c->width));
    c->numbers.push_back(rowNumber);
    return true;
}

struct CoreOutcome {
    int32_t status = 0;
    uint32_t target = 0;
    Bytes rows;                    // output buffer, or the rows handed to the callback
    std::vector<uint32_t> numbers; // callback: row numbers in order
    bool setUp = false;            // the set-up succeeded
};

// Decodes through the core for layer `layer` (its size is the wanted size)
// in blocks of `block` bytes, into an output buffer (0xEE where no row came)
// or through a row callback; `whole` keeps every layer whole to the end.
CoreOutcome coreDecode(const Bytes& stream, size_t block, uint32_t layer, bool callback, bool whole,
                       bool gray = false) {
    CoreOutcome o;
    const Bih bih = parseBih(stream.data());
    const uint32_t w = layerSize(bih.XD, bih.D - layer), h = layerSize(bih.YD, bih.D - layer);
    CallbackRows c;
    c.width = w;
    c.planes = bih.P;
    DecodeRequest request;
    request.fitWidth = w;
    request.fitHeight = h;
    request.rowOut = keepRow;
    request.context = &c;
    const uint64_t size = uint64_t(h) * bih.P * rowBytesFor(w);
    if (!callback) o.rows.assign(size, 0xEE);
    DecoderState st;
    o.status = setupDecoder(&st, bih, callback ? &request : nullptr, w, h);
    if (o.status < 1) return o;
    o.target = st.targetLayer;
    o.setUp = true;
    st.keepWholeLayers = whole ? 1 : 0;
    st.grayCoded = gray ? 1 : 0;
    o.status = kStatusMoreData;
    for (size_t at = kBihSize; at < stream.size() && o.status == kStatusMoreData; at += block) {
        const size_t n = std::min(block, stream.size() - at);
        uint16_t consumed = 0;
        while (o.status == kStatusMoreData && consumed < n)
            o.status = feedDecoder(&st, stream.data() + at, uint32_t(n), &consumed, callback ? &request : nullptr,
                                   callback ? nullptr : o.rows.data(), decodeStripeLayered);
    }
    releaseDecoder(&st);
    if (callback) {
        o.rows = c.rows;
        o.numbers = c.numbers;
    }
    return o;
}

// The C library's streaming decoder at `layer`, with `threads` threads
// (several planes then decode as one-plane streams side by side).
Bytes libraryDecode(const Bytes& stream, uint32_t layer, uint32_t threads, size_t piece, bool gray, int* finish) {
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    options.plane_coding = gray ? JBIG_PLANES_GRAY : JBIG_PLANES_PLAIN;
    options.layer = layer;
    options.threads = threads;
    Bytes rows;
    jbig_decoder* d = nullptr;
    EXPECT_EQ(jbig_decoder_create(&d, &options, appendRow, &rows), JBIG_OK);
    int r = JBIG_OK;
    for (size_t at = 0; at < stream.size() && r == JBIG_OK; at += piece)
        r = jbig_decoder_push(d, stream.data() + at, std::min(piece, stream.size() - at), nullptr);
    *finish = r == JBIG_DONE ? jbig_decoder_finish(d) : r;
    jbig_decoder_destroy(d);
    return rows;
}

struct LayerCase {
    uint8_t order;
    uint8_t planes;
    bool sdrst;  // SDRST at odd stripes (without deterministic prediction, which they would contradict)
};

TEST(DecoderLayerBuffers, EveryOrderAndLayerGivesTheLayerImage) {
    std::vector<LayerCase> cases;
    for (uint8_t order : {0, 2, 3})
        for (uint8_t planes : {1, 2, 3}) cases.push_back({order, planes, planes == 2});
    for (const LayerCase& c : cases) {
        for (uint8_t D = 1; D <= 6; ++D) {
            SCOPED_TRACE(testing::Message() << "ORDER " << int(c.order) << ", " << int(c.planes) << " planes, D "
                                            << int(D) << (c.sdrst ? ", SDRST" : ""));
            StreamSpec spec;
            spec.D = D;
            spec.L0 = 1 + D % 3;
            spec.ORDER = c.order;
            spec.OPTIONS = kOptTpbOn | kOptTpdOn | (c.sdrst ? 0 : kOptDpOn);
            spec.grayCoded = c.planes == 3;
            if (c.sdrst) spec.sdrst = [](const Entity& e) { return e.stripe % 2 == 1; };
            const PixelImage img = structuredImage(83 + 5 * D, 70 + 3 * c.planes, c.planes, 31u * D + c.order);
            const Layers layers = buildLayers(spec, img);
            const Bytes stream = writeStream(spec, img);
            for (uint32_t t = 0; t <= D; ++t) {
                SCOPED_TRACE(testing::Message() << "layer " << t);
                const Bytes want = deliveredRows(layerImage(layers, t, spec.grayCoded));
                for (size_t block : {size_t(1), size_t(7), stream.size()}) {
                    const CoreOutcome buffer = coreDecode(stream, block, t, false, false, spec.grayCoded);
                    ASSERT_EQ(buffer.target, t);
                    EXPECT_EQ(buffer.status, fltSuccess) << "block " << block;
                    EXPECT_EQ(buffer.rows, want) << "output buffer, block " << block;
                    const CoreOutcome handed = coreDecode(stream, block, t, true, false, spec.grayCoded);
                    EXPECT_EQ(handed.status, fltSuccess) << "block " << block;
                    EXPECT_EQ(handed.rows, want) << "row callback, block " << block;
                    EXPECT_TRUE(std::is_sorted(handed.numbers.begin(), handed.numbers.end()));
                }
                // The library's rows are packed to jbig_row_bytes.
                const uint32_t w = layerImage(layers, t, false).width;
                const size_t full = size_t(c.planes) * rowBytesFor(w), packed = jbig_row_bytes(w, c.planes);
                Bytes wantPacked;
                for (size_t at = 0; at < want.size(); at += full)
                    wantPacked.insert(wantPacked.end(), want.begin() + at, want.begin() + at + packed);
                for (uint32_t threads : {1u, 3u}) {
                    int finish = JBIG_OK;
                    const Bytes rows = libraryDecode(stream, t, threads, 11, spec.grayCoded, &finish);
                    EXPECT_EQ(finish, JBIG_OK) << threads << " threads";
                    EXPECT_EQ(rows, wantPacked) << threads << " threads";
                }
            }
        }
    }
}

// Cut at every entity boundary and inside entities, bytes changed in the
// coded data and markers put in: the status and the rows (an output buffer
// and a row callback) are those of the decode that holds every layer whole.
TEST(DecoderLayerBuffers, CutAndDamagedStreamsDecodeAsWithWholeLayers) {
    uint32_t seed = 7;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (uint8_t order : {0, 2, 3})
        for (uint8_t planes : {1, 2}) {
            const uint8_t D = 3;
            SCOPED_TRACE(testing::Message() << "ORDER " << int(order) << ", " << int(planes) << " planes");
            StreamSpec spec;
            spec.D = D;
            spec.L0 = 2;
            spec.ORDER = order;
            spec.OPTIONS = kOptTpbOn | kOptTpdOn | kOptDpOn;
            const PixelImage img = structuredImage(75, 61, planes, 5u + order + planes);
            StreamInfo info;
            const Bytes stream = writeStream(spec, img, &info);
            std::vector<Bytes> variants;
            for (size_t i = 0; i < info.entityEnds.size(); ++i) {
                variants.emplace_back(stream.begin(), stream.begin() + info.entityEnds[i]);
                const size_t inside = (info.entityOffsets[i] + info.entityEnds[i]) / 2;
                variants.emplace_back(stream.begin(), stream.begin() + inside);
            }
            for (int k = 0; k < 40; ++k) {
                Bytes damaged = stream;
                const size_t at = kBihSize + next() % (stream.size() - kBihSize);
                if (k % 4 == 3) {
                    // A marker where data was: an early stripe end, an unknown code, an ATMOVE.
                    const uint8_t codes[] = {kSdnorm, kSdrst, 0x09, kAtmove};
                    damaged[at] = kEsc;
                    if (at + 1 < damaged.size()) damaged[at + 1] = codes[next() % 4];
                } else {
                    damaged[at] = uint8_t(damaged[at] ^ (1u + next() % 255));
                }
                variants.push_back(damaged);
            }
            for (size_t v = 0; v < variants.size(); ++v) {
                for (uint32_t t : {uint32_t(D - 1), uint32_t(D)}) {
                    SCOPED_TRACE(testing::Message() << "variant " << v << ", layer " << t);
                    for (bool callback : {false, true}) {
                        const CoreOutcome held = coreDecode(variants[v], 5, t, callback, false);
                        const CoreOutcome whole = coreDecode(variants[v], 5, t, callback, true);
                        EXPECT_EQ(held.status, whole.status) << (callback ? "callback" : "buffer");
                        EXPECT_EQ(held.rows, whole.rows) << (callback ? "callback" : "buffer");
                        EXPECT_EQ(held.numbers, whole.numbers);
                    }
                }
            }
        }
}

// Every block a progressive decode obtains is freed, also when it ends early
// (a cut stream) or when a layer buffer cannot be had as the layer begins.
TEST(DecoderLayerBuffers, LayerBuffersAreFreedOnEveryPath) {
    StreamSpec spec;
    spec.D = 3;
    spec.L0 = 2;
    spec.ORDER = 3;
    spec.OPTIONS = kOptTpbOn | kOptTpdOn;
    const PixelImage img = structuredImage(64, 48, 1, 9);
    StreamInfo info;
    const Bytes stream = writeStream(spec, img, &info);
    const Bytes cut(stream.begin(), stream.begin() + info.entityEnds[info.entityEnds.size() / 2]);
    for (const Bytes* s : {&stream, &cut}) {
        HostControlsGuard guard;
        coreDecode(*s, 9, 3, true, false);
        EXPECT_EQ(hostTestLiveBlocks(), 0u);
    }
    // Allocation failures at every block of the decode: each reports, none leaks.
    bool sawLateFailure = false;
    for (uint32_t failAt = 1; failAt < 200; ++failAt) {
        HostControlsGuard guard;
        hostTestFailAllocation(failAt);
        const CoreOutcome o = coreDecode(stream, 9, 3, true, false);
        hostTestFailAllocation(0);
        EXPECT_EQ(hostTestLiveBlocks(), 0u) << failAt;
        if (o.status == fltSuccess) break;
        EXPECT_EQ(o.status, fltErrNoMemory) << failAt;
        sawLateFailure = sawLateFailure || o.setUp;
    }
    EXPECT_TRUE(sawLateFailure);  // some failures came after the set-up: as a layer began
}

}  // namespace
}  // namespace jbig::test
