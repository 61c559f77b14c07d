// Image-information entry points: fltInfo (clamping, layer choice, flags,
// errors) and fltEnumDimensions (trailing marker check, count and entries).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "format/bih.h"
#include "format/markers.h"
#include "host/host_test_controls.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"

namespace {

using jbig::Bih;
using jbig::test::appendMarker;
using jbig::test::appendNewLen;
using jbig::test::Bytes;

// Streams are built from an accepted header with a few fields replaced, plus one short stripe and
// an optional tail, then written to a temporary file and passed to the entry points. InfoEntry
// opens the file and passes its handle to fltInfo, while EnumEntry passes the path to
// fltEnumDimensions. Both fixtures keep the results as members, so a test makes a call and then
// looks at what was filled in, clamped or left alone.
Bih headerOf(uint8_t d, uint8_t p, uint32_t xd, uint32_t yd) {
    Bih bih = jbig::test::acceptedBih();
    bih.D = d;
    bih.P = p;
    bih.XD = xd;
    bih.YD = yd;
    return bih;
}

// Header, one stripe of protected data, SDNORM, plus `tail`.
Bytes streamOf(const Bih& bih, const Bytes& tail = {}) {
    Bytes body = {0x12, 0x34};
    appendMarker(body, jbig::kSdnorm);
    // The tail lets a test place a NEWLEN, an ABORT or a stray byte behind the finished stripe.
    body.insert(body.end(), tail.begin(), tail.end());
    return jbig::test::makeStream(bih, body);
}

// Counts this process's open descriptors through /proc, which ties it to Linux. The directory
// listing needs a descriptor of its own, so only the comparison of two counts means anything.
size_t openDescriptors() {
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                std::filesystem::directory_iterator{}));
}

// The request is a member because fltInfo writes the clamped wishes back into it, and tests read
// them after the call.
class InfoEntry : public ::testing::Test {
protected:
    jbig::test::HostControlsGuard guard;
    jbig::test::TempDir dir;
    FileInfo info{};
    InfoRequest request{};

    // Stores the stream, opens it and asks for its information; a wish of 0 means none. The file
    // object lives only inside this call, so the handle left in `request` is not for use
    // afterwards.
    int32_t info_of(const Bytes& stream, uint32_t wantWidth = 0, uint32_t wantHeight = 0) {
        const std::string path = dir.file("info.jbg");
        EXPECT_TRUE(jbig::test::writeFile(path, stream));
        jbig::test::HostFile f(path);
        EXPECT_NE(f.handle(), -1);
        // Cleared before each call, so that a field the call does not fill cannot pass with a
        // value from the call before.
        info = FileInfo{};
        request = InfoRequest{f.handle(), &info, wantWidth, wantHeight};
        return fltInfo(&request);
    }
};

