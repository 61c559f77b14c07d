// The test stream writer itself: known coded bytes, header and marker
// placement, entity order, plane splitting and layers.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/stream_writer.h"

namespace jbig::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Drops the 20-byte header, so that the expected lists hold only coded data and markers.
Bytes tail(const Bytes& s) { return Bytes(s.begin() + 20, s.end()); }

PixelImage diagonal16() {
    PixelImage img(16, 16, 1);
    for (uint32_t y = 0; y < 16; ++y) img.set(y, y, 1);
    return img;
}

// The lowest-layer template and TPBON agree with the codec's encoder on its
// worked examples (three-line template, one stripe, no AT move).
TEST(StreamWriterBasics, ReproducesKnownLowestLayerStreams) {
    // L0 equals the image height in each case here, giving a single stripe. The all-zero image
    // leaves no coded bytes at all, just the end marker FF 02.
    StreamSpec spec;
    spec.L0 = 8;
    spec.OPTIONS = 0x1C;
    EXPECT_EQ(tail(writeStream(spec, PixelImage(8, 8, 1))), (Bytes{0xFF, 0x02}));

    spec.L0 = 16;
    EXPECT_EQ(tail(writeStream(spec, diagonal16())), (Bytes{0xDB, 0xE0, 0x57, 0x16, 0x60, 0xFF, 0x02}));
    // 0x14 is 0x1C without bit 0x08, TPBON, so the same diagonal is coded without typical
    // prediction in the lowest layer and gives different bytes.
    spec.OPTIONS = 0x14;
    EXPECT_EQ(tail(writeStream(spec, diagonal16())), (Bytes{0xB7, 0xD0, 0x21, 0xE4, 0xFF, 0x02}));
}

// The differential-layer template, TPDON and DPON against the codec's
// encoder example: a 40 x 29 image over its reduction, D 1, OPTIONS 0x1C.
TEST(StreamWriterBasics, ReproducesKnownDifferentialLayerStreams) {
    // A filled 20 x 12 rectangle with one hole, a lone pixel above it, and a slanted edge below:
    // row 22 sets x 0 to 11, row 28 sets x 0 to 17.
    PixelImage img(40, 29, 1);
    for (uint32_t y = 8; y <= 19; ++y)
        for (uint32_t x = 10; x <= 29; ++x) img.set(x, y, 1);
    img.set(20, 15, 0);
    img.set(17, 3, 1);
    for (uint32_t y = 22; y <= 28; ++y)
        for (uint32_t x = 0; x + 10 < y; ++x) img.set(x, y, 1);
    // Expected layer 1 entities, one per stripe, end marker included. Stripe height doubles with
    // each layer, so L0 4 means 8 rows in layer 1 and ceil(29 / 8) = 4 stripes; L0 8 means 16 rows
    // and 2 stripes.
    const std::vector<Bytes> expected4 = {
        {0x23, 0x09, 0xA8, 0xFF, 0x02},
        {0x61, 0x96, 0x98, 0xC2, 0xAA, 0x88, 0x1D, 0x60, 0xFF, 0x02},
        {0x14, 0x25, 0x02, 0x9D, 0x58, 0xB4, 0x80, 0xFF, 0x02},
        {0x25, 0x57, 0x80, 0xFF, 0x02},
    };
    const std::vector<Bytes> expected8 = {
        {0x23, 0x09, 0xA7, 0x02, 0x78, 0xBD, 0x52, 0xFD, 0x79, 0xCD, 0x59, 0x58, 0xFF, 0x02},
        {0x11, 0xE7, 0xA6, 0x1B, 0xDB, 0x3F, 0x2E, 0xDB, 0x80, 0xFF, 0x02},
    };
    for (uint32_t L0 : {4u, 8u}) {
        StreamSpec spec;
        spec.D = 1;
        spec.L0 = L0;
        spec.ORDER = 3;
        spec.OPTIONS = 0x1C;
        StreamInfo info;
        // entities, entityOffsets and entityEnds run in parallel, so index n cuts one entity out
        // of the stream; layer 0 entities are skipped.
        const Bytes s = writeStream(spec, img, &info);
        std::vector<Bytes> got;
        for (size_t n = 0; n < info.entities.size(); ++n)
            if (info.entities[n].layer == 1)
                got.emplace_back(s.begin() + long(info.entityOffsets[n]), s.begin() + long(info.entityEnds[n]));
        EXPECT_EQ(got, L0 == 4 ? expected4 : expected8) << "L0 " << L0;
    }
}

