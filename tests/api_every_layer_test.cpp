// The C library's every-layer decoder: one decoding hands out each layer
// from 0 up to the delivered one, each equal to a decode at that layer, for
// every loop order and plane count, in any split of the stream; layer by
// layer in order; VLENGTH rows held back per layer; a stopping callback;
// calls the mode refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "api_test_support.h"
#include "jbig.h"
#include "support/stream_writer.h"

namespace jbig::test {
namespace {

struct LayerRows {
    std::map<uint32_t, std::vector<uint8_t>> bytes;      // per layer, rows in order
    std::map<uint32_t, std::vector<uint32_t>> numbers;   // per layer, row numbers
    std::vector<uint32_t> layerOfCall;                   // layer of every call, in order
    int stopAtCall = -1;
};

int keepLayerRow(void* user, uint32_t layer, uint32_t row, const uint8_t* pixels, size_t rowBytes) {
    auto* r = static_cast<LayerRows*>(user);
    r->bytes[layer].insert(r->bytes[layer].end(), pixels, pixels + rowBytes);
    r->numbers[layer].push_back(row);
    r->layerOfCall.push_back(layer);
    return int(r->layerOfCall.size()) - 1 == r->stopAtCall ? 1 : 0;
}

struct EveryLayerOutcome {
    int lastPush = JBIG_OK;
    int finish = JBIG_OK;
    LayerRows rows;
};

EveryLayerOutcome decodeEveryLayer(const std::vector<uint8_t>& stream, size_t piece,
                                   const jbig_decode_options* options = nullptr, int stopAtCall = -1) {
    EveryLayerOutcome o;
    o.rows.stopAtCall = stopAtCall;
    jbig_decoder* d = nullptr;
    EXPECT_EQ(jbig_decoder_create_layers(&d, options, keepLayerRow, &o.rows), JBIG_OK);
    for (size_t at = 0; at < stream.size() && o.lastPush == JBIG_OK; at += piece)
        o.lastPush = jbig_decoder_push(d, stream.data() + at, std::min(piece, stream.size() - at), nullptr);
    o.finish = jbig_decoder_finish(d);
    jbig_decoder_destroy(d);
    return o;
}

// The rows a one-call decode at `layer` delivers (packed, stride = row bytes).
std::vector<uint8_t> decodeAtLayer(const std::vector<uint8_t>& stream, uint32_t layer, int* result) {
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    options.layer = layer;
    const TestImage im = apiDecode(stream, &options, result);
    return im.pixels;
}

// Layers come whole and in order: every row of layer d, 0 .. height - 1,
// before the first row of layer d + 1.
void expectLayerByLayer(const LayerRows& rows, const jbig_info& info, uint32_t top) {
    EXPECT_TRUE(std::is_sorted(rows.layerOfCall.begin(), rows.layerOfCall.end()));
    for (uint32_t d = 0; d <= top; ++d) {
        uint32_t w = 0, h = 0;
        ASSERT_EQ(jbig_layer_size(&info, d, &w, &h), JBIG_OK);
        std::vector<uint32_t> want(h);
        for (uint32_t y = 0; y < h; ++y) want[y] = y;
        EXPECT_EQ(rows.numbers.count(d) ? rows.numbers.at(d) : std::vector<uint32_t>{}, want) << "layer " << d;
    }
    EXPECT_EQ(rows.numbers.size(), size_t(top) + 1);
}

struct OrderCase {
    uint8_t order;
    uint8_t planes;
    bool gray;
};

TEST(ApiEveryLayer, EachLayerIsTheDecodeAtThatLayerInEveryOrder) {
    std::vector<OrderCase> cases;
    for (uint8_t order : {0, 2, 3, 4, 5, 6})
        for (uint8_t planes : {1, 2, 3, 8}) cases.push_back({order, planes, planes == 3});
    for (const OrderCase& c : cases) {
        for (uint8_t D : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << "ORDER " << int(c.order) << ", " << int(c.planes) << " planes, D "
                                            << int(D));
            const PixelImage img = structuredImage(70, 53, c.planes, 7u * c.order + c.planes + D);
            StreamSpec spec;
            spec.D = D;
            spec.L0 = 3;
            spec.ORDER = c.order;
            spec.OPTIONS = JBIG_OPT_TPBON | JBIG_OPT_TPDON | JBIG_OPT_DPON;
            spec.grayCoded = c.gray;
            // SDRST ends (rows above a stripe taken as 0) where deterministic
            // prediction cannot contradict them: the single-layer streams.
            if (D == 0) spec.sdrst = [](const Entity& e) { return e.stripe % 3 == 1; };
            std::vector<uint8_t> stream = writeStream(spec, img);
            jbig_info info{};
            ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
            const bool refused = D > 0 && (c.order & 4) != 0;  // SEQ with several layers
            for (size_t piece : {stream.size(), size_t(1), size_t(13)}) {
                SCOPED_TRACE(testing::Message() << "pieces of " << piece);
                const EveryLayerOutcome o = decodeEveryLayer(stream, piece);
                if (refused) {
                    int r = JBIG_OK;
                    decodeAtLayer(stream, 0, &r);
                    EXPECT_EQ(r, JBIG_ERR_UNSUPPORTED);
                    EXPECT_EQ(o.lastPush, JBIG_ERR_UNSUPPORTED);
                    EXPECT_TRUE(o.rows.layerOfCall.empty());
                    continue;
                }
                EXPECT_EQ(o.lastPush, JBIG_DONE) << jbig_strerror(o.lastPush);
                EXPECT_EQ(o.finish, JBIG_OK);
                expectLayerByLayer(o.rows, info, D);
                for (uint32_t d = 0; d <= D; ++d) {
                    int r = JBIG_OK;
                    const std::vector<uint8_t> want = decodeAtLayer(stream, d, &r);
                    ASSERT_EQ(r, JBIG_OK) << "layer " << d;
                    EXPECT_EQ(o.rows.bytes.at(d), want) << "layer " << d;
                }
            }
        }
    }
}

TEST(ApiEveryLayer, StopsAtTheChosenLayer) {
    const PixelImage img = structuredImage(64, 64, 1, 3);
    StreamSpec spec;
    spec.D = 3;
    spec.L0 = 2;
    spec.ORDER = 3;
    spec.OPTIONS = JBIG_OPT_TPBON | JBIG_OPT_TPDON;
    const std::vector<uint8_t> stream = writeStream(spec, img);
    jbig_info info{};
    ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
    jbig_decode_options options;
    jbig_decode_defaults(&options);
    options.layer = 1;
    const EveryLayerOutcome byLayer = decodeEveryLayer(stream, 5, &options);
    EXPECT_EQ(byLayer.lastPush, JBIG_DONE);
    expectLayerByLayer(byLayer.rows, info, 1);
    // The same through the size the caller has room for: 16 x 16 is layer 1.
    jbig_decode_defaults(&options);
    options.max_width = 20;
    const EveryLayerOutcome bySize = decodeEveryLayer(stream, 5, &options);
    EXPECT_EQ(bySize.rows.bytes, byLayer.rows.bytes);
    int r = JBIG_OK;
    EXPECT_EQ(byLayer.rows.bytes.at(1), decodeAtLayer(stream, 1, &r));
}

TEST(ApiEveryLayer, VlengthHoldsEachLayersLatestStripe) {
    // The header states 100 rows; NEWLEN lowers them to 60 within layer 0's
    // stripes, right after the stripe that now ends the image.
    const PixelImage img = structuredImage(40, 60, 2, 11);
    for (uint8_t order : {0, 2, 3}) {
        SCOPED_TRACE(int(order));
        StreamSpec spec;
        spec.D = 2;
        spec.L0 = 4;  // layer 0: 25 rows stated, 15 coded, in stripes of 4
        spec.ORDER = order;
        spec.OPTIONS = JBIG_OPT_VLENGTH | JBIG_OPT_TPBON;
        spec.headerYD = 100;
        StreamInfo written;
        writeStream(spec, img, &written);
        // Right after the first entity of layer 0's fourth stripe, which
        // holds the new last row (15 rows), whatever the plane order.
        uint32_t before = 0;
        while (before < written.entities.size() &&
               !(written.entities[before].layer == 0 && written.entities[before].stripe == 3))
            ++before;
        ++before;
        spec.inserts.push_back({before, newLenSegment(60)});
        const std::vector<uint8_t> stream = writeStream(spec, img);
        jbig_info info{};
        ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
        ASSERT_EQ(info.height, 60u);
        for (size_t piece : {stream.size(), size_t(3)}) {
            const EveryLayerOutcome o = decodeEveryLayer(stream, piece);
            EXPECT_EQ(o.lastPush, JBIG_DONE) << jbig_strerror(o.lastPush);
            EXPECT_EQ(o.finish, JBIG_OK);
            expectLayerByLayer(o.rows, info, 2);
            for (uint32_t d = 0; d <= 2; ++d) {
                int r = JBIG_OK;
                EXPECT_EQ(o.rows.bytes.at(d), decodeAtLayer(stream, d, &r)) << "layer " << d;
                EXPECT_EQ(r, JBIG_OK);
            }
        }
    }
}

TEST(ApiEveryLayer, CallbackStopsAndCallsTheModeRefuses) {
    const PixelImage img = structuredImage(32, 32, 1, 5);
    StreamSpec spec;
    spec.D = 2;
    spec.L0 = 2;
    spec.ORDER = 3;
    const std::vector<uint8_t> stream = writeStream(spec, img);
    // Stopped in layer 1: the push fails, the rows before stay delivered.
    const EveryLayerOutcome stopped = decodeEveryLayer(stream, stream.size(), nullptr, 10);
    EXPECT_EQ(stopped.lastPush, JBIG_ERR_CALLBACK);
    EXPECT_EQ(stopped.finish, JBIG_ERR_CALLBACK);
    EXPECT_EQ(stopped.rows.layerOfCall.size(), 11u);
    // A cut stream: layer 0 complete, then JBIG_ERR_TRUNCATED at finish.
    const std::vector<uint8_t> cut(stream.begin(), stream.begin() + ptrdiff_t(stream.size() * 2 / 3));
    const EveryLayerOutcome partial = decodeEveryLayer(cut, 7);
    EXPECT_EQ(partial.lastPush, JBIG_OK);
    EXPECT_EQ(partial.finish, JBIG_ERR_TRUNCATED);
    EXPECT_EQ(partial.rows.numbers.at(0).size(), 8u);

    jbig_decoder* d = reinterpret_cast<jbig_decoder*>(&spec);
    EXPECT_EQ(jbig_decoder_create_layers(&d, nullptr, nullptr, nullptr), JBIG_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(jbig_decoder_create_layers(nullptr, nullptr, keepLayerRow, nullptr), JBIG_ERR_INVALID_ARGUMENT);
    jbig_decode_options bad;
    jbig_decode_defaults(&bad);
    bad.plane_coding = 7;
    EXPECT_EQ(jbig_decoder_create_layers(&d, &bad, keepLayerRow, nullptr), JBIG_ERR_INVALID_ARGUMENT);
    LayerRows rows;
    ASSERT_EQ(jbig_decoder_create_layers(&d, nullptr, keepLayerRow, &rows), JBIG_OK);
    EXPECT_EQ(jbig_decoder_push(d, stream.data(), stream.size(), nullptr), JBIG_DONE);
    uint8_t buffer[64];
    uint32_t got = 0;
    EXPECT_EQ(jbig_decoder_read_rows(d, buffer, sizeof buffer, 0, 1, &got, nullptr), JBIG_ERR_STATE);
    jbig_image image{};
    ASSERT_EQ(jbig_decoder_info(d, nullptr, &image), JBIG_OK);
    EXPECT_EQ(image.layer, 2u);
    EXPECT_EQ(image.width, 32u);
    jbig_decoder_destroy(d);
}

}  // namespace
}  // namespace jbig::test
