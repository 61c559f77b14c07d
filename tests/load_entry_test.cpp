// fltLoad through the host kernel layer: the same rows as fltLoadBuffer,
// row flags and numbers, previews, palettes and Gray code by format code,
// and every failure of the file path.
#include <gtest/gtest.h>

#include <cstring>

#include "decoder_test_support.h"
#include "host/host_test_controls.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/file_load.h"
#include "support/host_fixtures.h"
#include "support/stream_writer.h"

namespace jbig::test {
namespace {

// The buffer starts as 0xEE, so a byte the load leaves unwritten shows up as a mismatch in the
// caller's comparison. The return code is checked with EXPECT because a fatal ASSERT can't be used
// in a function that returns a value.
Bytes memoryRows(const Bytes& stream, uint32_t w, uint32_t h, size_t size) {
    Bytes out(size, 0xEE);
    EXPECT_EQ(fltLoadBuffer(stream.data(), uint32_t(stream.size()), out.data(), 0, w, int32_t(h), 0, 0, 0), fltSuccess);
    return out;
}

TEST(LoadFile, DeliversTheSameRowsAsTheMemoryPath) {
    // `layer` chooses the resolution layer whose size is handed to the loaders; with D 0 there is
    // only the image itself and the value is ignored.
    struct Case { uint8_t P, D, order; int32_t format; uint32_t layer; };
    const Case cases[] = {
        {1, 0, 0, fmtJbig, 0}, {3, 0, 3, fmtJbigPlain, 0}, {3, 0, 0, fmtJbigPlain, 0},
        {1, 2, 3, fmtJbig, 2}, {1, 2, 3, fmtJbig, 1}, {2, 2, 0, fmtJbigPlain, 1}, {16, 0, 3, fmtJbig, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "P " << int(c.P) << " D " << int(c.D) << " ORDER " << int(c.order));
        const StreamSpec s = streamSpec(5, kOptTpbOn | kOptTpdOn | kOptDpOn, c.D, c.order);
        const PixelImage img = structuredImage(37, 23, c.P, 17);
        const Bytes stream = writeStream(s, img);
        const PixelImage layer = c.D == 0 ? img : layerImage(buildLayers(s, img), c.layer, false);
        // The width and height passed here are those of the wanted layer, not of the full image:
        // that size is what makes a progressive stream stop at layer 1 in one case and go on to
        // layer 2 in another.
        FileLoad l(stream, c.format, layer.width, layer.height, c.P);
        ASSERT_EQ(l.load(), fltSuccess);
        const Bytes expected = deliveredRows(layer);
        EXPECT_EQ(l.joined(), expected);
        EXPECT_EQ(memoryRows(stream, layer.width, layer.height, expected.size()), expected);
    }
}

TEST(LoadFile, RowNumbersAndFlags) {
    // Twelve rows in stripes of 5, 5 and 2, so the first and last marks must follow the image and
    // not the stripe.
    const PixelImage img = structuredImage(10, 12, 1, 4);
    FileLoad l(writeStream(streamSpec(5), img), fmtJbig, 10, 12, 1);
    ASSERT_EQ(l.load(), fltSuccess);
    ASSERT_EQ(l.rows.size(), 12u);
    for (uint32_t n = 0; n < 12; ++n) {
        EXPECT_EQ(l.rows[n].number, n);
        // Bit 4 marks the first row and bit 8 the last, on top of the low value 3 that rows have
        // when there are no previews: row 0 gives 7, rows 1 to 10 give 3, row 11 gives 11.
        EXPECT_EQ(l.rows[n].flags, (n == 0 ? 4u : 0u) | (n == 11 ? 8u : 0u) | 3u);
        EXPECT_EQ(l.rows[n].bytes.size(), 2u);
        EXPECT_EQ(l.rows[n].bytes[1] & 0x3F, 0);  // padding of a 10-pixel row
    }
    // A single row is first and last at once: 4 | 8 | 3 = 15.
    FileLoad one(writeStream(streamSpec(1), structuredImage(9, 1, 1, 2)), fmtJbig, 9, 1, 1);
    ASSERT_EQ(one.load(), fltSuccess);
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.rows[0].flags, 15u);
}

TEST(LoadFile, ARefusedRowSkipsTheRestOfItsStripeOnly) {
    const PixelImage img = structuredImage(16, 12, 1, 8);
    FileLoad l(writeStream(streamSpec(4), img), fmtJbig, 16, 12, 1);
    // Row 4 opens the second stripe (rows 4 to 7). It is still recorded, because the answer comes
    // after its delivery; rows 5 to 7 are then dropped, and delivery resumes with row 8. The load
    // as a whole still succeeds.
    l.answer = [](uint32_t n) { return n == 4 ? 0 : 1; };
    ASSERT_EQ(l.load(), fltSuccess);
    std::vector<uint32_t> numbers;
    for (const LoadedRow& r : l.rows) numbers.push_back(r.number);
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2, 3, 4, 8, 9, 10, 11}));
}

