// One answer from every entry point: fltInfo, fltEnumDimensions, fltLoad and
// fltLoadBuffer accept and refuse the same headers (a table and thousands of
// seeded random ones), agree on a height lowered by NEWLEN
// (wherever the NEWLEN stands), and fltLoad delivers the layer fltInfo
// reports for a bitmap of the reported size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "decoder_test_support.h"
#include "format/bih.h"
#include "format/layers.h"
#include "format/markers.h"
#include "host/host_test_controls.h"
#include "host/module_callbacks.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"
#include "support/stream_writer.h"

namespace jbig::test {
namespace {

// The three entry points run on one stream held in a file.
struct Entries {
    TempDir dir;
    std::string path = dir.file("agree.jbg");
    Bytes stream;

    explicit Entries(const Bytes& s) : stream(s) { EXPECT_TRUE(writeFile(path, stream)); }

    struct Info {
        int32_t rc;
        FileInfo info;
    };
    Info info(uint32_t wantWidth = 0, uint32_t wantHeight = 0) const {
        HostFile f(path);
        Info r{0, FileInfo{}};
        InfoRequest request{f.handle(), &r.info, wantWidth, wantHeight};
        r.rc = fltInfo(&request);
        return r;
    }

    struct Load {
        int32_t rc;
        uint32_t rows = 0;        // rows of the delivered layer (flags & 3 == 3)
        uint32_t lastFlagged = 0; // row number that carried the last-row flag
        Bytes bytes;              // those rows, joined
    };
    // The host of one load (host/module_callbacks.h): the delivered layer's
    // rows into `out`.
    struct LoadHost {
        host::HostedBitmap<LoadHost> bitmap;
        Load* out;
        size_t rowBytes;
        int32_t onRow(FileInfo*, const uint8_t* row, uint32_t flags, uint32_t number, uint32_t, uint32_t) {
            if ((flags & 3) != 3) return 1;
            out->rows += 1;
            if (flags & 8) out->lastFlagged = number;
            out->bytes.insert(out->bytes.end(), row, row + rowBytes);
            return 1;
        }
    };
    Load load(uint32_t width, uint32_t height, uint32_t planes) const {
        Load r{};
        HostPixelStore store{};
        store.bitsPerPixel = planes;
        LoadHost loader{{}, &r, size_t(planes) * ((width + 7) / 8)};
        loader.bitmap.host = &loader;
        loader.bitmap.kernelData = &store;
        loader.bitmap.width = width;
        loader.bitmap.height = height;
        FileInfo fi{};
        fi.formatCode = fmtJbigPlain;
        LayerSelect select{};
        LoadRequest request = host::loadRequestFor(loader.bitmap, path.c_str(), &fi, &select);
        r.rc = fltLoad(&request);
        return r;
    }

