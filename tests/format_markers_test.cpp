// Marker segments: skipMarker over segments, protected data and truncated
// buffers, and the whole-file NEWLEN scan.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filter/file_height.h"
#include "format/bih.h"
#include "format/markers.h"
#include "host/host_test_controls.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"

namespace {

using jbig::test::appendComment;
using jbig::test::appendMarker;
using jbig::test::appendNewLen;
using jbig::test::appendProtected;
using jbig::test::Bytes;

// Stands for a null answer from skipMarker. Real offsets start at 0, so -1 cannot be mistaken for
// one.
constexpr long kNone = -1;

// Offset of skipMarker's answer over exactly these bytes (a buffer of
// exactly this size, so that a read past it shows under the sanitizers).
long skipOffset(const Bytes& bytes) {
    Bytes exact(bytes);
    const uint8_t* r = jbig::skipMarker(exact.data(), uint32_t(exact.size()));
    // The answer points into the local copy, so it is turned into an offset before the copy is
    // destroyed. Null is sorted out first, since subtracting from it would be meaningless.
    return r == nullptr ? kNone : long(r - exact.data());
}

// The expected offset is the first byte behind a segment, or the ESC of the next marker when the
// bytes start with protected data.
struct SkipCase {
    const char* what;
    Bytes bytes;
    long expected;
};

// A bare marker takes 2 bytes, NEWLEN 2 + 4 = 6, ATMOVE 8, and COMMENT 6 plus its length, so 3
// content bytes give 9. The lengths near 2^32 guard against a wrapping sum: 6 + 0xFFFFFFFC is 2 in
// 32 bits, which would seem to fit a 10-byte buffer.
TEST(FormatMarkers, SkipMarkerStepsOverSegments) {
    const SkipCase cases[] = {
        {"SDNORM", {0xFF, 0x02, 0x11}, 2},
        {"SDRST", {0xFF, 0x03}, 2},
        {"ABORT", {0xFF, 0x04, 0x00}, 2},
        {"NEWLEN complete", {0xFF, 0x05, 0, 0, 1, 0}, 6},
        {"NEWLEN with 5 bytes left", {0xFF, 0x05, 0, 0, 1}, kNone},
        {"ATMOVE complete", {0xFF, 0x06, 0, 0, 0, 4, 3, 0, 0x99}, 8},
        {"ATMOVE with 7 bytes left", {0xFF, 0x06, 0, 0, 0, 4, 3}, kNone},
        {"COMMENT fitting exactly", {0xFF, 0x07, 0, 0, 0, 3, 'a', 'b', 'c'}, 9},
        {"COMMENT one byte short", {0xFF, 0x07, 0, 0, 0, 3, 'a', 'b'}, kNone},
        {"COMMENT without its length", {0xFF, 0x07, 0, 0, 0}, kNone},
        {"COMMENT length near 2^32", {0xFF, 0x07, 0xFF, 0xFF, 0xFF, 0xFC, 1, 2, 3, 4}, kNone},
        {"COMMENT length 2^32 - 6 with no content", {0xFF, 0x07, 0xFF, 0xFF, 0xFF, 0xFA}, kNone},
        {"unknown code 0x01", {0xFF, 0x01, 0, 0}, kNone},
        {"unknown code 0x08", {0xFF, 0x08, 0, 0}, kNone},
        {"ESC ESC", {0xFF, 0xFF, 0, 0}, kNone},
        {"one byte", {0xFF}, kNone},
        {"nothing", {}, kNone},
    };
    for (const SkipCase& c : cases) EXPECT_EQ(skipOffset(c.bytes), c.expected) << c.what;
}

// ESC STUFF (0xFF 0x00) stands for a data byte 0xFF and must be stepped over as a pair. The search
// stops on the marker's ESC without judging its code, so an unknown marker behind data gives
// offset 1, while the same marker at the start of a buffer gives null.
TEST(FormatMarkers, SkipMarkerFindsTheNextMarkerInProtectedData) {
    const SkipCase cases[] = {
        {"data then SDNORM", {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0x02}, 5},
        {"starting at ESC STUFF pairs", {0xFF, 0x00, 0xFF, 0x00, 0x11, 0xFF, 0x03}, 5},
        {"marker right after a STUFF pair", {0xFF, 0x00, 0xFF, 0x02}, 2},
        {"STUFF pairs up to the end", {0x01, 0xFF, 0x00, 0xFF, 0x00}, kNone},
        {"only a STUFF pair", {0xFF, 0x00}, kNone},
        {"data ending in a lone ESC", {0x11, 0x22, 0xFF}, kNone},
        {"data without any marker", {0x11, 0x22, 0x33, 0x44}, kNone},
        {"unknown marker is still a marker position", {0x11, 0xFF, 0x09}, 1},
    };
    for (const SkipCase& c : cases) EXPECT_EQ(skipOffset(c.bytes), c.expected) << c.what;
}

// Runs the file scan over streams built in memory. GoogleTest creates a new fixture object for
// each test, so every test has its own guard and directory, while several scans within one test
// reuse the same path.
class NewLenScan : public ::testing::Test {
protected:
    jbig::test::HostControlsGuard guard;
    jbig::test::TempDir dir;

