// fltSave and fltSaveBuffer: the order of the host callbacks, the palette
// comment and the inversion rules, palette conversion and reorientation,
// row fetching with and without the row cache, and the memory stream's
// header and length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "format/bih.h"
#include "host/host_test_controls.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"
#include "support/save_host.h"

namespace jbig {
namespace {

using test::Bytes;
using test::SaveHost;

// Saves small synthetic bitmaps through fltSave and fltSaveBuffer and checks both the stream that
// comes out and what the host side saw. A SaveHost plays the host: its fields are set before the
// save to choose options, refusals and failures, and afterwards they show the callbacks, fetched
// rows and palette of that save. The file tests share one output path, so a test that compares two
// saves copies the first result before it starts the second. After each test body the fixture
// requires that no host memory block is still live.
class SaveEntry : public ::testing::Test {
protected:
    test::HostControlsGuard guard;
    test::TempDir dir;
    // Members are initialised in the order of their declaration, so dir has to stay above path.
    std::string path = dir.file("out.jbg");

    // Runs after the locals of the test body are gone, so a block still counted here outlived the
    // save that took it.
    void TearDown() override { EXPECT_EQ(hostTestLiveBlocks(), 0u); }
};

// Converting the name to std::string makes the comparison one of text, not of pointers.
int count(const std::vector<std::string>& calls, const char* name) {
    return int(std::count(calls.begin(), calls.end(), std::string(name)));
}

TEST_F(SaveEntry, CallsTheHostInOrder) {
    SaveHost host;
    test::initSaveHost(host, 40, 30, 1);
    test::fillPattern(host, 1);
    SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbig, 0, nullptr);
    // The request and the host each bring a bit of their own: 0x40 | 0x1000 = 0x1040. If either
    // side overwrote the other, the checks on the options word below would show it.
    rq.optionsWord = 0x40;
    host.optionsToSet = 0x1000;
    ASSERT_EQ(fltSave(&rq), fltSuccess);
    // Fatal, since front and back need a filled list. Three entries also mean that something was
    // called between begin and end.
    ASSERT_GE(host.calls.size(), 3u);
    EXPECT_EQ(host.calls.front(), "begin");
    EXPECT_EQ(host.calls.back(), "end");
    EXPECT_EQ(count(host.calls, "begin"), 1);
    EXPECT_EQ(count(host.calls, "end"), 1);
    EXPECT_TRUE(host.endGotBeginValues);
    EXPECT_EQ(host.beginOne, 1);
    EXPECT_EQ(host.beginBitsPerPixel, 1u);
    // The two expected values differ, so a save that exchanged them would fail here.
    EXPECT_EQ(host.passA, 0x11111111u);
    EXPECT_EQ(host.passB, 0x22222222u);
    // The options word as saveBegin left it is stored back and passed on.
    EXPECT_EQ(rq.optionsWord, 0x1040u);
    for (uint32_t o : host.fetchOptions) EXPECT_EQ(o, 0x1040u);
}

TEST_F(SaveEntry, RefusedPreparationStillEndsTheSave) {
    SaveHost host;
    test::initSaveHost(host, 40, 30, 1);
    // The host's own result, 0, comes back from fltSave unchanged instead of being turned into one
    // of the filter's error codes.
    host.beginResult = 0;
    SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbig, 0, nullptr);
    EXPECT_EQ(fltSave(&rq), 0);
    // Comparing the whole list also proves that no other recorded callback ran between the two.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"begin", "end"}));
    EXPECT_TRUE(test::readFile(path).empty());  // nothing was opened
}

