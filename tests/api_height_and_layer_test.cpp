// One answer from every entry point: a height lowered by NEWLEN is the
// height jbig_probe, jbig_decode_size, jbig_decode and the streaming decoder
// report and deliver, the rows the module's fltLoadBuffer delivers too (a NEWLEN before the last stripe, one at a stripe
// boundary, one right after the header), and the layer the C library picks
// for max_width / max_height is the one the codec core picks for that size.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "api_test_support.h"
#include "decoder/decoder_state.h"
#include "jbig.h"
#include "support/stream_writer.h"

namespace jbig::test {
namespace {

// 48-pixel rows, a header stating 100 rows in stripes of 10, VLENGTH; the
// coded image has the NEWLEN's height.
struct NewLenCase {
    const char* name;
    uint32_t height;        // the NEWLEN's value and the coded image's height
    uint32_t beforeEntity;  // where the NEWLEN goes (stripe data entities 0 ..)
};

constexpr NewLenCase kNewLenCases[] = {
    {"lowers the height before the last stripe", 35, 3},
    {"at a stripe boundary, after its stripe", 40, 4},
    {"right after the header", 30, 0},
    {"right after the header, one row", 1, 0},
};

TEST(ApiHeightAndLayer, NewLenHeightIsTheHeightEverywhere) {
    for (const NewLenCase& c : kNewLenCases) {
        SCOPED_TRACE(c.name);
        const PixelImage img = structuredImage(48, c.height, 1, c.height);
        StreamSpec spec;
        spec.L0 = 10;
        spec.OPTIONS = JBIG_OPT_VLENGTH | JBIG_OPT_TPBON;
        spec.headerYD = 100;
        spec.inserts.push_back({c.beforeEntity, newLenSegment(c.height)});
        const std::vector<uint8_t> stream = writeStream(spec, img);
        const std::vector<uint8_t> rows = deliveredRows(img);

        jbig_info info{};
        ASSERT_EQ(jbig_probe(stream.data(), stream.size(), &info), JBIG_OK);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.header_height, 100u);

        jbig_image image{};
        ASSERT_EQ(jbig_decode_size(stream.data(), stream.size(), nullptr, &image), JBIG_OK);
        EXPECT_EQ(image.height, c.height);
        std::vector<uint8_t> out(image.row_bytes * image.height);
        EXPECT_EQ(jbig_decode(stream.data(), stream.size(), nullptr, out.data(), out.size(), 0, &image), JBIG_OK);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(out, rows);
        // The module's memory entry point delivers the same rows.
        int32_t moduleResult = 0;
        const std::vector<uint8_t> module = moduleDecode(stream, 48, 100, 1, &moduleResult);
        EXPECT_EQ(moduleResult, fltSuccess);
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), module.begin()));

        for (size_t piece : {stream.size(), size_t(1), size_t(7)}) {
            SCOPED_TRACE(piece);
            std::vector<uint8_t> got;
            jbig_decoder* d = nullptr;
            ASSERT_EQ(jbig_decoder_create(&d, nullptr, appendRow, &got), JBIG_OK);
            int r = JBIG_OK;
            for (size_t at = 0; at < stream.size() && r == JBIG_OK; at += piece)
                r = jbig_decoder_push(d, stream.data() + at, std::min(piece, stream.size() - at), nullptr);
            EXPECT_EQ(r, JBIG_DONE) << jbig_strerror(r);
            EXPECT_EQ(jbig_decoder_finish(d), JBIG_OK);
            jbig_image pushed{};
            jbig_info pushedInfo{};
            ASSERT_EQ(jbig_decoder_info(d, &pushedInfo, &pushed), JBIG_OK);
            EXPECT_EQ(pushed.height, c.height);
            EXPECT_EQ(pushedInfo.height, c.height);
            EXPECT_EQ(got, rows);
            jbig_decoder_destroy(d);
        }
    }
}

// The layer for a wanted size: the C library's choice (jbig_decode_size with
// max_width / max_height) and the core's (setupDecoder with that size, 0 in
// the options meaning any size) agree, neighbouring layers of equal size
// included.
TEST(ApiHeightAndLayer, LayerChoiceAgreesWithTheCore) {
    struct Geometry {
        uint32_t xd, yd;
        uint8_t d;
    };
    // Small enough that the core's layer buffers stay small; the 16-layer
    // ones have layers of equal size on one side.
    const Geometry geometries[] = {{1000, 777, 5}, {3, 65534, 16}, {65535, 3, 16}, {1, 1, 16}, {640, 480, 3}};
    const uint32_t wanted[] = {0, 1, 2, 3, 4, 5, 9, 10, 31, 32, 33, 63, 100, 240, 250, 251, 400, 480, 777, 1000};
    for (const Geometry& g : geometries) {
        uint8_t header[20] = {0, g.d, 1, 0};
        for (int i = 0; i < 4; ++i) {
            header[4 + i] = uint8_t(g.xd >> (24 - 8 * i));
            header[8 + i] = uint8_t(g.yd >> (24 - 8 * i));
        }
        header[15] = 1;   // L0
        header[16] = 8;   // MX
        header[18] = 3;   // ORDER: layers outermost, nothing above the target decoded
        std::vector<uint8_t> stream(header, header + 20);
        stream.insert(stream.end(), {0xFF, 0x02});
        for (uint32_t w : wanted)
            for (uint32_t h : wanted) {
                SCOPED_TRACE(testing::Message() << g.xd << " x " << g.yd << " D " << int(g.d) << " wanted " << w
                                                << " x " << h);
                jbig_decode_options o;
                jbig_decode_defaults(&o);
                o.max_width = w;
                o.max_height = h;
                o.max_pixels = 0;
                jbig_image image{};
                ASSERT_EQ(jbig_decode_size(stream.data(), stream.size(), &o, &image), JBIG_OK);
                DecoderState st;
                ASSERT_EQ(setupDecoder(&st, header, nullptr, w == 0 ? 0xFFFFFFFFu : w, h == 0 ? 0xFFFFFFFFu : h),
                          fltSuccess);
                const uint32_t core = st.targetLayer;
                const uint32_t coreWidth = layerWidth(&st, core), coreHeight = layerHeight(&st, core);
                releaseDecoder(&st);
                // Equal sizes are the same image: compare the sizes.
                EXPECT_EQ(image.width, coreWidth);
                EXPECT_EQ(image.height, coreHeight);
                EXPECT_LE(image.layer, core);
            }
    }
}

}  // namespace
}  // namespace jbig::test