TEST(LoadFile, PreviewsOfLowerLayersComeFirst) {
    for (uint8_t order : {3, 2, 0})
        for (uint8_t P : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "ORDER " << int(order) << " P " << int(P));
            const StreamSpec s = streamSpec(2, kOptTpdOn | kOptDpOn, 2, order);
            const PixelImage img = structuredImage(40, 24, P, 33);
            const Layers layers = buildLayers(s, img);
            const Bytes stream = writeStream(s, img);
            // `select` goes into previewLayers; the two bools say which lower layers must then
            // arrive. `targetValue` is the low two flag bits of the bitmap's own rows: 2 when
            // previews are delivered as well, 3 when there are none. The value 9 has to act like
            // -1, while 2 keeps layer 0 and drops layer 1.
            struct Sel { int32_t select; bool layer0, layer1; uint32_t targetValue; };
            for (const Sel& sel : {Sel{-1, true, true, 2}, Sel{0, false, false, 3}, Sel{2, true, false, 2},
                                   Sel{9, true, true, 2}}) {
                FileLoad l(stream, fmtJbigPlain, 40, 24, P);
                l.select.previewLayers = sel.select;
                ASSERT_EQ(l.load(), fltSuccess);
                EXPECT_EQ(l.joined(sel.targetValue), deliveredRows(img)) << sel.select;
                // Previews: rows of lower layers, narrower than the bitmap's.
                Bytes p0, p1;
                for (const LoadedRow& r : l.rows) {
                    const uint32_t v = r.flags & 3;
                    // Low flag value 1 means a row of layer 0, and 0 a row of layer 1. Only the
                    // bytes that hold the layer's own width are compared: at 40 pixels, layer 0 is
                    // 10 wide and takes 2 bytes per plane, layer 1 is 20 wide and takes 3. For the
                    // bitmap's rows (2 or 3) the count is computed but not used.
                    const size_t bytes = size_t(P) * ((layers[v == 1 ? 0 : 1][0].width + 7) / 8);
                    if (v == 1) p0.insert(p0.end(), r.bytes.begin(), r.bytes.begin() + bytes);
                    if (v == 0) p1.insert(p1.end(), r.bytes.begin(), r.bytes.begin() + bytes);
                }
                EXPECT_EQ(p0, sel.layer0 ? deliveredRows(layerImage(layers, 0, false)) : Bytes{}) << sel.select;
                EXPECT_EQ(p1, sel.layer1 ? deliveredRows(layerImage(layers, 1, false)) : Bytes{}) << sel.select;
            }
        }
}