TEST_F(SaveEntry, RefusedParametersCallNothing) {
    SaveHost host;
    test::initSaveHost(host, 40, 30, 1);
    // Refusal has to come before the host is involved: the call list of this host must still be
    // empty after all the saves in this test.
    for (int32_t layers : {-1, 29}) {
        SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbig, layers, nullptr);
        EXPECT_EQ(fltSave(&rq), fltErrInvalidParameter);
    }
    // 9 lies between accepted depths: the palette test below saves 8 and 12 planes successfully.
    // The check is therefore more than an upper limit.
    for (uint32_t bits : {0u, 9u, 33u}) {
        SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbig, 0, nullptr);
        rq.bitsPerPixel = bits;
        EXPECT_EQ(fltSave(&rq), fltErrInvalidParameter);
    }
    // One pixel under a width of 8. A second host keeps its call list apart from that of the
    // refused requests above.
    SaveHost tiny;
    test::initSaveHost(tiny, 7, 30, 1);
    SaveRequest rq = test::saveRequestFor(tiny, path.c_str(), fmtJbig, 0, nullptr);
    EXPECT_EQ(fltSave(&rq), fltErrInvalidParameter);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(tiny.calls.empty());
    EXPECT_EQ(fltSave(nullptr), fltErrInvalidParameter);
}

TEST_F(SaveEntry, UncreatableFileFailsAfterTheHostEndedTheSave) {
    SaveHost host;
    test::initSaveHost(host, 40, 30, 1);
    // The directories in this name do not exist and the save is expected not to create them, so
    // opening the output fails.
    const std::string bad = dir.file("missing/dir/out.jbg");
    SaveRequest rq = test::saveRequestFor(host, bad.c_str(), fmtJbig, 0, nullptr);
    EXPECT_EQ(fltSave(&rq), fltErrCreate);
    // The same two calls as after a refused preparation: the host gets its end call although no
    // output could be created.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"begin", "end"}));
}

TEST_F(SaveEntry, MissingPaletteBlockIsRefusedBeforeTheFileIsTouched) {
    SaveHost host;
    test::initSaveHost(host, 40, 30, 2);
    // With two planes the palette goes into the comment, so the save cannot do without the block
    // and has to stop before it opens the output.
    host.handNoPalette = true;
    SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbig, 0, nullptr);
    EXPECT_EQ(fltSave(&rq), fltErrInvalidParameter);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"begin", "end"}));
    EXPECT_TRUE(host.endGotBeginValues);
    EXPECT_TRUE(test::readFile(path).empty());
    // A one-plane save without a comment never reads the block.
    SaveHost plain;
    test::initSaveHost(plain, 40, 30, 1);
    plain.handNoPalette = true;
    SaveRequest ok = test::saveRequestFor(plain, path.c_str(), fmtJbigPlain, 0, nullptr);
    EXPECT_EQ(fltSave(&ok), fltSuccess);
}

TEST_F(SaveEntry, FailedRowFetchEndsTheSaveWithItsResult) {
    SaveHost host;
    test::initSaveHost(host, 40, 100, 1);
    // Row 5 of 100 fails while most of the image is still to be fetched, and the 0 set below has
    // to come out as the result of the save.
    host.failRow = 5;
    host.failResult = 0;
    SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbig, 2, nullptr);
    EXPECT_EQ(fltSave(&rq), 0);
    // The failed row is the last one asked for, so fetching stops at once instead of finishing the
    // window or the image.
    EXPECT_EQ(host.fetchedRows.back(), 5u);
    EXPECT_EQ(count(host.calls, "end"), 1);
    EXPECT_EQ(host.calls.back(), "end");
}