TEST_F(InfoEntry, FillsTheRecordForTheFullImageWithoutWishes) {
    ASSERT_EQ(info_of(streamOf(headerOf(3, 1, 1728, 2376))), fltSuccess);
    EXPECT_EQ(info.formatCode, fmtJbig);
    EXPECT_EQ(info.width, 1728u);
    EXPECT_EQ(info.height, 2376u);
    EXPECT_EQ(info.bitsPerPixel, 1u);
    // 1728 one-bit pixels take 216 bytes, already a multiple of 4, so the row needs no padding.
    EXPECT_EQ(info.imageSize, 216u * 2376u);
    EXPECT_EQ(info.pageCount, 1u);
    EXPECT_EQ(info.infoFlags, 0u);
    const uint16_t name[] = {'J', 'B', 'I', 'G', 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(info.formatName[i], name[i]);
}

TEST_F(InfoEntry, WishesChooseTheReportedLayer) {
    struct Case {
        const char* what;
        uint8_t d;
        uint32_t xd, yd, wantWidth, wantHeight;
        uint32_t width, height, clampedWidth, clampedHeight;
    };
    // The ratio of full size to wish picks the number of halvings, and sizes round up. 1406 / 200
    // = 7.03 gives two halvings and a width of 352, while 1410 / 200 = 7.05 gives three and 177,
    // which is narrower than the wish. With D = 2 a wish of 1 still stops at 1728 / 4 = 432.
    const Case cases[] = {
        {"width above XD is clamped, full size", 3, 1728, 2376, 5000, 0, 1728, 2376, 1728, 0},
        {"both above are clamped", 3, 1728, 2376, 5000, 9000, 1728, 2376, 1728, 2376},
        {"8.64 halvings count as 3", 3, 1728, 2376, 200, 0, 216, 297, 200, 0},
        {"7.03 counts as 7", 3, 1406, 1000, 200, 0, 352, 250, 200, 0},
        {"7.05 keeps its fraction", 3, 1410, 1000, 200, 0, 177, 125, 200, 0},
        {"n capped at D", 2, 1728, 2376, 1, 0, 432, 594, 1, 0},
        {"only the height given", 3, 1728, 2376, 0, 300, 216, 297, 0, 300},
        {"the width decides when given", 3, 1728, 2376, 1728, 300, 1728, 2376, 1728, 300},
        {"single layer ignores wishes", 0, 1728, 2376, 200, 200, 1728, 2376, 200, 200},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(info_of(streamOf(headerOf(c.d, 1, c.xd, c.yd)), c.wantWidth, c.wantHeight), fltSuccess)
            << c.what;
        EXPECT_EQ(info.width, c.width) << c.what;
        EXPECT_EQ(info.height, c.height) << c.what;
        // Wishes above the image size come back lowered to it; smaller ones, and 0, come back
        // unchanged.
        EXPECT_EQ(request.wantWidth, c.clampedWidth) << c.what;
        EXPECT_EQ(request.wantHeight, c.clampedHeight) << c.what;
    }
}

TEST_F(InfoEntry, DeferredHeightComesFromNewLen) {
    Bytes tail;
    appendNewLen(tail, 1000);
    // The header leaves the height open and the VLENGTH option announces a NEWLEN, so 1000 has to
    // be found behind the stripe. The wish of 5000 is clamped to that height, not to the header's
    // value.
    Bih bih = headerOf(0, 1, 1728, jbig::kUnknownHeight32);
    bih.OPTIONS = jbig::kOptVLength;
    ASSERT_EQ(info_of(streamOf(bih, tail), 0, 5000), fltSuccess);
    EXPECT_EQ(info.height, 1000u);
    EXPECT_EQ(request.wantHeight, 1000u);

    Bytes aborted;
    appendMarker(aborted, jbig::kAbort);
    EXPECT_EQ(info_of(streamOf(bih, aborted)), 0);
}

TEST_F(InfoEntry, InfoFlagsFor12And16Planes) {
    // 12 planes: 2, nothing read behind the header.
    ASSERT_EQ(info_of(jbig::test::makeHeader(headerOf(0, 12, 100, 100))), fltSuccess);
    EXPECT_EQ(info.infoFlags, 2u);

    // 16 planes: the flag byte of a palette comment head.
    const Bih deep = headerOf(0, 16, 100, 100);
    // Bytes 0 to 5 are the marker and a length of 8. Byte 6 is the flag byte that gets reported,
    // and bytes 7 to 9 are the letters that identify a palette comment.
    Bytes comment = {0xFF, 0x07, 0, 0, 0, 8, 0x5A, 'J', 'B', 'G', 0, 0, 0, 0};
    ASSERT_EQ(info_of(jbig::test::makeStream(deep, comment)), fltSuccess);
    EXPECT_EQ(info.infoFlags, 0x5Au);
    EXPECT_EQ(info.imageSize, 16u * 13u * 100u);  // the memory load's rows: 16 x ceil(100 / 8) bytes

    // Changes the last of the three letters. The comment then counts as an ordinary one: the call
    // still succeeds, but the flags are 0.
    comment[9] = 'X';
    ASSERT_EQ(info_of(jbig::test::makeStream(deep, comment)), fltSuccess);
    EXPECT_EQ(info.infoFlags, 0u);

    // Too short for the 10 bytes: -7, with the size already reported.
    EXPECT_EQ(info_of(jbig::test::makeStream(deep, {0xFF, 0x07, 0, 0, 0})), fltErrRead);
    // The record is checked although the call failed, because size, format and depth are filled in
    // before the comment head is read.
    EXPECT_EQ(info.width, 100u);
    EXPECT_EQ(info.height, 100u);
    EXPECT_EQ(info.formatCode, fmtJbig);
    EXPECT_EQ(info.bitsPerPixel, 16u);
}

TEST_F(InfoEntry, UnreadableOrRefusedHeaders) {
    const Bytes good = streamOf(headerOf(0, 1, 64, 64));
    EXPECT_EQ(info_of(Bytes(good.begin(), good.begin() + 19)), fltErrRead);
    // The file itself is whole this time, but only 12 of the 20 header bytes are delivered, which
    // must give the same error as a file that is too short.
    hostTestShortReadAfter(12);
    EXPECT_EQ(info_of(good), fltErrRead);
    hostTestShortReadAfter(-1);
    Bytes bad = good;
    // Byte 3 follows DL, D and P in the header and has to be 0.
    bad[3] = 1;
    EXPECT_EQ(info_of(bad), fltErrBadFormat);
    EXPECT_EQ(fltInfo(nullptr), fltErrInvalidParameter);
}

TEST_F(InfoEntry, ImageSizeThatDoesNotFit32BitsIsRefused) {
    // 65535 x 65535 at 32 bits per pixel is 16 GiB: no wrapped size.
    EXPECT_EQ(info_of(streamOf(headerOf(3, 32, 65535, 65535))), fltErrBadFormat);
    // The same file asked for at a smaller layer fits.
    ASSERT_EQ(info_of(streamOf(headerOf(3, 32, 65535, 65535)), 8192), fltSuccess);
    EXPECT_EQ(info.width, 8192u);
    // Three halvings turn 65535 into 8192, rounded up. At 4 bytes per pixel that makes 268435456
    // bytes, which fits 32 bits.
    EXPECT_EQ(info.imageSize, 8192u * 4u * 8192u);
    // A width of 0xFFFFFFFF would wrap even the row length.
    EXPECT_EQ(info_of(streamOf(headerOf(0, 1, 0xFFFFFFFF, 16))), fltErrBadFormat);
}

// imageSize is the larger of the host's 4-byte-aligned row and the row
// fltLoadBuffer writes (P x ceil(w / 8) bytes), so a buffer sized by it
// holds a memory load; with P >= 2 the second is longer for some widths.
TEST_F(InfoEntry, ImageSizeHoldsWhatTheMemoryLoadWrites) {
    // `expected` is the longer of the two rows times the height. For 3 planes and width 9 the host
    // row is 27 bits, padded to 4 bytes, while the plane rows take 3 x 2 = 6, so 10 rows need 60.
    struct Case {
        uint8_t P;
        uint32_t width, height, expected;
    } cases[] = {
        {1, 9, 10, 4 * 10},      // host row 4, plane rows 2
        {2, 9, 10, 4 * 10},      // 4 against 2 x 2
        {3, 9, 10, 6 * 10},      // 4 against 3 x 2
        {8, 9, 10, 16 * 10},     // 12 against 8 x 2
        {24, 17, 3, 72 * 3},     // 52 against 24 x 3
        {32, 8, 5, 32 * 5},      // 32 against 32 x 1: equal
    };
    for (const Case& c : cases) {
        ASSERT_EQ(info_of(streamOf(headerOf(0, c.P, c.width, c.height))), fltSuccess) << int(c.P);
        EXPECT_EQ(info.imageSize, c.expected) << "P " << int(c.P) << " width " << c.width;
    }

    // A real 3-plane 9 x 8 stream: the memory load stays inside imageSize.
    uint8_t bitmapInfo[40] = {};
    const uint32_t w = 9, h = 8, bits = 3;
    // Offsets 4, 8 and 14 are the width, height and bit count fields of a Windows
    // BITMAPINFOHEADER.
    std::memcpy(bitmapInfo + 4, &w, 4);
    std::memcpy(bitmapInfo + 8, &h, 4);
    bitmapInfo[14] = uint8_t(bits);
    // 9 pixels of 3 bits are 27 bits, so each source row takes 4 bytes with its padding.
    Bytes pixels(4 * h);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 + 11);
    Bytes stream(4096);
    // Carries the buffer's capacity into the save and the length of the stream out of it; the
    // stream is then cut to that length.
    uint32_t length = uint32_t(stream.size());
    ASSERT_EQ(fltSaveBuffer(pixels.data(), bitmapInfo, stream.data(), &length, 0, 0, 0, 0, 0), fltSuccess);
    stream.resize(length);
    ASSERT_EQ(info_of(stream), fltSuccess);
    ASSERT_EQ(info.imageSize, 6u * h);
    // The 64 bytes beyond the reported size are there to show a write past it.
    Bytes output(info.imageSize + 64, 0xA5);
    ASSERT_EQ(fltLoadBuffer(stream.data(), length, output.data(), 0, w, int32_t(h), 0, 0, 0), fltSuccess);
    size_t lastWritten = 0;
    Bytes marker(output.size(), 0x5A);
    // The same load runs over a second fill value. A written byte that happens to equal one fill
    // differs from the other, so each written byte shows up in at least one of the two buffers.
    ASSERT_EQ(fltLoadBuffer(stream.data(), length, marker.data(), 0, w, int32_t(h), 0, 0, 0), fltSuccess);
    for (size_t i = 0; i < output.size(); ++i)
        if (output[i] != 0xA5 || marker[i] != 0x5A) lastWritten = i;
    // Equality checks both directions: nothing is written past byte 48, and the last of the 48
    // bytes is really reached.
    EXPECT_EQ(lastWritten + 1, size_t(info.imageSize));
}