TEST(LoadFile, LayerOutermostOrdersStopAtTheBitmapsLayer) {
    // With order 3 all data of layers 0 and 1 precedes that of layer 2, so cutting the stream at
    // the first layer 2 entity leaves everything a 20x12 bitmap needs. The header still describes
    // the full 40x24 image.
    const StreamSpec s = streamSpec(2, kOptTpdOn, 2, 3);
    const PixelImage img = structuredImage(40, 24, 1, 34);
    StreamInfo info;
    Bytes stream = writeStream(s, img, &info);
    // Layer 2's data is never read: damage it.
    size_t firstOfLayer2 = 0;
    for (size_t i = 0; i < info.entities.size(); ++i)
        if (info.entities[i].layer == 2) { firstOfLayer2 = info.entityOffsets[i]; break; }
    // Offset 0 would mean that no layer 2 entity was found, and the resize below would then empty
    // the stream.
    ASSERT_GT(firstOfLayer2, 0u);
    stream.resize(firstOfLayer2);
    stream.insert(stream.end(), {0xFF, 0x01});
    FileLoad l(stream, fmtJbig, 20, 12, 1);
    ASSERT_EQ(l.load(), fltSuccess);
    EXPECT_EQ(l.joined(), deliveredRows(layerImage(buildLayers(s, img), 1, false)));
    for (const LoadedRow& r : l.rows) EXPECT_EQ(r.flags & 3, 3u);
}

TEST(LoadFile, PaletteAndGrayCodeByFormatCode) {
    // One plane, no palette comment: white then black for format 115 only.
    const PixelImage mono = structuredImage(16, 8, 1, 1);
    for (int32_t format : {fmtJbig, fmtJbigPlain, fmtJbigPlainLsb}) {
        FileLoad l(writeStream(streamSpec(4), mono), format, 16, 8, 1);
        ASSERT_EQ(l.load(), fltSuccess);
        if (format == fmtJbig) {
            // Four bytes per entry with the last one zero: entry 0 is white, entry 1 black.
            const uint8_t wb[8] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
            EXPECT_EQ(l.store.paletteCount, 2u);
            EXPECT_EQ(std::memcmp(l.store.palette, wb, 8), 0);
            EXPECT_EQ(l.bitmap.bitmapFlags, 0u);
            EXPECT_EQ(l.bitmap.orientation, 1u);
        } else {
            EXPECT_EQ(l.store.paletteCount, 0u);
            EXPECT_EQ(l.bitmap.bitmapFlags, 0x77u);
        }
        Bytes expected = deliveredRows(mono);
        if (format == fmtJbigPlainLsb)
            for (uint8_t& b : expected) {
                uint8_t r = 0;
                // Mirrors the byte, moving bit i to bit 7 - i: 0xB0 (10110000) becomes 0x0D
                // (00001101).
                for (int i = 0; i < 8; ++i) r |= uint8_t(((b >> i) & 1) << (7 - i));
                b = r;
            }
        EXPECT_EQ(l.joined(), expected) << format;
    }
    // Several planes without a palette comment are Gray-coded for format 115
    // and plain for 270.
    StreamSpec gray = streamSpec(3);
    gray.grayCoded = true;
    const PixelImage img = structuredImage(21, 9, 4, 2);
    const Bytes stream = writeStream(gray, img);
    FileLoad l115(stream, fmtJbig, 21, 9, 4);
    ASSERT_EQ(l115.load(), fltSuccess);
    EXPECT_EQ(l115.joined(), deliveredRows(img));
    EXPECT_EQ(l115.store.paletteCount, 16u);  // the kernel's default palette
    FileLoad l270(stream, fmtJbigPlain, 21, 9, 4);
    ASSERT_EQ(l270.load(), fltSuccess);
    // Splitting with Gray code and merging without it gives the values a reader sees when it
    // doesn't undo the code: a pixel of 3 is stored as 2 and comes out as 2 here, but as 3 for
    // format 115.
    EXPECT_EQ(l270.joined(), deliveredRows(mergePlanes(splitPlanes(img, true), false)));
    EXPECT_EQ(l270.store.paletteCount, 0u);
}