TEST_F(SaveEntry, PaletteCommentAndInversion) {
    // One save and the comment it should write. commentBytes counts 2 marker bytes, 4 length
    // bytes, 4 bytes of flags and tag, then 4 bytes for each palette entry. One plane has 2
    // entries, giving 6 + 4 + 8 = 18; two planes have 4, giving 26; eight have 256, giving 1034.
    // Twelve planes get no comment, and neither does one plane in the two plain formats.
    struct Case {
        uint32_t P;
        int32_t format;
        bool blackThenWhite;
        size_t commentBytes;  // 0: none
    } cases[] = {
        {1, fmtJbig, true, 6 + 12},          {1, fmtJbig, false, 6 + 12},
        {1, fmtJbigPlain, true, 0},          {1, fmtJbigPlainLsb, true, 0},
        {2, fmtJbigPlain, true, 6 + 4 + 16}, {8, fmtJbig, true, 6 + 4 + 1024},
        {12, fmtJbig, true, 0},              {12, fmtJbig, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.P) + " planes, format " + std::to_string(c.format));
        SaveHost host;
        test::initSaveHost(host, 16, 16, c.P);
        test::fillPattern(host, 3);
        // Entries start 8 bytes into the block and take 4 bytes each. Only the first three bytes
        // of entries 0 and 1 are set here; the fourth keeps its value.
        uint8_t* e = host.paletteBlock.data() + 8;
        if (!c.blackThenWhite) {  // white then black
            std::memset(e, 0xFF, 3);
            std::memset(e + 4, 0x00, 3);
        } else {
            std::memset(e, 0x00, 3);
            std::memset(e + 4, 0xFF, 3);
        }
        // Taken after the colours are set and before the save, because the save may exchange
        // entries in the host's own block.
        const Bytes before = host.paletteBlock;
        SaveRequest rq = test::saveRequestFor(host, path.c_str(), c.format, 0, nullptr);
        ASSERT_EQ(fltSave(&rq), fltSuccess);
        const Bytes file = test::readFile(path);
        ASSERT_GT(file.size(), 20 + c.commentBytes);
        if (c.commentBytes == 0) {
            EXPECT_FALSE(file[20] == 0xFF && file[21] == 0x07);
            // Without a comment the palette block stays as it was, also for twelve planes with
            // white first.
            EXPECT_EQ(host.paletteAtEnd, before);
        } else {
            // The length is stored high byte first and leaves out the marker and itself, 6 bytes
            // together. For one plane it is 12, and 12 + 6 = 18.
            const uint32_t L = (uint32_t(file[22]) << 24) | (uint32_t(file[23]) << 16) | (file[24] << 8) | file[25];
            EXPECT_EQ(file[20], 0xFF);
            EXPECT_EQ(file[21], 0x07);
            EXPECT_EQ(L + 6, c.commentBytes);
            EXPECT_EQ(file[26], 0x5A);  // the bitmap's flags
            EXPECT_EQ(Bytes(file.begin() + 27, file.begin() + 30), (Bytes{'J', 'B', 'G'}));
            // Entries as in the block at the end of the save (swapped for a
            // one-plane white-then-black palette).
            Bytes swapped = before;
            // Exchanges bytes 8 to 11 with bytes 12 to 15, so the fourth byte of each entry moves
            // along with its colour.
            if (c.P == 1 && !c.blackThenWhite)
                for (int i = 0; i < 4; ++i) std::swap(swapped[8 + i], swapped[12 + i]);
            EXPECT_EQ(host.paletteAtEnd, swapped);
            // The entries start at 30, behind the 20-byte header, marker, length, flags and tag.
            // For one plane the comment ends at 20 + 18 = 38, which leaves 8 bytes to compare.
            EXPECT_TRUE(std::equal(file.begin() + 30, file.begin() + 20 + long(c.commentBytes),
                                   swapped.begin() + 8));
        }
    }
}

// Saves a 1-plane bitmap and returns the coded data behind header and comment.
Bytes codedData(const std::string& path, SaveHost& host, int32_t format) {
    SaveRequest rq = test::saveRequestFor(host, path.c_str(), format, 0, nullptr);
    EXPECT_EQ(fltSave(&rq), fltSuccess);
    const Bytes file = test::readFile(path);
    // A one-plane comment is 18 bytes long, so the coded data starts at 38 with one and at 20
    // without. The size test comes first to keep the two marker lookups inside the file. For other
    // depths the 18 would not fit.
    const size_t skip = (file.size() > 22 && file[20] == 0xFF && file[21] == 0x07) ? 20 + 18 : 20;
    return Bytes(file.begin() + long(skip), file.end());
}