TEST(StreamWriterBasics, HeaderFieldsAndOverrides) {
    StreamSpec spec;
    spec.D = 1;
    spec.L0 = 3;
    spec.MX = 16;
    spec.ORDER = 0x03;
    spec.OPTIONS = 0x7C;
    // Multi-byte fields are big-endian: the width 300 is 0x012C and appears as 00 00 01 2C.
    Bytes s = writeStream(spec, PixelImage(300, 21, 2));
    EXPECT_EQ(Bytes(s.begin(), s.begin() + 20),
              (Bytes{0, 1, 2, 0, 0, 0, 0x01, 0x2C, 0, 0, 0, 21, 0, 0, 0, 3, 16, 0, 0x03, 0x7C}));
    // The overrides change just the header fields; the image passed in keeps its 21 rows and 2
    // planes.
    spec.headerYD = 0xFFFFFFFF;
    spec.headerP = 3;
    s = writeStream(spec, PixelImage(300, 21, 2));
    EXPECT_EQ(Bytes(s.begin() + 8, s.begin() + 12), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(s[2], 3);
}

TEST(StreamWriterBasics, EntitiesEndWithTheirMarkersAndInsertsSitBetween) {
    StreamSpec spec;
    spec.L0 = 4;
    spec.OPTIONS = 0x08;
    // Stripe 1 ends with FF 03, which resets the coder state, where the other stripes end with FF
    // 02.
    spec.sdrst = [](const Entity& e) { return e.stripe == 1; };
    spec.atMoves = {{{2, 0, 0}, 1, 5}};
    const Bytes comment = commentSegment({'h', 'i'});
    // The number is the entity an insert precedes: 0 lands right after the header, 4 after the
    // last entity. The one flagged true goes inside entity 2, behind its AT move.
    spec.inserts = {{0, comment}, {3, newLenSegment(10)}, {4, abortSegment()}, {2, comment, true}};
    StreamInfo info;
    Bytes s = writeStream(spec, structuredImage(40, 13, 1, 3), &info);
    ASSERT_EQ(info.entities.size(), 4u);  // ceil(13 / 4)
    EXPECT_EQ(Bytes(s.begin() + 20, s.begin() + 28), (Bytes{0xFF, 0x07, 0, 0, 0, 2, 'h', 'i'}));
    // 20 header bytes plus the 8-byte comment; an insert before an entity is not counted as part
    // of it.
    EXPECT_EQ(info.entityOffsets[0], 28u);
    for (size_t n = 0; n < 4; ++n) {
        EXPECT_EQ(s[info.entityEnds[n] - 2], 0xFF);
        EXPECT_EQ(s[info.entityEnds[n] - 1], n == 1 ? 0x03 : 0x02) << n;
        // Inside the coded data every 0xFF is followed by a stuffing 0x00.
        const size_t dataStart = info.entityOffsets[n] + (n == 2 ? 8 + comment.size() : 0);
        // Entity 2 opens with an 8-byte AT move and an 8-byte comment, whose FF bytes start
        // markers, so its scan begins 16 bytes in. The bound i + 2 leaves out the end marker of
        // each entity.
        for (size_t i = dataStart; i + 2 < info.entityEnds[n]; ++i) {
            if (s[i] == 0xFF) {
                EXPECT_EQ(s[i + 1], 0x00) << "entity " << n << " byte " << i;
                ++i;
            }
        }
    }
    EXPECT_EQ(info.entityOffsets[1], info.entityEnds[0]);
    EXPECT_EQ(Bytes(s.begin() + long(info.entityOffsets[2]), s.begin() + long(info.entityOffsets[2]) + 8),
              (Bytes{0xFF, 0x06, 0, 0, 0, 1, 5, 0}));
    EXPECT_EQ(Bytes(s.begin() + long(info.entityOffsets[2]) + 8, s.begin() + long(info.entityOffsets[2]) + 16), comment);
    EXPECT_EQ(Bytes(s.begin() + long(info.entityEnds[2]), s.begin() + long(info.entityOffsets[3])),
              (Bytes{0xFF, 0x05, 0, 0, 0, 10}));
    EXPECT_EQ(Bytes(s.end() - 2, s.end()), abortSegment());

    // Stopping before entity 2 also drops the inserts from there on, so the cut stream ends
    // exactly where entity 1 does.
    spec.stopBeforeEntity = 2;
    Bytes cut = writeStream(spec, structuredImage(40, 13, 1, 3));
    EXPECT_EQ(cut, Bytes(s.begin(), s.begin() + long(info.entityEnds[1])));
}

// Two stripes, two layers and two planes give 8 entities per order. In the orders listed, bit 0x04
// puts the stripe loop outside the layer loop, and bit 0x02 puts the layer loop outside the plane
// loop.
TEST(StreamWriterBasics, EntityOrderFollowsOrderBits) {
    auto names = [](uint8_t order) {
        std::string out;
        for (const Entity& e : entityOrder(order, 2, 0, 1, 2))
            out += std::to_string(e.stripe) + std::to_string(e.layer) + std::to_string(e.plane) + " ";
        return out;
    };
    // stripe, layer, plane digits; loops outermost first as named.
    EXPECT_EQ(names(0), "000 100 010 110 001 101 011 111 ");  // plane, layer, stripe
    EXPECT_EQ(names(2), "000 100 001 101 010 110 011 111 ");  // layer, plane, stripe
    EXPECT_EQ(names(3), "000 001 100 101 010 011 110 111 ");  // layer, stripe, plane
    EXPECT_EQ(names(4), "000 010 001 011 100 110 101 111 ");  // stripe, plane, layer
    EXPECT_EQ(names(5), "000 010 100 110 001 011 101 111 ");  // plane, stripe, layer
    EXPECT_EQ(names(6), "000 001 010 011 100 101 110 111 ");  // stripe, layer, plane
    EXPECT_EQ(entityOrder(3, 1, 1, 2, 1).front().layer, 1u);  // layers start at DL
}

TEST(StreamWriterBasics, PlaneSplitting) {
    PixelImage img(1, 1, 4);
    img.set(0, 0, 0xB);  // 1011
    std::vector<BitImage> plain = splitPlanes(img, false);
    EXPECT_EQ(plain[3].at(0, 0), 1);
    EXPECT_EQ(plain[2].at(0, 0), 0);
    EXPECT_EQ(plain[0].at(0, 0), 1);
    // Gray planes 0..3 holding 1, 1, 0, 1 are the value 1001.
    img.set(0, 0, 0x9);
    // Gray planes decode by a running XOR from plane 0: 1, then 1^1 = 0, 0^0 = 0 and 0^1 = 1,
    // which gives 1001.
    std::vector<BitImage> gray = splitPlanes(img, true);
    EXPECT_EQ((std::vector<int>{gray[0].at(0, 0), gray[1].at(0, 0), gray[2].at(0, 0), gray[3].at(0, 0)}),
              (std::vector<int>{1, 1, 0, 1}));
    // Merging must undo splitting in both modes, here with a width that is not a multiple of 8.
    PixelImage many = randomImage(13, 5, 8, 1);
    EXPECT_EQ(mergePlanes(splitPlanes(many, true), true), many);
    EXPECT_EQ(mergePlanes(splitPlanes(many, false), false), many);
}

TEST(StreamWriterBasics, DeliveredRowsPackPixelsMostSignificantFirst) {
    PixelImage img(3, 1, 3);
    img.set(0, 0, 5);
    img.set(1, 0, 2);
    img.set(2, 0, 7);
    EXPECT_EQ(deliveredRows(img), (Bytes{0xAB, 0x80, 0x00}));  // 101 010 111, rows of 3 x 1 bytes
}

// Progressive streams with every prediction on: the layers are reductions of
// each other and no pixel that deterministic prediction fixes is wrong.
TEST(StreamWriterBasics, ProgressiveStreamsAreConsistent) {
    for (uint8_t order : {uint8_t(2), uint8_t(3), uint8_t(0), uint8_t(6)}) {
        StreamSpec spec;
        spec.D = 2;
        spec.L0 = 3;
        spec.ORDER = order;
        spec.OPTIONS = 0x1C;
        const PixelImage img = structuredImage(61, 47, 2, order);
        StreamInfo info;
        writeStream(spec, img, &info);
        EXPECT_EQ(info.dpConflicts, 0u);
        // Two halvings take 47 rows to 24 and then 12, so stripes of 3 rows number 4; with 3
        // layers and 2 planes that makes 24 entities.
        EXPECT_EQ(info.entities.size(), size_t(stripeCount(47, 2, 3)) * 3 * 2);
        Layers layers = buildLayers(spec, img);
        EXPECT_EQ(layers[0][0].width, 16u);
        EXPECT_EQ(layers[0][0].height, 12u);
        EXPECT_EQ(layerImage(layers, 2, false), img);
        // Predictions save decisions.
        StreamInfo plain;
        // Same image and layers with all prediction bits cleared, so the difference in coded
        // decisions comes from prediction alone.
        spec.OPTIONS = 0;
        writeStream(spec, img, &plain);
        EXPECT_LT(info.decisions, plain.decisions);
    }
}

}  // namespace
}  // namespace jbig::test