// Builds marker, big-endian length, four-byte tag and four bytes per entry. `length` is written as
// given and not derived from `entries`, so callers can declare more than they supply. A consistent
// value is 4 + 4 * entries, since the length counts the tag but not the marker or itself. Entry
// values wrap at 256.
Bytes paletteComment(uint32_t length, uint32_t entries) {
    Bytes c = {0xFF, 0x07};
    appendBe32(c, length);
    c.insert(c.end(), {0x05, 'J', 'B', 'G'});
    for (uint32_t i = 0; i < entries; ++i) c.insert(c.end(), {uint8_t(i), uint8_t(i * 3), uint8_t(i * 7), 0});
    return c;
}

TEST(LoadFile, PaletteCommentIsInstalledAndNeverReachesTheDecoder) {
    const PixelImage img = structuredImage(21, 9, 2, 6);
    StreamSpec s = streamSpec(3);
    // The key is the stripe the segment is placed before, so 0 puts the comment right after the
    // header. Four entries declare 4 * 4 + 4 = 20 bytes.
    s.inserts = {{0, paletteComment(4 * 4 + 4, 4)}};
    const Bytes stream = writeStream(s, img);
    for (int32_t format : {fmtJbig, fmtJbigPlain}) {
        FileLoad l(stream, format, 21, 9, 2);
        ASSERT_EQ(l.load(), fltSuccess);
        EXPECT_EQ(l.joined(), deliveredRows(img));  // plain merge: no Gray code with a palette comment
        if (format == fmtJbig) {
            EXPECT_EQ(l.store.paletteCount, 4u);
            EXPECT_EQ(l.bitmap.colourCount, 4u);
            // The entries start at offset 30: 20 header bytes, 2 of marker, 4 of length and 4 of
            // tag. They must be installed byte for byte.
            EXPECT_EQ(std::memcmp(l.store.palette, stream.data() + 30, 16), 0);
            EXPECT_EQ(l.bitmap.bitmapFlags, 0u);
        } else {
            EXPECT_EQ(l.store.paletteCount, 0u);
        }
    }
}

TEST(LoadFile, OddPaletteCommentLengthsAreBounded) {
    const PixelImage img = structuredImage(16, 8, 1, 7);
    // More entries than one plane allows: two are installed, the rest skipped.
    StreamSpec big = streamSpec(4);
    // The declared length is 4 + 1200 + 3 = 1207, three bytes more than whole entries fill. The
    // next line supplies those bytes, so the length is true and decoding must resume exactly
    // behind them.
    big.inserts = {{0, paletteComment(4 + 4 * 300 + 3, 300)}};
    big.inserts[0].bytes.insert(big.inserts[0].bytes.end(), {9, 9, 9});
    FileLoad l(writeStream(big, img), fmtJbig, 16, 8, 1);
    ASSERT_EQ(l.load(), fltSuccess);
    EXPECT_EQ(l.store.paletteCount, 2u);
    EXPECT_EQ(l.joined(), deliveredRows(img));
    // Eight planes: at most the kernel's 256 entries.
    StreamSpec eight = streamSpec(4);
    eight.inserts = {{0, paletteComment(4 + 4 * 256, 256)}};
    const PixelImage img8 = structuredImage(16, 8, 8, 7);
    FileLoad l8(writeStream(eight, img8), fmtJbig, 16, 8, 8);
    ASSERT_EQ(l8.load(), fltSuccess);
    EXPECT_EQ(l8.store.paletteCount, 256u);
    EXPECT_EQ(l8.joined(), deliveredRows(img8));
    // A comment too short to hold its own head is an ordinary comment.
    StreamSpec tiny = streamSpec(4);
    // One declared byte can't hold the four-byte tag. The comment that follows starts with the
    // remaining letters, so a check that reads past the declared length has something else to trip
    // over.
    Bytes c = {0xFF, 0x07, 0, 0, 0, 1, 'J'};
    tiny.inserts = {{0, c}, {0, commentSegment({'B', 'G', 'G', 'G'})}};
    FileLoad lt(writeStream(tiny, img), fmtJbig, 16, 8, 1);
    ASSERT_EQ(lt.load(), fltSuccess);
    EXPECT_EQ(lt.store.paletteCount, 2u);  // the default two entries
    EXPECT_EQ(lt.joined(), deliveredRows(img));
    // Entries cut off by the end of the file.
    Bytes cut = makeHeader(Bih{0, 0, 1, 16, 8, 4, 8, 0, 0, 0});
    // Length 12 promises the tag and two entries, but the file ends after one. Unlike cut stripe
    // data, this is a read error.
    const Bytes pc = paletteComment(12, 1);
    cut.insert(cut.end(), pc.begin(), pc.end());
    FileLoad lc(cut, fmtJbig, 16, 8, 1);
    EXPECT_EQ(lc.load(), fltErrRead);
}