TEST_F(SaveEntry, BitOrderAndPolarityOfHostRows) {
    // Format 271 reverses the bit order of every row byte: a bitmap saved as
    // 271 codes like its byte-reversed twin saved as 270.
    SaveHost a, b;
    test::initSaveHost(a, 32, 20, 1);
    test::initSaveHost(b, 32, 20, 1);
    test::fillPattern(a, 9);
    for (size_t i = 0; i < a.image.size(); ++i) {
        uint8_t v = a.image[i], r = 0;
        // Bit k moves to bit 7 - k: 0x03 sets 0x80 and 0x40 and becomes 0xC0.
        for (int k = 0; k < 8; ++k)
            if (v & (1 << k)) r |= uint8_t(0x80 >> k);
        b.image[i] = r;
    }
    EXPECT_EQ(codedData(path, a, fmtJbigPlainLsb), codedData(path, b, fmtJbigPlain));
    // A 1-bit working bitmap with the black-then-white palette codes the bits
    // as delivered (the two inversions cancel); a white-then-black palette
    // codes them inverted, so both images code like their inverse twin.
    SaveHost c, d;
    test::initSaveHost(c, 32, 20, 1);
    test::initSaveHost(d, 32, 20, 1);
    test::fillPattern(c, 4);
    for (size_t i = 0; i < c.image.size(); ++i) d.image[i] = uint8_t(~c.image[i]);
    // Entry 0 becomes white and entry 1 black. Together with the inverted pixels this shows the
    // same picture as c, so the coded data must match.
    std::memset(d.paletteBlock.data() + 8, 0xFF, 3);
    std::memset(d.paletteBlock.data() + 12, 0x00, 3);
    EXPECT_EQ(codedData(path, c, fmtJbig), codedData(path, d, fmtJbig));
}

TEST_F(SaveEntry, ThreeBitPlainFormatConvertsToTheEightColours) {
    // Three planes take the conversion and four do not. The depth equals P afterwards in both
    // cases, so colourCount is what tells them apart: 8 after the conversion, 0 without it.
    for (uint32_t P : {3u, 4u}) {
        SaveHost host;
        test::initSaveHost(host, 16, 16, P);
        test::fillPattern(host, 2);
        host.store.paletteCount = 0;
        SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbigPlain, 0, nullptr);
        ASSERT_EQ(fltSave(&rq), fltSuccess);
        if (P == 3) {
            // The kernel's conversion ran on the bitmap (8 entries, 3 bits).
            EXPECT_EQ(host.bitmap.colourCount, 8u);
            EXPECT_EQ(host.store.bitsPerPixel, 3u);
        } else {
            EXPECT_EQ(host.bitmap.colourCount, 0u);
            EXPECT_EQ(host.store.bitsPerPixel, 4u);
        }
    }
}

TEST_F(SaveEntry, BottomUpBitmapIsReorientedFirst) {
    SaveHost top, bottom;
    test::initSaveHost(top, 24, 30, 1);
    test::initSaveHost(bottom, 24, 30, 1);
    test::fillPattern(top, 6);
    const uint32_t stride = test::storeStride(top);
    // Row y goes to row 29 - y, so row 0 lands last. The same picture is then stored from the
    // bottom up.
    for (uint32_t y = 0; y < 30; ++y)
        std::memcpy(bottom.image.data() + (29 - y) * stride, top.image.data() + y * stride, stride);
    // The orientation is kept both in the store and in the bitmap, so both have to describe the
    // reversed rows.
    bottom.store.orientation = 0;
    bottom.bitmap.orientation = 0;
    // Both saves write to the same path, so the first result is held in memory before the second
    // save replaces the file.
    const Bytes expected = codedData(path, top, fmtJbig);
    EXPECT_EQ(codedData(path, bottom, fmtJbig), expected);
    EXPECT_EQ(bottom.bitmap.orientation, 1u);  // stays reoriented
    // The rows are turned round in the host's own image, not in a private copy, so the two images
    // end up equal.
    EXPECT_EQ(bottom.image, top.image);
}