// `count` starts at -99, a value no enumeration gives, so a test can tell whether the call wrote
// it.
class EnumEntry : public ::testing::Test {
protected:
    jbig::test::HostControlsGuard guard;
    jbig::test::TempDir dir;
    int32_t count = -99;
    DimensionEntry entries[10]{};

    // Without entries the request carries a null array, which asks for the number of layers only.
    int32_t enumerate(const Bytes& stream, bool withEntries = true) {
        const std::string path = dir.file("enum.jbg");
        EXPECT_TRUE(jbig::test::writeFile(path, stream));
        EnumRequest request{path.c_str(), withEntries ? entries : nullptr, &count};
        return fltEnumDimensions(&request);
    }
};

TEST_F(EnumEntry, SingleLayerHasOneEntry) {
    ASSERT_EQ(enumerate(streamOf(headerOf(0, 1, 1728, 2376))), fltSuccess);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(entries[0].width, 1728u);
    EXPECT_EQ(entries[0].height, 2376u);
    EXPECT_EQ(entries[1].width, 0u);
}

TEST_F(EnumEntry, ListsEveryLayerLowestFirstIncludingThoseBelowDL) {
    Bih bih = headerOf(3, 1, 1729, 2376);
    // With DL = 1 the stream does not carry layer 0, yet the list still starts there and has D + 1
    // = 4 entries.
    bih.DL = 1;
    entries[4] = {0xAAAA, 0xBBBB};
    ASSERT_EQ(enumerate(streamOf(bih)), fltSuccess);
    EXPECT_EQ(count, 4);
    // Each layer halves the full size and rounds up: 1729 / 8 = 216.1 gives 217, and 1729 / 4 =
    // 432.25 gives 433.
    const DimensionEntry expected[4] = {{217, 297}, {433, 594}, {865, 1188}, {1729, 2376}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].width, expected[i].width) << i;
        EXPECT_EQ(entries[i].height, expected[i].height) << i;
    }
    EXPECT_EQ(entries[4].width, 0xAAAAu);  // nothing beyond D + 1 entries

    count = -99;
    entries[0] = {};
    ASSERT_EQ(enumerate(streamOf(bih), false), fltSuccess);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(entries[0].width, 0u);
}