TEST(LoadFile, AFileShorterThanAPaletteHeadStillLoads) {
    PixelImage white(8, 8, 1);
    const Bytes stream = writeStream(streamSpec(8), white);
    // Keeps the test meaningful: a palette head needs 10 bytes after the header (marker, length,
    // tag), and this file has fewer, so looking for one runs into the end of the file.
    ASSERT_LT(stream.size(), kBihSize + 10);
    FileLoad l(stream, fmtJbigPlainLsb, 8, 8, 1);
    ASSERT_EQ(l.load(), fltSuccess);
    EXPECT_EQ(l.joined(), Bytes(8, 0));
}

TEST(LoadFile, LateHeightAndMoreThan65535Rows) {
    StreamSpec s = streamSpec(5000, kOptTpbOn | kOptVLength);
    s.headerYD = 0xFFFFFFFF;
    PixelImage img(8, 70001, 1);
    // One black pixel every 991 rows, moving across the columns, also beyond row 65535, so that
    // shifted or repeated rows change the result.
    for (uint32_t y = 0; y < img.height; y += 991) img.set(y % 8, y, 1);
    const uint32_t stripes = stripeCount(70001, 0, 5000);
    // 70001 rows in stripes of 5000 make 15 stripes, the last holding only row 70000. NEWLEN goes
    // before that stripe, and the header's all-ones height stays open until then.
    s.inserts = {{stripes - 1, newLenSegment(70001)}};
    FileLoad l(writeStream(s, img), fmtJbigPlain, 8, 70001, 1);
    ASSERT_EQ(l.load(), fltSuccess);
    ASSERT_EQ(l.rows.size(), 70001u);
    for (uint32_t n = 0; n < 70001; ++n) {
        // ASSERT stops at the first wrong row; a counter cut to 16 bits would fail at row 65536,
        // which would arrive as 0.
        ASSERT_EQ(l.rows[n].number, n);
        ASSERT_EQ(l.rows[n].flags, (n == 0 ? 4u : 0u) | (n == 70000 ? 8u : 0u) | 3u) << n;
    }
    EXPECT_EQ(l.joined(), deliveredRows(img));
}