    // Writes the stream and scans it; yd starts as the header's YD.
    int32_t scan(const Bytes& stream, uint32_t* yd) {
        const std::string path = dir.file("scan.jbg");
        EXPECT_TRUE(jbig::test::writeFile(path, stream));
        jbig::test::HostFile f(path);
        // An EXPECT, because the ASSERT macros return without a value and do not compile in a
        // function returning int32_t. After a failed open the scan still runs, with handle -1.
        EXPECT_NE(f.handle(), -1);
        // yd is left alone unless a usable NEWLEN turns up, so callers have to look at both the
        // result and yd.
        return jbig::scanForNewLen(f.handle(), yd);
    }

    // The argument replaces the whole OPTIONS byte, so a caller adding other bits has to pass
    // kOptVLength again.
    static jbig::Bih deferredBih(uint8_t options = jbig::kOptVLength) {
        jbig::Bih bih = jbig::test::acceptedBih();
        bih.YD = jbig::kUnknownHeight32;
        bih.OPTIONS = options;
        return bih;
    }

    // Stripe data (with a 0xFF in it) and its SDNORM.
    static void appendStripe(Bytes& body) {
        // The 0xFF is written as 0xFF 0x00, which makes five bytes of the four; a scan that took
        // every 0xFF for a marker would go wrong here.
        appendProtected(body, {0x10, 0xFF, 0x20, 0x00});
        appendMarker(body, jbig::kSdnorm);
    }
};

TEST_F(NewLenScan, FindsTheHeightAnnouncedAfterTheFirstStripe) {
    Bytes body;
    appendComment(body, {'J', 'B', 'G'});
    appendStripe(body);
    appendNewLen(body, 500);
    appendStripe(body);
    uint32_t yd = jbig::kUnknownHeight32;
    EXPECT_EQ(scan(jbig::test::makeStream(deferredBih(), body), &yd), fltSuccess);
    EXPECT_EQ(yd, 500u);
}

// Reaching the end exactly behind a segment counts as success even though no height was found; the
// caller can tell only by yd still being unknown.
TEST_F(NewLenScan, WithoutNewLenTheHeightStaysWhenTheLastSegmentEndsTheFile) {
    Bytes body;
    appendStripe(body);
    appendStripe(body);
    uint32_t yd = jbig::kUnknownHeight32;
    EXPECT_EQ(scan(jbig::test::makeStream(deferredBih(), body), &yd), fltSuccess);
    EXPECT_EQ(yd, jbig::kUnknownHeight32);
}

TEST_F(NewLenScan, NoUsableAnswerGivesZero) {
    struct Case {
        const char* what;
        Bytes body;
    };
    // Each body opens with a good stripe, so the scan has already stepped over one segment when it
    // meets the bad part.
    Bytes abort, toTheEnd, truncated, zero, unknown, hugeComment, loneEsc;
    appendStripe(abort);
    appendMarker(abort, jbig::kAbort);
    // Placed behind the ABORT as bait: a scan that went on would return 500.
    appendNewLen(abort, 500);
    appendStripe(toTheEnd);
    appendProtected(toTheEnd, {1, 2, 3, 0xFF, 4});
    appendStripe(truncated);
    // A NEWLEN needs four bytes of height and only two are there.
    truncated.insert(truncated.end(), {0xFF, 0x05, 0x00, 0x00});
    // A NEWLEN of 0 (no rows) or 0xFFFFFFFF (the height still unknown) is no height.
    appendStripe(zero);
    appendNewLen(zero, 0);
    appendStripe(unknown);
    appendNewLen(unknown, 0xFFFFFFFF);
    appendStripe(hugeComment);
    // In 32-bit arithmetic this length would wrap: the marker starts at 20 + 7 = 27, and 27 + 6 +
    // 0xFFFFFFF0 comes out as 17, back inside the header.
    hugeComment.insert(hugeComment.end(), {0xFF, 0x07, 0xFF, 0xFF, 0xFF, 0xF0, 'x'});
    appendStripe(loneEsc);
    loneEsc.push_back(0xFF);
    const Case cases[] = {
        {"ABORT before NEWLEN", abort},
        {"protected data to the end of the file", toTheEnd},
        {"NEWLEN cut off by the end of the file", truncated},
        {"NEWLEN 0", zero},
        {"NEWLEN 0xFFFFFFFF", unknown},
        {"COMMENT length running past the file", hugeComment},
        {"lone ESC at the end of the file", loneEsc},
    };
    for (const Case& c : cases) {
        uint32_t yd = jbig::kUnknownHeight32;
        EXPECT_EQ(scan(jbig::test::makeStream(deferredBih(), c.body), &yd), 0) << c.what;
        EXPECT_EQ(yd, jbig::kUnknownHeight32) << c.what;
    }
}

TEST_F(NewLenScan, PrivateDpTableMovesTheStartTo1748) {
    // A NEWLEN pattern inside the table must not be taken for a marker.
    Bytes body(jbig::kPrivateDpTableSize, 0);
    // Together with the zeros between them, these bytes read as a complete NEWLEN with height 5,
    // so a scan starting at byte 20 would report 5 instead of skipping the table.
    body[100] = 0xFF;
    body[101] = jbig::kNewlen;
    body[105] = 5;
    const jbig::Bih bih = deferredBih(jbig::kOptVLength | jbig::kOptDpOn | jbig::kOptDpPriv);
    uint32_t yd = jbig::kUnknownHeight32;
    // The header's 20 bytes and the table's 1728 use up the file, and having nothing behind them
    // is a read error, not an answer of 0.
    EXPECT_EQ(scan(jbig::test::makeStream(bih, body), &yd), fltErrRead) << "file of exactly 1748 bytes";

    // The same body grows behind the table, so the decoy stays in place while a real NEWLEN of 77
    // follows it.
    appendStripe(body);
    appendNewLen(body, 77);
    appendStripe(body);
    EXPECT_EQ(scan(jbig::test::makeStream(bih, body), &yd), fltSuccess);
    EXPECT_EQ(yd, 77u);
}

TEST_F(NewLenScan, ShortFileUnreadableFileAndNoAllocation) {
    uint32_t yd = jbig::kUnknownHeight32;
    // One byte short of a header gives 0, whereas a complete header with nothing behind it,
    // checked next, gives fltErrRead.
    EXPECT_EQ(scan(Bytes(19, 0), &yd), 0) << "shorter than a header";
    EXPECT_EQ(scan(jbig::test::makeHeader(deferredBih()), &yd), fltErrRead) << "nothing behind the header";

    Bytes body;
    appendStripe(body);
    appendNewLen(body, 500);
    const Bytes stream = jbig::test::makeStream(deferredBih(), body);
    hostTestShortReadAfter(10);
    EXPECT_EQ(scan(stream, &yd), fltErrRead);
    // Lifts the short-read limit, which would otherwise make the scan below fail as well.
    hostTestShortReadAfter(-1);
    // The scan reads a block at a time into its own buffer: it needs no
    // memory from the kernel, whatever the file's size.
    hostTestFailAllocation(1);
    EXPECT_EQ(scan(stream, &yd), fltSuccess);
    EXPECT_EQ(yd, 500u);
    // Shows that the scan did not even ask for memory, which its success alone would not prove.
    EXPECT_EQ(hostTestAllocCount(), 0u);
}

TEST_F(NewLenScan, TheSegmentRightAfterTheHeaderIsExaminedToo) {
    // The casts give both entries one type: the | operator yields int, and the braced list needs a
    // single element type.
    for (uint8_t options : {uint8_t(jbig::kOptVLength), uint8_t(jbig::kOptVLength | jbig::kOptDpOn | jbig::kOptDpPriv)}) {
        Bytes body(options & jbig::kOptDpPriv ? jbig::kPrivateDpTableSize : 0, 0);
        // No stripe comes first, so the NEWLEN sits at offset 20, or at 1748 with the table. A
        // scan that skipped one segment before looking would miss it.
        appendNewLen(body, 321);
        appendStripe(body);
        uint32_t yd = jbig::kUnknownHeight32;
        EXPECT_EQ(scan(jbig::test::makeStream(deferredBih(options), body), &yd), fltSuccess) << int(options);
        EXPECT_EQ(yd, 321u) << int(options);
        // Reset so that the buffer scan cannot pass on the 321 left by the file scan; both must
        // find the height in the same bytes.
        yd = jbig::kUnknownHeight32;
        const Bytes stream = jbig::test::makeStream(deferredBih(options), body);
        EXPECT_EQ(jbig::scanBufferForNewLen(stream.data(), uint32_t(stream.size()), &yd), fltSuccess);
        EXPECT_EQ(yd, 321u) << int(options);
    }
}

// Segments cut at every block boundary the file scan can meet: a file
// larger than a scan block, with a COMMENT whose content spans blocks, ESC
// STUFF pairs and the NEWLEN straddling a block end.
TEST_F(NewLenScan, SegmentsSpanningScanBlocks) {
    for (size_t lead : {size_t(4088), size_t(4091), size_t(4093), size_t(4095), size_t(4100), size_t(9000)}) {
        Bytes body;
        Bytes data(lead, 0x11);
        // Every planted 0xFF adds a STUFF byte. A lead of 4088 has nine of them and grows to 4097
        // bytes, so behind the 20-byte header the data ends at 4117, past the 4096 mark.
        for (size_t i = 7; i < data.size(); i += 501) data[i] = 0xFF;  // protected as ESC STUFF
        appendProtected(body, data);
        appendMarker(body, jbig::kSdnorm);
        appendComment(body, Bytes(3000, 0xFF));  // content of ESC-like bytes, stepped over by length
        appendNewLen(body, 4242);
        appendStripe(body);
        uint32_t yd = jbig::kUnknownHeight32;
        EXPECT_EQ(scan(jbig::test::makeStream(deferredBih(), body), &yd), fltSuccess) << lead;
        EXPECT_EQ(yd, 4242u) << lead;
    }
    // The NEWLEN itself straddling the end of the first block.
    for (size_t shift = 1; shift < 7; ++shift) {
        Bytes body;
        // The filler holds no 0xFF and keeps its length, so the NEWLEN starts at 4096 - shift.
        // Shift 1 parts the ESC from its code, 2 to 5 cut at or within the height, and 6 ends the
        // segment exactly at the boundary.
        appendProtected(body, Bytes(4096 - 20 - shift, 0x22));
        appendNewLen(body, 77);
        appendStripe(body);
        uint32_t yd = jbig::kUnknownHeight32;
        EXPECT_EQ(scan(jbig::test::makeStream(deferredBih(), body), &yd), fltSuccess) << shift;
        EXPECT_EQ(yd, 77u) << shift;
    }
}

TEST_F(NewLenScan, FileBeyondWhatTheKernelCanSizeIsAReadError) {
    // A sparse file of 3 GiB: its size does not fit the seek result.
    const std::string path = dir.file("huge.jbg");
    ASSERT_TRUE(jbig::test::writeFile(path, jbig::test::makeHeader(deferredBih())));
    std::error_code ec;
    // The cast comes before the shift because 3 << 30 does not fit an int. With the error code
    // passed in, a file system that refuses the size leads to a skip, not an exception.
    std::filesystem::resize_file(path, uint64_t(3) << 30, ec);
    if (ec) GTEST_SKIP() << "no sparse file: " << ec.message();
    jbig::test::HostFile f(path);
    ASSERT_NE(f.handle(), -1);
    uint32_t yd = jbig::kUnknownHeight32;
    EXPECT_EQ(jbig::scanForNewLen(f.handle(), &yd), fltErrRead);
    // The early error return must not leave a kernel memory block behind.
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
    std::filesystem::remove(path, ec);
}

TEST_F(NewLenScan, UnseekableHandleIsAReadError) {
    uint32_t yd = jbig::kUnknownHeight32;
    EXPECT_EQ(jbig::scanForNewLen(-1, &yd), fltErrRead);
}

}  // namespace