TEST_F(EnumEntry, FileMustEndWithAStripeEnd) {
    const Bih bih = headerOf(0, 1, 64, 64);
    Bytes sdrst = streamOf(bih);
    // The stream's last byte is the marker code behind its ESC, so replacing it changes which
    // marker ends the file.
    sdrst.back() = jbig::kSdrst;
    EXPECT_EQ(enumerate(sdrst), fltSuccess);
    Bytes abort = streamOf(bih);
    abort.back() = jbig::kAbort;
    EXPECT_EQ(enumerate(abort), fltErrBadFormat);
    // One byte behind the SDNORM is enough: the last two bytes are then no longer a marker.
    Bytes data = streamOf(bih, {0x01});
    EXPECT_EQ(enumerate(data), fltErrBadFormat);
    // Ends in SDNORM, but the header is damaged: the header test refuses it.
    Bytes damaged = streamOf(bih);
    // Byte 2 is the plane count, and 9 planes fail the header test.
    damaged[2] = 9;
    count = -99;
    EXPECT_EQ(enumerate(damaged), fltErrBadFormat);
    // A refused file leaves the caller's count as it was.
    EXPECT_EQ(count, -99);
}

TEST_F(EnumEntry, DeferredHeightComesFromNewLen) {
    Bytes tail;
    appendNewLen(tail, 999);
    // The NEWLEN alone would leave the file without a stripe end as its last marker, so another
    // SDNORM follows it.
    appendMarker(tail, jbig::kSdnorm);
    // The 16-bit form of the unknown height counts as open too. The NEWLEN's 999 then applies to
    // the top layer, and the layer below gets 999 / 2 rounded up, 500.
    Bih bih = headerOf(1, 1, 64, jbig::kUnknownHeight16);
    bih.OPTIONS = jbig::kOptVLength;
    ASSERT_EQ(enumerate(streamOf(bih, tail)), fltSuccess);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(entries[0].height, 500u);
    EXPECT_EQ(entries[1].height, 999u);
}

TEST_F(EnumEntry, OpenAndReadFailuresAndNoHandleLeft) {
    const size_t before = openDescriptors();
    // Kept in a variable because the request stores only a pointer to the characters, which must
    // still be there during the call.
    const std::string missingName = dir.file("missing.jbg");
    EnumRequest missing{missingName.c_str(), entries, &count};
    EXPECT_EQ(fltEnumDimensions(&missing), fltErrOpen);
    EXPECT_EQ(enumerate(Bytes{0xFF}), fltErrRead) << "too short for the trailing marker";
    EXPECT_EQ(enumerate(Bytes{0x00, 0xFF, 0x02}), fltErrRead) << "too short for the header";
    // The budget covers the 2 bytes of the trailing marker and only 8 of the header's 20.
    hostTestShortReadAfter(10);  // trailing marker read, header cut short
    EXPECT_EQ(enumerate(streamOf(headerOf(0, 1, 64, 64))), fltErrRead);
    hostTestShortReadAfter(-1);
    EXPECT_EQ(enumerate(streamOf(headerOf(0, 1, 64, 64))), fltSuccess);
    // Compared after failures at different stages and one success, so a path that left its file
    // open would show here.
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