TEST(LoadFile, Failures) {
    HostControlsGuard guard;
    const Bytes good = writeStream(streamSpec(4), structuredImage(16, 8, 1, 9));
    {
        FileLoad l(good, fmtJbig, 16, 8, 1);
        l.request.fileName = nullptr;
        EXPECT_EQ(l.load(), fltErrNoFileName);
    }
    {
        FileLoad l(good, fmtJbig, 16, 8, 1);
        l.path = l.dir.file("missing.jbg");
        // The request holds a bare pointer into `path`, so it must be set again after the string
        // is reassigned.
        l.request.fileName = l.path.c_str();
        EXPECT_EQ(l.load(), fltErrOpen);
    }
    {
        FileLoad l(Bytes(good.begin(), good.begin() + 10), fmtJbig, 16, 8, 1);
        EXPECT_EQ(l.load(), fltErrRead);
    }
    Bytes bad = good;
    // Byte 3 of the header is the fill byte after DL, D and P, which has to be zero.
    bad[3] = 1;
    for (int32_t format : {fmtJbig, fmtJbigPlain}) {
        FileLoad l(bad, format, 16, 8, 1);
        EXPECT_EQ(l.load(), fltErrBadFormat) << format;
    }
    {
        FileLoad l(good, fmtJbig, 16, 8, 1);
        l.request.bitmap = nullptr;
        EXPECT_EQ(l.load(), fltErrInvalidParameter);
    }
    {  // A header the decoder refuses, and faulty coded data.
        Bytes my = good;
        // Byte 17 is MY, the vertical limit for the adaptive template pixel.
        my[17] = 1;
        FileLoad l(my, fmtJbig, 16, 8, 1);
        EXPECT_EQ(l.load(), fltErrUnsupported);
        Bytes marker(good.begin(), good.begin() + kBihSize);
        marker.insert(marker.end(), {0xFF, 0x09});
        FileLoad lm(marker, fmtJbig, 16, 8, 1);
        EXPECT_EQ(lm.load(), fltErrBadStream);
    }
    // Every allocation of the load failing in turn, palette entries included.
    StreamSpec withPalette = streamSpec(4);
    withPalette.inserts = {{0, paletteComment(12, 2)}};
    std::vector<uint32_t> allocations;
    for (const Bytes& stream : {good, writeStream(withPalette, structuredImage(16, 8, 1, 9))}) {
        // Fails allocation 1, 2, 3 and so on until the load succeeds, which means that n lies
        // beyond its last allocation and n - 1 is their number. A first success at n = 6 would
        // mean five. The fixture is built before the reset, so the count starts with the load.
        uint32_t n = 1;
        for (;; ++n) {
            FileLoad l(stream, fmtJbig, 16, 8, 1);
            hostTestReset();
            hostTestFailAllocation(n);
            const int32_t r = l.load();
            if (r == fltSuccess) break;
            ASSERT_EQ(r, fltErrNoMemory) << n;
            EXPECT_EQ(hostTestLiveBlocks(), 0u) << n;
            ASSERT_LT(n, 100u);
        }
        allocations.push_back(n - 1);
    }
    EXPECT_EQ(allocations[1], allocations[0] + 1);  // the palette entries' block
    // The last round armed an allocation that was not reached; without this reset it could fail a
    // later load.
    hostTestReset();
    {  // The height scan's "no usable answer" is passed on.
        StreamSpec late = streamSpec(4, kOptTpbOn | kOptVLength);
        late.headerYD = 0xFFFFFFFF;
        // Eight rows in stripes of 4 make two stripes, so ABORT sits between them and NEWLEN after
        // the last. The height is still unknown when the scan meets ABORT, so no row can be
        // delivered, unlike in the next case, where the header gives the height.
        late.inserts = {{1, abortSegment()}, {2, newLenSegment(8)}};
        FileLoad l(writeStream(late, structuredImage(16, 8, 1, 9)), fmtJbig, 16, 8, 1);
        EXPECT_EQ(l.load(), 0);
        EXPECT_TRUE(l.rows.empty());
    }
    {  // ABORT ends a file load with success after the rows before it.
        StreamSpec aborted = streamSpec(4);
        aborted.inserts = {{1, abortSegment()}};
        FileLoad l(writeStream(aborted, structuredImage(16, 8, 1, 9)), fmtJbig, 16, 8, 1);
        EXPECT_EQ(l.load(), fltSuccess);
        EXPECT_EQ(l.rows.size(), 4u);
    }
    // A file cut short delivers the rows it holds and succeeds.
    FileLoad l(Bytes(good.begin(), good.end() - 4), fmtJbig, 16, 8, 1);
    EXPECT_EQ(l.load(), fltSuccess);
    EXPECT_LT(l.rows.size(), 8u);
}

}  // namespace
}  // namespace jbig::test