namespace {

// The one palette-comment rule the module, the library and the program share.
TEST(PaletteCommentHead, LengthAndPlanesDecideTheEntriesTaken) {
    // The length counts the flag byte and the three tag bytes, then 4 bytes an entry. declared is
    // (length - 4) / 4 rounded down, entries is the least of declared, 256 and 2^planes, and rest
    // is what remains of the content. For 1204 and 8 planes: 1200 / 4 = 300 declared, 256 taken,
    // 1200 - 1024 = 176 left.
    struct Case {
        const char* what;
        uint32_t length, planes;
        bool accepted;
        uint32_t declared, entries, rest;
    } cases[] = {
        {"too short for the tag", 3, 8, false, 0, 0, 0},
        {"flag and tag only", 4, 8, true, 0, 0, 0},
        {"a full 8-plane palette", 4 + 1024, 8, true, 256, 256, 0},
        {"more than 256 entries", 4 + 1200, 8, true, 300, 256, 176},
        {"more than 2^P entries", 4 + 12, 1, true, 3, 2, 4},
        {"a partial entry", 4 + 10, 2, true, 2, 2, 2},
        {"16 planes: at most 256", 4 + 4096, 16, true, 1024, 256, 3072},
    };
    for (const Case& c : cases) {
        // Builds the head by hand, with the length most significant byte first.
        const uint8_t head[jbig::kPaletteHeadSize] = {0xFF, 0x07, uint8_t(c.length >> 24), uint8_t(c.length >> 16),
                                                      uint8_t(c.length >> 8), uint8_t(c.length), 0x5A, 'J', 'B', 'G'};
        jbig::PaletteCommentFacts f{};
        ASSERT_EQ(jbig::readPaletteCommentHead(head, c.planes, &f), c.accepted) << c.what;
        // A refused head has no facts to compare, so its zeros in the table go unchecked.
        if (!c.accepted) continue;
        EXPECT_EQ(f.flags, 0x5A) << c.what;
        EXPECT_EQ(f.declared, c.declared) << c.what;
        EXPECT_EQ(f.entries, c.entries) << c.what;
        EXPECT_EQ(f.rest, c.rest) << c.what;
    }
    // Length and tag would pass, as in the row with only flag and tag; the marker code alone has
    // to cause the refusal.
    const uint8_t notComment[jbig::kPaletteHeadSize] = {0xFF, 0x05, 0, 0, 0, 4, 0, 'J', 'B', 'G'};
    jbig::PaletteCommentFacts f{};
    EXPECT_FALSE(jbig::readPaletteCommentHead(notComment, 8, &f));
}

}  // namespace
