// Audit cases for the decoding side: layer sizes far down a deep stream,
// heights announced late in progressive streams, previews under the
// plane-outermost order with a target below the top layer, and wanted sizes
// far above the image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder_test_support.h"
#include "host/host_test_controls.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/file_load.h"
#include "support/host_fixtures.h"
#include "support/stream_writer.h"

namespace jbig::test {
namespace {

// fltEnumDimensions lists a layer 32 or more halvings below the top at
// 1 x 1, the size the decoder gives it, not at a size that wrapped; fltInfo
// reports such a layer the same way.
TEST(AuditDecoding, EnumerationOfAStreamDeeperThan32Layers) {
    TempDir dir;
    const std::string path = dir.file("deep.jbg");
    Bih b{0, 40, 1, 5, 3, 1, 0, 0, 0, 0};  // DL, D, P, XD, YD, L0, MX, MY, ORDER, OPTIONS
    Bytes stream = makeHeader(b);
    appendMarker(stream, 0x02);
    ASSERT_TRUE(writeFile(path, stream));
    std::vector<DimensionEntry> entries(41);
    int32_t count = 0;
    EnumRequest request{path.c_str(), entries.data(), &count};
    ASSERT_EQ(fltEnumDimensions(&request), fltSuccess);
    ASSERT_EQ(count, 41);
    for (uint32_t i = 0; i <= 37; ++i) {
        EXPECT_EQ(entries[i].width, 1u) << "layer " << i;
        EXPECT_EQ(entries[i].height, 1u) << "layer " << i;
    }
    EXPECT_EQ(entries[38].width, 2u);
    EXPECT_EQ(entries[40].width, 5u);
    EXPECT_EQ(entries[40].height, 3u);

    // fltInfo: a wish that asks for all 32 halvings of a width of 0xFFFFFFFF
    // gets the 1 x 1 layer 32 halvings down, not the full width.
    b.XD = 0xFFFFFFFFu;
    b.L0 = 0xFFFFFFFFu;
    const std::string widePath = dir.file("wide.jbg");
    Bytes wide = makeHeader(b);
    appendMarker(wide, 0x02);
    ASSERT_TRUE(writeFile(widePath, wide));
    HostFile f(widePath);
    FileInfo info{};
    InfoRequest query{f.handle(), &info, 1, 0};
    ASSERT_EQ(fltInfo(&query), fltSuccess);
    EXPECT_EQ(info.width, 1u);
    EXPECT_EQ(info.height, 1u);
    EXPECT_EQ(info.imageSize, 4u);

    // The same with the height left open for good (no NEWLEN): its layers
    // have no size, and fltInfo refuses it as both loads do.
    b.YD = 0xFFFFFFFFu;
    Bytes open = makeHeader(b);
    appendMarker(open, 0x02);
    ASSERT_TRUE(writeFile(widePath, open));
    HostFile g(widePath);
    InfoRequest openQuery{g.handle(), &info, 1, 0};
    EXPECT_EQ(fltInfo(&openQuery), fltErrBadFormat);
}

// A progressive stream whose header height is too large and that says the
// real one by NEWLEN inside layer 0: every layer decodes at the new height.
TEST(AuditDecoding, NewLenInAProgressiveStream) {
    for (uint8_t order : {0, 2, 3}) {
        SCOPED_TRACE(int(order));
        StreamSpec s = streamSpec(2, kOptVLength | kOptTpdOn | kOptDpOn, 1, order);
        const PixelImage img = structuredImage(24, 18, 1, 5);
        s.headerYD = 30;
        // Layer 0 has 9 rows in stripes of 2: the NEWLEN comes before its last stripe.
        s.inserts = {{4, newLenSegment(18)}};
        const Bytes stream = writeStream(s, img);
        for (uint32_t d : {0u, 1u}) {
            const PixelImage layer = layerImage(buildLayers(s, img), d, false);
            const Bytes expected = deliveredRows(layer);
            // The caller only knows the header's height: it asks for that layer's.
            const uint32_t wantH = d == 1 ? 30 : 15;
            for (size_t block : {size_t(1), size_t(5), stream.size()}) {
                const Decoded r = decodeInBlocks(stream, block, layer.width, wantH, expected.size());
                EXPECT_EQ(r.status, fltSuccess) << "layer " << d << " block " << block;
                EXPECT_EQ(r.rows, expected) << "layer " << d << " block " << block;
            }
        }
    }
}

// A wanted height more than 20 times the image's makes the height rule
// give -1 halvings; the top layer is delivered, not a layer above it.
TEST(AuditDecoding, WantedHeightFarAboveTheImageDeliversTheTopLayer) {
    const StreamSpec s = streamSpec(2, kOptTpdOn, 2, 3);
    const PixelImage img = structuredImage(24, 12, 1, 6);
    const Bytes stream = writeStream(s, img);
    const Bytes expected = deliveredRows(img);
    Bytes out(expected.size() + 64, 0xEE);
    EXPECT_EQ(fltLoadBuffer(stream.data(), uint32_t(stream.size()), out.data(), 0, 24, 100000, 0, 0, 0), fltSuccess);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    DecoderState st;
    ASSERT_EQ(setupDecoder(&st, stream.data(), nullptr, 24, 100000), fltSuccess);
    EXPECT_EQ(st.targetLayer, 2u);
    releaseDecoder(&st);
}


// Under the plane-outermost order every plane runs through all layers before
// the next plane begins. A host bitmap of layer 1's size with every preview
// asked for gets layer 0 as a preview and layer 1 as the image, both merged
// from the right layer of every plane; the top layer is never delivered.
TEST(AuditDecoding, PlaneOutermostPreviewsBelowATargetUnderTheTopLayer) {
    for (uint8_t order : {0, 2, 3})
        for (uint8_t P : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "ORDER " << int(order) << " P " << int(P));
            const StreamSpec s = streamSpec(2, kOptTpdOn | kOptDpOn, 2, order);
            const PixelImage img = structuredImage(40, 24, P, 41);
            const Layers layers = buildLayers(s, img);
            const PixelImage low = layerImage(layers, 0, false), mid = layerImage(layers, 1, false);
            FileLoad l(writeStream(s, img), fmtJbigPlain, mid.width, mid.height, P);
            l.select.previewLayers = -1;
            ASSERT_EQ(l.load(), fltSuccess);
            EXPECT_EQ(l.joined(2, l.rowBytes), deliveredRows(mid));
            EXPECT_EQ(l.joined(1, size_t(P) * ((low.width + 7) / 8)), deliveredRows(low));
            EXPECT_EQ(l.joined(0, 0).size(), 0u);
            EXPECT_EQ(l.joined(3, 0).size(), 0u);
            ASSERT_FALSE(l.rows.empty());
            EXPECT_EQ(l.rows.back().flags & 8, 8u);
            EXPECT_EQ(l.rows.back().number, mid.height - 1);
        }
}

// The palette comment's length is taken whole: a length with bits above the
// low 16 installs at most 2^P entries and skips the rest of the comment, so
// none of its bytes reach the decoder.
TEST(AuditDecoding, PaletteCommentLengthAbove16Bits) {
    const PixelImage img = structuredImage(16, 8, 1, 42);
    Bytes comment = {0xFF, 0x07};
    const uint32_t length = 0x10000 + 12;
    appendBe32(comment, length);
    comment.insert(comment.end(), {0x00, 'J', 'B', 'G', 1, 2, 3, 0, 4, 5, 6, 0});
    comment.resize(6 + length, 0xFF);  // what a 16-bit length would leave to the decoder
    StreamSpec s = streamSpec(4);
    s.inserts = {{0, comment}};
    FileLoad l(writeStream(s, img), fmtJbig, 16, 8, 1);
    ASSERT_EQ(l.load(), fltSuccess);
    EXPECT_EQ(l.store.paletteCount, 2u);
    const uint8_t entries[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    EXPECT_EQ(std::memcmp(l.store.palette, entries, 8), 0);
    EXPECT_EQ(l.joined(3, l.rowBytes), deliveredRows(img));
}

// fltInfo reads from the start of the file wherever the host left the
// handle, reads the 16-plane flag byte at offset 20 also after the height
// scan ran to the end of the file, and reports a handle it cannot seek as a
// read error.
TEST(AuditDecoding, InfoSeeksItsOwnPositions) {
    TempDir dir;
    const std::string path = dir.file("info.jbg");
    const Bih b{0, 0, 16, 40, kUnknownHeight32, 8, 0, 0, 0, kOptVLength};
    Bytes stream = makeHeader(b);
    stream.insert(stream.end(), {0xFF, 0x07, 0, 0, 0, 4, 0x3C, 'J', 'B', 'G'});
    appendMarker(stream, 0x02);
    appendNewLen(stream, 30);
    appendMarker(stream, 0x02);
    ASSERT_TRUE(writeFile(path, stream));
    HostFile f(path);
    ASSERT_NE(f.handle(), -1);
    uint8_t skip[7];
    ASSERT_EQ(hostRead(f.handle(), skip, 7), 7);  // the host read some of it already
    FileInfo info{};
    InfoRequest request{f.handle(), &info, 0, 0};
    ASSERT_EQ(fltInfo(&request), fltSuccess);
    EXPECT_EQ(info.width, 40u);
    EXPECT_EQ(info.height, 30u);
    EXPECT_EQ(info.infoFlags, 0x3Cu);
    // Asked again on the same handle, now at the end of the file.
    info = FileInfo{};
    ASSERT_EQ(fltInfo(&request), fltSuccess);
    EXPECT_EQ(info.height, 30u);
    EXPECT_EQ(info.infoFlags, 0x3Cu);

    InfoRequest closed{-1, &info, 0, 0};
    EXPECT_EQ(fltInfo(&closed), fltErrRead);
}

// Entry points given a missing record, or a request without the bitmap,
// FileInfo or row callback it needs, refuse with -13 before opening or
// reading anything.
TEST(AuditDecoding, MissingRecordsAreInvalidParameters) {
    HostControlsGuard guard;
    FileLoad l(writeStream(streamSpec(4), structuredImage(16, 8, 1, 46)), fmtJbig, 16, 8, 1);
    EXPECT_EQ(fltLoad(nullptr), fltErrInvalidParameter);
    struct Case { const char* what; void (*edit)(LoadRequest&); };
    const Case cases[] = {
        {"no bitmap", [](LoadRequest& r) { r.bitmap = nullptr; }},
        {"no FileInfo", [](LoadRequest& r) { r.info = nullptr; }},
        {"no row callback", [](LoadRequest& r) { r.rowCallback = nullptr; }},
    };
    for (const Case& c : cases) {
        LoadRequest request = l.request;
        c.edit(request);
        EXPECT_EQ(fltLoad(&request), fltErrInvalidParameter) << c.what;
    }
    InfoRequest info{-1, nullptr, 0, 0};
    EXPECT_EQ(fltInfo(&info), fltErrInvalidParameter);
    EXPECT_EQ(fltEnumDimensions(nullptr), fltErrInvalidParameter);
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
    // The same request whole loads.
    EXPECT_EQ(l.load(), fltSuccess);
    EXPECT_EQ(l.rows.size(), 8u);
}

// Only a COMMENT segment is taken for a palette comment: an ATMOVE whose TY
// byte is "J", followed by coded data that begins with "BG", puts "JBG" at
// bytes 7 to 9 behind the header, and still reaches the decoder whole. The
// file decodes to the rows the memory path (which knows no palette
// comment) gives, and the bitmap gets the default palette.
TEST(AuditDecoding, OnlyACommentSegmentIsAPaletteComment) {
    Bytes stream = makeHeader(Bih{0, 0, 1, 16, 4, 4, 8, 0, 0, 0});
    stream.insert(stream.end(), {0xFF, 0x06, 0, 0, 0, 0, 0, 'J', 'B', 'G', 0x11, 0x22});
    appendMarker(stream, 0x02);
    Bytes expected(8, 0xEE);
    ASSERT_EQ(fltLoadBuffer(stream.data(), uint32_t(stream.size()), expected.data(), 0, 16, 4, 0, 0, 0), fltSuccess);
    FileLoad l(stream, fmtJbig, 16, 4, 1);
    ASSERT_EQ(l.load(), fltSuccess);
    EXPECT_EQ(l.joined(3, l.rowBytes), expected);
    EXPECT_EQ(l.store.paletteCount, 2u);
    EXPECT_EQ(l.store.palette[0], 0xFF);  // white first
}

// A palette comment with room for no entry (L of 4 to 7) is still the
// bitmap's palette comment: format 115 gets its empty palette and a cleared
// bitmapFlags, as with any other palette comment, and the planes are not
// Gray-coded.
TEST(AuditDecoding, PaletteCommentWithoutEntries) {
    const PixelImage img = structuredImage(16, 8, 2, 44);
    for (uint32_t length : {4u, 7u}) {
        Bytes comment = {0xFF, 0x07};
        appendBe32(comment, length);
        comment.insert(comment.end(), {0x00, 'J', 'B', 'G'});
        comment.resize(6 + length, 0x33);
        StreamSpec s = streamSpec(4);
        s.inserts = {{0, comment}};
        FileLoad l(writeStream(s, img), fmtJbig, 16, 8, 2);
        l.bitmap.bitmapFlags = 0x77;
        l.bitmap.colourCount = 9;
        l.store.paletteCount = 9;
        ASSERT_EQ(l.load(), fltSuccess) << length;
        EXPECT_EQ(l.bitmap.bitmapFlags, 0u) << length;
        EXPECT_EQ(l.bitmap.colourCount, 0u) << length;
        EXPECT_EQ(l.store.paletteCount, 0u) << length;
        EXPECT_EQ(l.joined(3, l.rowBytes), deliveredRows(img)) << length;
    }
}

// A NEWLEN may come right after the stripe that holds the new last row. On
// the memory path (no height scan before decoding) the counters then stand
// at a stripe past the end of the layer: the decoder moves on to the next
// stripe data entity (the next layer or plane), or ends the image, instead
// of taking that entity's data for data after a complete stripe.
TEST(AuditDecoding, NewLenRightAfterTheStripeWithTheLastRow) {
    for (uint8_t order : {0, 2, 3})
        for (uint8_t P : {1, 2})
            for (uint8_t D : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "ORDER " << int(order) << " P " << int(P) << " D " << int(D));
                StreamSpec s = streamSpec(2, kOptVLength | kOptTpbOn | kOptTpdOn, D, order);
                const PixelImage img = structuredImage(16, 8, P, 43);
                s.headerYD = 12;
                StreamInfo info;
                writeStream(s, img, &info);
                // Behind the entity with the last stripe of layer 0 of plane 0.
                const uint32_t lastStripe = stripeCount(8, D, 2) - 1;
                uint32_t behind = 0;
                for (uint32_t i = 0; i < info.entities.size(); ++i) {
                    const Entity& e = info.entities[i];
                    if (e.layer == 0 && e.plane == 0 && e.stripe == lastStripe) behind = i + 1;
                }
                s.inserts = {{behind, newLenSegment(8)}};
                const Bytes stream = writeStream(s, img);
                const Bytes expected = deliveredRows(img);
                for (size_t block : {size_t(1), size_t(3), stream.size()}) {
                    const Decoded r = decodeInBlocks(stream, block, 16, 12, expected.size());
                    EXPECT_EQ(r.status, fltSuccess) << "block " << block;
                    EXPECT_EQ(r.rows, expected) << "block " << block;
                }
            }
}

// A single-layer stream of several planes whose header height is too large
// and whose NEWLEN comes before the first entity of the last stripe: under
// every order the planes decode at the new height, whether the planes run
// inside the stripes or outside them (whole-image plane buffers).
TEST(AuditDecoding, NewLenInAMultiPlaneStreamUnderEveryOrder) {
    for (uint8_t order : {0, 2, 3, 4, 5, 6})
        for (uint8_t P : {2, 3}) {
            SCOPED_TRACE(testing::Message() << "ORDER " << int(order) << " P " << int(P));
            StreamSpec s = streamSpec(2, kOptVLength | kOptTpbOn, 0, order);
            const PixelImage img = structuredImage(16, 7, P, 47);
            s.headerYD = 12;
            StreamInfo info;
            writeStream(s, img, &info);
            uint32_t before = 0;
            for (uint32_t i = 0; i < info.entities.size() && before == 0; ++i)
                if (info.entities[i].stripe == 3) before = i;
            s.inserts = {{before, newLenSegment(7)}};
            const Bytes stream = writeStream(s, img);
            const Bytes expected = deliveredRows(img);
            for (size_t block : {size_t(1), size_t(4), stream.size()}) {
                const Decoded r = decodeInBlocks(stream, block, 16, 12, expected.size());
                EXPECT_EQ(r.status, fltSuccess) << "block " << block;
                EXPECT_EQ(r.rows, expected) << "block " << block;
            }
        }
}

// A progressive file of Gray-coded planes without palette comment, loaded as
// format 115 with every preview: each layer is Gray-merged at its own width.
TEST(AuditDecoding, GrayCodedProgressiveFileWithPreviews) {
    for (uint8_t order : {0, 3}) {
        SCOPED_TRACE(int(order));
        StreamSpec s = streamSpec(2, kOptTpdOn | kOptDpOn, 2, order);
        s.grayCoded = true;
        const PixelImage img = structuredImage(40, 24, 3, 48);
        const Layers layers = buildLayers(s, img);
        FileLoad l(writeStream(s, img), fmtJbig, 40, 24, 3);
        l.select.previewLayers = -1;
        ASSERT_EQ(l.load(), fltSuccess);
        EXPECT_EQ(l.joined(2, l.rowBytes), deliveredRows(img));
        const PixelImage low = layerImage(layers, 0, true), mid = layerImage(layers, 1, true);
        EXPECT_EQ(l.joined(1, 3 * ((low.width + 7) / 8)), deliveredRows(low));
        EXPECT_EQ(l.joined(0, 3 * ((mid.width + 7) / 8)), deliveredRows(mid));
    }
}

}  // namespace
}  // namespace jbig::test