TEST_F(SaveEntry, RowFetchOrderWithAndWithoutTheRowCache) {
    // 1000 rows: L0 = 28, so windows of 31 rows overlapping by 5.
    for (bool cache : {false, true}) {
        SaveHost host;
        test::initSaveHost(host, 16, 1000, 1);
        test::fillPattern(host, 8);
        if (cache) host.optionsToSet = FLT_OPTION_ROW_CACHE;
        SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbig, 0, nullptr);
        ASSERT_EQ(fltSave(&rq), fltSuccess);
        std::vector<uint32_t> expected;
        if (cache) {
            // With the cache each row is fetched once, in rising order, although the windows
            // overlap.
            for (uint32_t r = 0; r < 1000; ++r) expected.push_back(r);
        } else {
            // The first window has no rows above it and still takes 31 rows, 0 to 30.
            for (uint32_t r = 0; r <= 30; ++r) expected.push_back(r);
            for (uint32_t s = 1; s < 36; ++s) {
                // 1000 rows in stripes of 28 make 36 stripes. A window runs from two rows above
                // its stripe to one row below: stripe 1 takes 26 to 56, stripe 2 takes 54 to 84.
                // It shares rows 26 to 30 with the first window, while later neighbours share
                // three. Stripe 35 starts at 980 and is cut at the last row, so it takes 978 to
                // 999. In all that is 31 + 34 * 31 + 22 = 1107 fetches.
                const uint32_t first = s * 28 - 2, last = s == 35 ? 999 : s * 28 + 28;
                for (uint32_t r = first; r <= last; ++r) expected.push_back(r);
            }
        }
        EXPECT_EQ(host.fetchedRows, expected) << (cache ? "with" : "without") << " cache";
    }
}

TEST_F(SaveEntry, LongerOldFileIsCutToTheNewStream) {
    // The output is opened without truncation; neither a single-layer nor a
    // reordered progressive save may keep an old file's tail.
    for (int32_t layers : {0, 3}) {
        SaveHost big, small;
        test::initSaveHost(big, 200, 300, 1);
        test::fillPattern(big, 1);
        test::initSaveHost(small, 64, 64, 1);
        test::fillPattern(small, 2);
        // The reference file has a name of its own for each layer count, so it is written where no
        // older file lies.
        const std::string fresh = dir.file("fresh" + std::to_string(layers) + ".jbg");
        SaveRequest rq = test::saveRequestFor(small, fresh.c_str(), fmtJbig, layers, nullptr);
        ASSERT_EQ(fltSave(&rq), fltSuccess);
        SaveRequest first = test::saveRequestFor(big, path.c_str(), fmtJbig, layers, nullptr);
        ASSERT_EQ(fltSave(&first), fltSuccess);
        // Saves the small image over the larger one. Bytes left from the first save would make
        // this file differ from the fresh one.
        SaveRequest second = test::saveRequestFor(small, path.c_str(), fmtJbig, layers, nullptr);
        ASSERT_EQ(fltSave(&second), fltSuccess);
        EXPECT_EQ(test::readFile(path), test::readFile(fresh)) << layers;
    }
}

TEST_F(SaveEntry, ProgressiveFileHoldsLayersLowestFirst) {
    SaveHost host;
    test::initSaveHost(host, 64, 64, 1);
    test::fillPattern(host, 5);
    SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbig, 3, nullptr);
    ASSERT_EQ(fltSave(&rq), fltSuccess);
    const Bytes file = test::readFile(path);
    const Bih bih = parseBih(file.data());
    // The request counts layers and D counts halvings: 3 layers are 2 halvings, 64 to 32 to 16
    // rows.
    EXPECT_EQ(bih.D, 2);
    EXPECT_EQ(bih.ORDER, 3);
    EXPECT_EQ(bih.OPTIONS, 0x18);  // TPDON TPBON: no deterministic prediction with layers
    EXPECT_EQ(bih.MX, 8);
    EXPECT_EQ(bih.L0, 3u);
    // Layer 0 is 16 rows high: 6 stripes of 3 rows. Every layer has as many
    // stripes, so the file holds 3 x 6 stripe ends (FF 02 occurs nowhere else).
    size_t ends = 0;
    // Starts behind the 20-byte header and the 18-byte palette comment, so no palette byte can be
    // counted as a marker.
    for (size_t i = 20 + 18; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0x02) ++ends;
    EXPECT_EQ(ends, 18u);
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file.back(), 0x02);
}