    // fltLoadBuffer into an area of `size` bytes (at least 1).
    int32_t loadBuffer(uint32_t width, uint32_t height, size_t size, Bytes* out = nullptr) const {
        Bytes area(size == 0 ? 1 : size, 0xEE);
        const int32_t rc = fltLoadBuffer(stream.data(), uint32_t(stream.size()), area.data(), 0, width,
                                         int32_t(height), 0, 0, 0);
        if (out != nullptr) *out = area;
        return rc;
    }
};

// ---------------------------------------------------------------------------
// Header acceptance

// A one-stripe stream of an all-white 8 x 4 image coded under `bih`'s
// options, with the header then overwritten field by field.
Bytes streamWithHeader(const Bih& bih) {
    Bytes stream = makeHeader(bih);
    // Coded data the decoder reads as white rows, then the stripe end.
    appendProtected(stream, {0x00, 0x00});
    appendMarker(stream, kSdnorm);
    return stream;
}

TEST(EntryAgreement, TheThreeEntryPointsAcceptAndRefuseTheSameHeaders) {
    struct Case {
        const char* what;
        Bih bih;
        int32_t expected;  // fltSuccess: accepted by all three (the decode may end early)
    };
    // DL, D, P, XD, YD, L0, MX, MY, ORDER, OPTIONS
    const Bih base{0, 0, 1, 8, 4, 4, 0, 0, 0, 0};
    auto with = [&](auto change) {
        Bih b = base;
        change(b);
        return b;
    };
    const Case cases[] = {
        {"the base header", base, fltSuccess},
        {"P 255", with([](Bih& b) { b.P = 255; }), fltErrBadFormat},
        {"P 9", with([](Bih& b) { b.P = 9; }), fltErrBadFormat},
        {"P 0", with([](Bih& b) { b.P = 0; }), fltErrBadFormat},
        {"XD 0x7FFFFFFF", with([](Bih& b) { b.XD = 0x7FFFFFFF; }), fltErrBadFormat},
        {"XD 65536", with([](Bih& b) { b.XD = 65536; }), fltErrBadFormat},
        {"XD 0", with([](Bih& b) { b.XD = 0; }), fltErrBadFormat},
        {"YD 0x10000", with([](Bih& b) { b.YD = 0x10000; }), fltErrBadFormat},
        {"L0 0", with([](Bih& b) { b.L0 = 0; }), fltErrBadFormat},
        {"L0 0x10000", with([](Bih& b) { b.L0 = 0x10000; }), fltErrBadFormat},
        {"YD below L0 in bits 8 to 15", with([](Bih& b) { b.YD = 200; b.L0 = 256; }), fltErrBadFormat},
        {"D below DL", with([](Bih& b) { b.DL = 1; b.D = 0; }), fltErrBadFormat},
        {"MX 128", with([](Bih& b) { b.MX = 128; }), fltErrBadFormat},
        {"MY 1", with([](Bih& b) { b.MY = 1; }), fltErrUnsupported},
        {"ORDER 1", with([](Bih& b) { b.ORDER = 1; }), fltErrBadFormat},
        {"ORDER 7", with([](Bih& b) { b.ORDER = 7; }), fltErrBadFormat},
        {"ORDER SEQ, one layer", with([](Bih& b) { b.ORDER = kOrderSeq; }), fltSuccess},
        {"ORDER SEQ, two layers", with([](Bih& b) { b.ORDER = kOrderSeq; b.D = 1; }), fltErrBadFormat},
        {"ORDER HITOLO, two layers", with([](Bih& b) { b.ORDER = kOrderHiToLo; b.D = 1; }), fltErrBadFormat},
        {"ORDER upper bits", with([](Bih& b) { b.ORDER = 0x10; }), fltErrBadFormat},
        {"one stripe (L0 0xFFFFFFFF) of 4 rows", with([](Bih& b) { b.L0 = 0xFFFFFFFF; }), fltSuccess},
        {"XD 65535", with([](Bih& b) { b.XD = 65535; }), fltSuccess},
        {"P 32", with([](Bih& b) { b.P = 32; }), fltSuccess},
        {"OPTIONS bit 7", with([](Bih& b) { b.OPTIONS = 0x80; }), fltErrBadFormat},
        {"DL 1 of D 1", with([](Bih& b) { b.DL = 1; b.D = 1; }), fltErrUnsupported},
        {"private table in a layered stream",
         with([](Bih& b) { b.D = 1; b.OPTIONS = kOptDpOn | kOptDpPriv | kOptDpLast; }), fltErrUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes stream = streamWithHeader(c.bih);
        if (c.what == std::string("OPTIONS bit 7")) stream[19] = 0x80;
        const Entries e(stream);
        const Entries::Info info = e.info();
        const Entries::Load load = e.load(8, 4, c.bih.P == 0 || c.bih.P > 32 ? 1 : c.bih.P);
        // Room for the whole image of an accepted header (one layer, 4 rows).
        const size_t area = size_t(c.bih.P == 0 ? 1 : c.bih.P) * ((c.bih.XD + 7) / 8) * 4;
        const int32_t buffer = e.loadBuffer(8, 4, area > (1u << 20) ? 4096 : area);
        if (c.expected == fltSuccess) {
            EXPECT_EQ(info.rc, fltSuccess);
            EXPECT_EQ(load.rc, fltSuccess);
            EXPECT_GE(buffer, fltSuccess);  // complete, or data ended first
        } else {
            // fltInfo tests the header only; a value it passes the decoder
            // refuses alike on both load paths.
            if (info.rc != fltSuccess) {
                EXPECT_EQ(info.rc, fltErrBadFormat);
            }
            EXPECT_EQ(load.rc, c.expected);
            EXPECT_EQ(buffer, c.expected);
            if (c.expected == fltErrBadFormat && info.rc == fltSuccess)
                ADD_FAILURE() << "fltInfo accepts a header both loads refuse as malformed";
        }
    }
}

// Thousands of seeded random headers, each with a few stripe bytes and the
// stripe end after it (and sometimes a NEWLEN), through all four entry
// points, without wishes (the loads asked for the full image): fltInfo and
// fltEnumDimensions give the same code, the two loads the same class, and
// the loads accept what fltInfo accepts and refuse what it refuses as
// malformed; the loads alone may refuse a well-formed header as
// unsupported. Memory is capped so that a load that sets out to decode a
// plane bomb fails here rather than exhausting the machine. The draw
// includes heights open for good (0xFFFFFFFF, no NEWLEN) with and without
// layers, and 16-plane streams too short for the palette comment head
// fltInfo reads. Skipped: images fltInfo accepts above 1 MB (the buffer load
// needs that much room).
TEST(EntryAgreement, RandomHeadersGetOneAnswerFromEveryEntryPoint) {
    std::mt19937 rng(0x19B);
    auto pick = [&](std::initializer_list<uint32_t> values) {
        return *(values.begin() + rng() % values.size());
    };
    auto size = [&](uint32_t small) {
        switch (rng() % 8) {
            case 0: return 65535u;
            case 1: return kUnknownHeight32;
            case 2: return uint32_t(rng());
            case 3: return uint32_t(rng() & 0xFFFF);
            case 4: return pick({0u, 0x10000u, 256u, 1u});
            default: return 1 + uint32_t(rng() % small);
        }
    };
    enum Class { kAccepted = 1, kUnsupported = 2 };
    // Coded data found faulty comes after the header was taken.
    auto classOf = [](int32_t rc) {
        if (rc >= fltSuccess || rc == fltErrBadStream) return int32_t(kAccepted);
        return rc == fltErrUnsupported ? int32_t(kUnsupported) : rc;
    };
    struct Tally {
        uint32_t compared = 0, accepted = 0, skipped = 0;
    } tally;
    HostControlsGuard guard;
    for (uint32_t n = 0; n < 4000; ++n) {
        Bih b{};
        b.DL = rng() % 16 == 0 ? 1 : 0;
        b.D = uint8_t(pick({0, 0, 1, 2, 3, 5, 20, 31, uint32_t(rng() & 0xFF)}));
        b.P = uint8_t(pick({1, 1, 2, 3, 8, 12, 16, 24, 32, uint32_t(rng() & 0xFF)}));
        b.XD = size(64);
        b.YD = size(64);
        b.L0 = rng() % 4 == 0 ? kSingleStripe : size(16);
        b.MX = uint8_t(rng() % 8 == 0 ? rng() & 0xFF : 0);
        b.MY = uint8_t(rng() % 16 == 0 ? 1 : 0);
        b.ORDER = uint8_t(rng() % 16 == 0 ? rng() & 0xFF : rng() & 7);
        b.OPTIONS = uint8_t(rng() & (rng() % 16 == 0 ? 0xFF : 0x7F));
        Bytes stream = makeHeader(b);
        // Mostly at least the 10 bytes of a palette comment head after the
        // header, which fltInfo reads for 16 planes; sometimes fewer.
        Bytes data(rng() % 8 == 0 ? rng() % 4 : 8 + rng() % 6);
        for (uint8_t& byte : data) byte = uint8_t(rng());
        appendProtected(stream, data);
        const bool newLen = rng() % 4 == 0;
        if (newLen) appendNewLen(stream, 1 + uint32_t(rng() % 64));
        appendMarker(stream, kSdnorm);
        SCOPED_TRACE(testing::Message() << "header " << n << ": DL " << int(b.DL) << " D " << int(b.D) << " P "
                                        << int(b.P) << " XD " << b.XD << " YD " << b.YD << " L0 " << b.L0
                                        << " MX " << int(b.MX) << " MY " << int(b.MY) << " ORDER "
                                        << int(b.ORDER) << " OPTIONS " << int(b.OPTIONS)
                                        << (newLen ? " NEWLEN" : ""));
        const Entries e(stream);
        const Entries::Info info = e.info();
        if (info.rc == fltSuccess && info.info.imageSize > (1u << 20)) {
            ++tally.skipped;
            continue;
        }
        DimensionEntry entries[256];
        int32_t count = 0;
        EnumRequest request{e.path.c_str(), entries, &count};
        const int32_t listed = fltEnumDimensions(&request);

        const uint32_t width = info.rc == fltSuccess ? info.info.width : b.XD;
        // fltLoadBuffer takes the height as a signed number.
        const uint32_t height = std::min(info.rc == fltSuccess ? info.info.height : b.YD, 0x7FFFFFFFu);
        const uint32_t planes = b.P == 0 || b.P > 32 ? 1 : b.P;
        hostTestReset();
        hostTestLimitMemory(uint64_t(256) << 20);
        const int32_t loaded = e.load(width, height, planes).rc;
        const size_t area = info.rc == fltSuccess ? info.info.imageSize : size_t(1) << 20;
        const int32_t buffered = e.loadBuffer(width, height, area);
        hostTestReset();

        ++tally.compared;
        EXPECT_EQ(listed, info.rc) << "fltEnumDimensions and fltInfo";
        EXPECT_EQ(classOf(loaded), classOf(buffered)) << "fltLoad " << loaded << ", fltLoadBuffer " << buffered;
        const bool loadsAgree = classOf(loaded) == classOf(info.rc) ||
                                (info.rc == fltSuccess && classOf(loaded) == kUnsupported);
        EXPECT_TRUE(loadsAgree) << "fltInfo " << info.rc << ", fltLoad " << loaded;
        if (info.rc == fltSuccess && classOf(loaded) == kAccepted) ++tally.accepted;
    }
    // The draw reaches both answers often enough to compare them.
    EXPECT_GT(tally.accepted, 100u);
    EXPECT_GT(tally.compared - tally.accepted, 1000u);
    std::printf("random headers: %u compared, %u accepted by all, %u skipped\n", tally.compared, tally.accepted,
                tally.skipped);
}

// ---------------------------------------------------------------------------
// Heights lowered by NEWLEN

struct NewLenCase {
    const char* what;
    uint32_t imageHeight;    // rows the stream codes
    uint32_t headerHeight;   // YD in the header
    uint32_t L0;
    uint8_t P;
    uint8_t order;
    // Where the NEWLEN goes: before this stripe data entity (in stream
    // order); the entity count puts it at the end.
    int32_t beforeEntity;    // -1: before the first entity of the last stripe
    uint32_t bodyOptions = 0;  // more OPTIONS bits (e.g. a private table)
    bool paletteComment = false;
};

Bytes newLenStream(const NewLenCase& c, PixelImage* image) {
    StreamSpec s = streamSpec(c.L0, kOptTpbOn | kOptVLength | uint8_t(c.bodyOptions), 0, c.order);
    const PixelImage img = structuredImage(24, c.imageHeight, c.P, 71 + c.imageHeight);
    s.headerYD = c.headerHeight;
    StreamInfo info;
    writeStream(s, img, &info);
    uint32_t before = uint32_t(c.beforeEntity);
    if (c.beforeEntity < 0) {
        const uint32_t last = stripeCount(c.imageHeight, 0, c.L0) - 1;
        for (before = 0; before < info.entities.size() && info.entities[before].stripe != last; ++before) {
        }
    }
    s.inserts = {{before, newLenSegment(c.imageHeight)}};
    if (c.paletteComment) {
        // A palette comment right after the header, before the NEWLEN.
        Bytes comment = {0, 'J', 'B', 'G'};
        for (uint32_t i = 0; i < (1u << c.P); ++i) comment.insert(comment.end(), {uint8_t(i), 0, 0, 0});
        s.inserts.insert(s.inserts.begin(), Insert{0, commentSegment(comment)});
    }
    *image = img;
    return writeStream(s, img);
}

TEST(EntryAgreement, AHeightLoweredByNewLenIsTheHeightOfEveryEntryPoint) {
    const NewLenCase cases[] = {
        {"lowering a fixed height before the last stripe", 30, 100, 8, 1, 0, -1},
        {"lowering a fixed height, three planes outside the stripes", 30, 100, 8, 3, 0, -1},
        {"lowering a fixed height, three planes inside the stripes", 30, 100, 8, 3, 3, -1},
        {"equal to a stripe boundary", 32, 100, 8, 1, 0, 4},
        {"equal to a stripe boundary, two planes", 32, 100, 8, 2, 2, 4},
        {"first after the header", 30, 100, 8, 1, 0, 0},
        {"first after the header, one stripe", 30, 100, 128, 1, 0, 0},
        {"first after the header, two planes", 30, 100, 8, 2, 3, 0},
        {"first after a private table", 30, 100, 8, 1, 0, 0, kOptDpOn | kOptDpPriv},
        {"first after a palette comment", 30, 100, 8, 2, 0, 0, 0, true},
        {"first after the header, open height", 30, 0xFFFFFFFF, 8, 1, 0, 0},
        {"first after the header, open 16-bit height", 30, 0xFFFF, 8, 1, 0, 0},
    };
    for (const NewLenCase& c : cases) {
        SCOPED_TRACE(c.what);
        PixelImage img;
        Bytes stream = newLenStream(c, &img);
        if (c.bodyOptions & kOptDpPriv) {
            // The table goes between the header and the stripe data.
            stream.insert(stream.begin() + kBihSize, kPrivateDpTableSize, 0x5A);
        }
        const Entries e(stream);
        const Bytes expected = deliveredRows(img);

        const Entries::Info info = e.info();
        ASSERT_EQ(info.rc, fltSuccess);
        EXPECT_EQ(info.info.height, c.imageHeight);
        EXPECT_EQ(info.info.width, img.width);
        const Entries::Info wished = e.info(img.width, c.headerHeight);
        EXPECT_EQ(wished.info.height, c.imageHeight);

        const Entries::Load load = e.load(info.info.width, info.info.height, c.P);
        EXPECT_EQ(load.rc, fltSuccess);
        EXPECT_EQ(load.rows, c.imageHeight);
        EXPECT_EQ(load.lastFlagged, c.imageHeight - 1);
        EXPECT_EQ(load.bytes, expected);

        Bytes rows;
        EXPECT_EQ(e.loadBuffer(img.width, c.imageHeight, expected.size(), &rows), fltSuccess);
        EXPECT_EQ(rows, expected);

        // fltEnumDimensions lists the same height (also for a stream whose
        // last segment is the NEWLEN).
        DimensionEntry entry{};
        int32_t count = 0;
        EnumRequest request{e.path.c_str(), &entry, &count};
        EXPECT_EQ(fltEnumDimensions(&request), fltSuccess);
        EXPECT_EQ(entry.height, c.imageHeight);

        // The stream intake alone, without the height looked up first,
        // takes the NEWLEN wherever it stands.
        for (size_t block : {size_t(1), size_t(5), stream.size()}) {
            if (heightIsDeferred(c.headerHeight)) break;  // the intake needs a height to start with
            const Decoded d = decodeInBlocks(stream, block, img.width, c.headerHeight, expected.size());
            EXPECT_EQ(d.status, fltSuccess) << "block " << block;
            EXPECT_EQ(d.rows, expected) << "block " << block;
        }
    }
}

// A fixed height is kept when the scan gives no usable answer: the NEWLEN
// scan only ever lowers it, and a stream without an end still loads.
TEST(EntryAgreement, AFixedHeightSurvivesAStreamTheScanCannotRead) {
    Bih b{0, 0, 1, 8, 40, 8, 0, 0, 0, kOptVLength};
    Bytes cut = makeHeader(b);
    appendProtected(cut, {0x00, 0x00, 0x01});  // data running to the end of the file
    Bytes grows = makeHeader(b);
    appendNewLen(grows, 80);  // larger than the header: not a height of this image
    appendMarker(grows, kSdnorm);
    Bytes aborted = makeHeader(b);
    appendMarker(aborted, kAbort);
    Bytes bare = makeHeader(b);
    for (const Bytes& stream : {cut, grows, aborted, bare}) {
        const Entries e(stream);
        const Entries::Info info = e.info();
        EXPECT_EQ(info.rc, fltSuccess);
        EXPECT_EQ(info.info.height, 40u);
    }
}

// A height open for good (0xFFFFFFFF, no NEWLEN anywhere): the stream never
// says where its rows end. With differential layers no load could size its
// layers; with a single layer fltInfo has no size to report and
// fltLoadBuffer no buffer to fill, so fltLoad, which once streamed such rows
// to the host as they came, refuses it with them: every entry point gives
// fltErrBadFormat, before anything is allocated.
TEST(EntryAgreement, AHeightOpenForGoodIsRefused) {
    Bih layered{0, 5, 1, 32, kUnknownHeight32, 8, 0, 0, 0, kOptVLength};
    Bytes stream = makeHeader(layered);
    for (int i = 0; i < 6; ++i) appendMarker(stream, kSdnorm);
    const Entries e(stream);
    hostTestReset();
    EXPECT_EQ(e.load(32, 232, 1).rc, fltErrBadFormat);
    EXPECT_EQ(hostTestTotalBytes(), 0u);
    EXPECT_EQ(e.loadBuffer(32, 232, 1024), fltErrBadFormat);

    Bih single{0, 0, 1, 32, kUnknownHeight32, 8, 0, 0, 0, kOptVLength};
    Bytes one = makeHeader(single);
    appendProtected(one, {0x00, 0x00});
    appendMarker(one, kSdnorm);
    const Entries s(one);
    hostTestReset();
    const Entries::Load load = s.load(32, 8, 1);
    EXPECT_EQ(load.rc, fltErrBadFormat);
    EXPECT_EQ(load.rows, 0u);
    EXPECT_EQ(hostTestTotalBytes(), 0u);
    EXPECT_EQ(s.loadBuffer(32, 8, 1024), fltErrBadFormat);
    EXPECT_EQ(s.info().rc, fltErrBadFormat);
    DimensionEntry entries[1];
    int32_t count = 0;
    EnumRequest request{s.path.c_str(), entries, &count};
    EXPECT_EQ(fltEnumDimensions(&request), fltErrBadFormat);
}

// A 16-plane stream too short for the head of a palette comment, whose flags
// fltInfo reads: every entry point refuses it with fltErrRead (16 planes end
// a stripe in 32 bytes, so it could not be whole either).
TEST(EntryAgreement, ASixteenPlaneStreamTooShortForItsFlagsIsRefused) {
    Bih deep{0, 0, 16, 8, 4, 8, 0, 0, 0, 0};
    Bytes stream = makeHeader(deep);
    appendMarker(stream, kSdnorm);
    const Entries e(stream);
    EXPECT_EQ(e.info().rc, fltErrRead);
    DimensionEntry entries[1];
    int32_t count = 0;
    EnumRequest request{e.path.c_str(), entries, &count};
    EXPECT_EQ(fltEnumDimensions(&request), fltErrRead);
    EXPECT_EQ(e.load(8, 4, 16).rc, fltErrRead);
    EXPECT_EQ(e.loadBuffer(8, 4, 1024), fltErrRead);
    // With the 10 bytes there, all of them take it.
    for (int i = 0; i < 4; ++i) appendMarker(stream, kSdnorm);
    const Entries whole(stream);
    EXPECT_EQ(whole.info().rc, fltSuccess);
    EXPECT_NE(whole.load(8, 4, 16).rc, fltErrRead);
    EXPECT_NE(whole.loadBuffer(8, 4, 1024), fltErrRead);
}

// ---------------------------------------------------------------------------
// The reported layer is the delivered layer

// Every (D, XD, YD, wish) in the table: fltInfo reports a layer; fltLoad with
// a bitmap of exactly that size delivers rows of that layer, that many; and
// fltLoadBuffer asked for that size fills exactly that layer.
TEST(EntryAgreement, ABitmapOfTheReportedSizeGetsTheReportedLayer) {
    struct Geometry {
        uint8_t D;
        uint32_t XD, YD;
    };
    const Geometry geometries[] = {
        {1, 40, 24}, {2, 40, 24}, {2, 200, 9}, {2, 9, 200}, {3, 64, 64}, {3, 257, 31}, {4, 33, 130}, {16, 70, 5},
        {16, 3, 90},
    };
    const uint32_t wishes[][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {5, 0}, {0, 5}, {10, 3}, {3, 10},
                                  {20, 20}, {9, 200}, {200, 9}, {33, 0}, {0, 33}, {64, 64}, {1000, 1000}};
    for (const Geometry& g : geometries) {
        StreamSpec s = streamSpec(2, kOptTpbOn | kOptTpdOn, g.D, 3);
        const PixelImage img = structuredImage(g.XD, g.YD, 1, g.XD + g.YD);
        const Layers layers = buildLayers(s, img);
        const Entries e(writeStream(s, img));
        for (const auto& wish : wishes) {
            SCOPED_TRACE(testing::Message() << "D " << int(g.D) << " " << g.XD << " x " << g.YD << ", wish "
                                            << wish[0] << " x " << wish[1]);
            const Entries::Info info = e.info(wish[0], wish[1]);
            ASSERT_EQ(info.rc, fltSuccess);
            const uint32_t w = info.info.width, h = info.info.height;
            uint32_t d = g.D;
            while (d > 0 && (layerSize(g.XD, g.D - d) != w || layerSize(g.YD, g.D - d) != h)) --d;
            ASSERT_EQ(layerSize(g.XD, g.D - d), w) << "fltInfo reports no layer's size";
            ASSERT_EQ(layerSize(g.YD, g.D - d), h) << "fltInfo reports no layer's size";
            const Bytes expected = deliveredRows(layerImage(layers, d, false));

            const Entries::Load load = e.load(w, h, 1);
            EXPECT_EQ(load.rc, fltSuccess);
            EXPECT_EQ(load.rows, h);
            EXPECT_EQ(load.bytes, expected);

            Bytes rows;
            EXPECT_EQ(e.loadBuffer(w, h, expected.size(), &rows), fltSuccess);
            EXPECT_EQ(rows, expected);
        }
    }
}

// The same over headers alone, many geometries (deep streams, 1-pixel
// layers, sizes where the width and the height rules pick different
// layers): the decoder set up for a bitmap of the size fltInfo reports
// chooses a layer of exactly that size.
TEST(EntryAgreement, TheDecodersLayerForTheReportedSizeHasThatSize) {
    const uint8_t depths[] = {1, 2, 3, 5, 8, 16, 31};
    const uint32_t sizes[] = {1, 2, 3, 5, 64, 65, 100, 127, 1000, 1406, 1410, 4095};
    const uint32_t wishes[] = {0, 1, 2, 3, 7, 9, 50, 200, 4096};
    uint32_t checked = 0;
    for (uint8_t D : depths)
        for (uint32_t xd : sizes)
            for (uint32_t yd : {1u, 3u, 64u, 200u, 1000u, 4095u}) {
                Bih b{0, D, 1, xd, yd, 1, 0, 0, 3, 0};
                Bytes stream = makeHeader(b);
                appendMarker(stream, kSdnorm);
                const Entries e(stream);
                for (uint32_t ww : wishes)
                    for (uint32_t wh : wishes) {
                        const Entries::Info info = e.info(ww, wh);
                        ASSERT_EQ(info.rc, fltSuccess);
                        DecoderState st;
                        ASSERT_EQ(setupDecoder(&st, stream.data(), nullptr, info.info.width, info.info.height),
                                  fltSuccess);
                        const uint32_t w = layerWidth(&st, st.targetLayer), h = layerHeight(&st, st.targetLayer);
                        releaseDecoder(&st);
                        ASSERT_TRUE(w == info.info.width && h == info.info.height)
                            << "D " << int(D) << " " << xd << " x " << yd << " wish " << ww << " x " << wh
                            << ": reported " << info.info.width << " x " << info.info.height << ", decoded " << w
                            << " x " << h;
                        ++checked;
                    }
            }
    EXPECT_GT(checked, 0u);
}

// A layered stream whose NEWLEN lowers the header's height: the layer
// fltInfo reports is computed from the lowered height, and the loads
// deliver that layer too.
TEST(EntryAgreement, ALayeredStreamLoweredByNewLenDeliversTheReportedLayer) {
    StreamSpec s = streamSpec(2, kOptTpbOn | kOptTpdOn | kOptVLength, 2, 3);
    const PixelImage img = structuredImage(40, 30, 1, 5);
    s.headerYD = 100;
    const Layers layers = buildLayers(s, img);
    StreamInfo where;
    writeStream(s, img, &where);
    // Before the first entity of layer 0's last stripe (layer 0 has 8 rows).
    uint32_t before = 0;
    while (before < where.entities.size() && where.entities[before].stripe != 3) ++before;
    s.inserts = {{before, newLenSegment(30)}};
    const Entries e(writeStream(s, img));
    for (const auto& wish : {std::pair{0u, 0u}, {10u, 0u}, {0u, 8u}, {20u, 15u}, {1u, 1u}}) {
        SCOPED_TRACE(testing::Message() << "wish " << wish.first << " x " << wish.second);
        const Entries::Info info = e.info(wish.first, wish.second);
        ASSERT_EQ(info.rc, fltSuccess);
        uint32_t d = 2;
        while (d > 0 && layerSize(30, 2 - d) != info.info.height) --d;
        ASSERT_EQ(layerSize(40, 2 - d), info.info.width);
        ASSERT_EQ(layerSize(30, 2 - d), info.info.height);
        const Bytes expected = deliveredRows(layerImage(layers, d, false));
        const Entries::Load load = e.load(info.info.width, info.info.height, 1);
        EXPECT_EQ(load.rc, fltSuccess);
        EXPECT_EQ(load.bytes, expected);
        Bytes rows;
        EXPECT_EQ(e.loadBuffer(info.info.width, info.info.height, expected.size(), &rows), fltSuccess);
        EXPECT_EQ(rows, expected);
    }
}

}  // namespace
}  // namespace jbig::test