TEST_F(SaveEntry, MemoryStreamHeaderAndLength) {
    SaveHost host;
    test::initSaveHost(host, 100, 8, 1);
    test::fillPattern(host, 3);
    uint8_t info[40] = {};
    const uint32_t w = 100;
    // A negative height is accepted, and the call writes the positive value back into the caller's
    // header, as hAfter shows.
    const int32_t h = -8;
    std::memcpy(info + 4, &w, 4);
    std::memcpy(info + 8, &h, 4);
    info[14] = 1;
    Bytes out(4096, 0xEE);
    uint32_t length = uint32_t(out.size());
    ASSERT_EQ(fltSaveBuffer(host.image.data(), info, out.data(), &length, 0, 0, 0, 0, 0), fltSuccess);
    int32_t hAfter;
    std::memcpy(&hAfter, info + 8, 4);
    EXPECT_EQ(hAfter, 8);
    const Bih bih = parseBih(out.data());
    EXPECT_EQ(bih.XD, 100u);
    EXPECT_EQ(bih.YD, 8u);
    EXPECT_EQ(bih.L0, 3u);
    EXPECT_EQ(bih.D, 0);
    // 0x18 as in the progressive file plus 0x04, deterministic prediction, which a single layer
    // can use.
    EXPECT_EQ(bih.OPTIONS, 0x1C);
    // More than the 20 header bytes and the 2 bytes of the last marker, so there is coded data,
    // and the lookups from the end below stay inside the stream.
    ASSERT_GT(length, 22u);
    EXPECT_EQ(out[length - 2], 0xFF);
    EXPECT_EQ(out[length - 1], 0x02);
    EXPECT_EQ(out[length], 0xEE);  // nothing written behind the stream

    // Too small: the stored bytes are a prefix of the stream and the length
    // says how many arrived; the save fails.
    const Bytes full(out.begin(), out.begin() + length);
    // From room for the header alone up to one byte less than the stream needs, so each length in
    // between has to fail. The 8 bytes behind the room catch a write past it.
    for (uint32_t cap = 20; cap < full.size(); ++cap) {
        Bytes small(cap + 8, 0xEE);
        uint32_t room = cap;
        EXPECT_EQ(fltSaveBuffer(host.image.data(), info, small.data(), &room, 0, 0, 0, 0, 0), fltErrWrite);
        EXPECT_EQ(room, cap);
        EXPECT_TRUE(std::equal(small.begin(), small.begin() + cap, full.begin())) << cap;
        EXPECT_EQ(small[cap], 0xEE);
    }
    // Below 20 bytes nothing is written at all.
    Bytes tiny(19, 0xEE);
    uint32_t room = 19;
    EXPECT_EQ(fltSaveBuffer(host.image.data(), info, tiny.data(), &room, 0, 0, 0, 0, 0), fltErrInvalidParameter);
    EXPECT_EQ(tiny, Bytes(19, 0xEE));
    // A refused call leaves the caller's length alone, unlike a write that ran out of room.
    EXPECT_EQ(room, 19u);
    EXPECT_EQ(fltSaveBuffer(nullptr, info, out.data(), &room, 0, 0, 0, 0, 0), fltErrInvalidParameter);
    EXPECT_EQ(fltSaveBuffer(host.image.data(), info, out.data(), nullptr, 0, 0, 0, 0, 0), fltErrInvalidParameter);
}

TEST_F(SaveEntry, MemoryStreamRefusesSmallImages) {
    uint8_t pixels[64] = {};
    // Each pair is one short of 8 in one direction. The -7 shows that the limit applies to the
    // size of the height and not to its sign; the test above saves a height of -8.
    for (auto [w, h] : {std::pair<uint32_t, int32_t>{7, 8}, {8, 7}, {8, -7}}) {
        uint8_t info[40] = {};
        std::memcpy(info + 4, &w, 4);
        std::memcpy(info + 8, &h, 4);
        info[14] = 1;
        Bytes out(256);
        uint32_t length = 256;
        EXPECT_EQ(fltSaveBuffer(pixels, info, out.data(), &length, 0, 0, 0, 0, 0), fltErrInvalidParameter);
    }
}

}  // namespace
}  // namespace jbig
