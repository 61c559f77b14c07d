// Faults of the decoder set-up, the stream intake and the memory entry
// point: every result code for its cause, and sizes that cannot be held.
#include <gtest/gtest.h>

#include "decoder/decoder_state.h"
#include "decoder_test_support.h"
#include "host/host_test_controls.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"
#include "support/stream_writer.h"

namespace jbig::test {
namespace {

Bih smallBih() {
    Bih b{};
    b.P = 1;
    b.XD = 16;
    b.YD = 8;
    b.L0 = 4;
    b.MX = 8;
    return b;
}

int32_t loadBuffer(const Bytes& stream, Bytes* out = nullptr, uint32_t w = 0xFFFF, int32_t h = 0xFFFF) {
    Bytes local(1 << 16);
    Bytes& o = out ? *out : local;
    return fltLoadBuffer(stream.data(), uint32_t(stream.size()), o.data(), 0, w, h, 0, 0, 0);
}

TEST(DecoderSetup, RefusesHeaderValuesItCannotDecode) {
    struct Case { const char* what; void (*edit)(Bih&); int32_t result; };
    const Case cases[] = {
        {"MX 128", [](Bih& b) { b.MX = 128; }, fltErrBadFormat},
        {"MY 1", [](Bih& b) { b.MY = 1; }, fltErrUnsupported},
        {"ORDER 1", [](Bih& b) { b.ORDER = 1; }, fltErrBadFormat},
        {"ORDER 7", [](Bih& b) { b.ORDER = 7; }, fltErrBadFormat},
        {"SEQ with layers", [](Bih& b) { b.ORDER = kOrderSeq; b.D = 2; }, fltErrUnsupported},
        {"HITOLO with layers", [](Bih& b) { b.ORDER = kOrderHiToLo; b.D = 1; }, fltErrUnsupported},
        {"L0 0", [](Bih& b) { b.L0 = 0; }, fltErrBadFormat},
        {"XD 0", [](Bih& b) { b.XD = 0; }, fltErrBadFormat},
        {"YD 0", [](Bih& b) { b.YD = 0; }, fltErrBadFormat},
        {"P 0", [](Bih& b) { b.P = 0; }, fltErrBadFormat},
        {"D below DL", [](Bih& b) { b.DL = 2; b.D = 1; }, fltErrBadFormat},
        {"DL above 0", [](Bih& b) { b.DL = 1; b.D = 1; }, fltErrUnsupported},
        {"private DP table with layers", [](Bih& b) { b.D = 1; b.OPTIONS = kOptDpOn | kOptDpPriv; }, fltErrUnsupported},
        {"earlier private DP table with layers", [](Bih& b) { b.D = 1; b.OPTIONS = 7; }, fltErrUnsupported},
        {"single stripe of unknown height", [](Bih& b) { b.L0 = 0xFFFFFFFF; b.YD = 0xFFFFFFFF; }, fltErrNoMemory},
        {"row too wide for the kernel", [](Bih& b) { b.XD = 0xFFFFFFFF; b.L0 = 8; }, fltErrNoMemory},
        // Layer 0 is delivered here: a stripe window of it is all that is held.
        {"accepted: delivered layer of 2^32 bytes", [](Bih& b) { b.D = 1; b.XD = 0x80000; b.YD = 0x80000; }, fltSuccess},
        {"accepted: SEQ single layer", [](Bih& b) { b.ORDER = kOrderSeq; }, fltSuccess},
        {"accepted: MX 127", [](Bih& b) { b.MX = 127; }, fltSuccess},
    };
    for (const Case& c : cases) {
        HostControlsGuard guard;
        Bih b = smallBih();
        c.edit(b);
        const Bytes header = makeHeader(b);
        DecoderState st;
        EXPECT_EQ(setupDecoder(&st, header.data(), nullptr, 16, 8), c.result) << c.what;
        if (c.result == fltSuccess) releaseDecoder(&st);
        EXPECT_EQ(hostTestLiveBlocks(), 0u) << c.what;
    }
    {
        // A layer below the delivered one is held whole: beyond 32 bits it
        // is refused at set-up, before any of its stripes.
        HostControlsGuard guard;
        Bih b = smallBih();
        b.D = 1;
        b.XD = b.YD = 0x100000;
        const Bytes header = makeHeader(b);
        DecoderState st;
        EXPECT_EQ(setupDecoder(&st, header.data(), nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu), fltErrNoMemory);
        EXPECT_EQ(hostTestLiveBlocks(), 0u);
    }
    // Rows handed to a host one merged row at a time keep planes that run
    // outside the stripes whole: an unknown height cannot be held.
    HostControlsGuard guard;
    Bih b = smallBih();
    b.P = 2;
    b.YD = 0xFFFFFFFF;
    const Bytes header = makeHeader(b);
    DecodeRequest request;
    request.fitWidth = 16;
    request.fitHeight = 8;
    DecoderState st;
    EXPECT_EQ(setupDecoder(&st, header.data(), &request, 0, 0), fltErrNoMemory);
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

TEST(DecoderSetup, EveryAllocationFailureIsReportedAndFreesWhatWasObtained) {
    for (uint8_t D : {0, 2}) {
        Bih b = smallBih();
        b.D = D;
        b.P = 3;
        const Bytes header = makeHeader(b);
        for (uint32_t n = 1;; ++n) {
            HostControlsGuard guard;
            hostTestFailAllocation(n);
            DecoderState st;
            const int32_t r = setupDecoder(&st, header.data(), nullptr, 16, 8);
            if (r == fltSuccess) {
                releaseDecoder(&st);
                EXPECT_GT(n, 10u);
                break;
            }
            ASSERT_EQ(r, fltErrNoMemory) << "allocation " << n;
            EXPECT_EQ(hostTestLiveBlocks(), 0u) << "allocation " << n;
        }
    }
}

TEST(DecoderSetup, ChoosesTheLayerByHeightAndKeepsItWithinTheWantedSize) {
    struct Case { uint32_t wantW, wantH; uint8_t target; };
    const Case cases[] = {
        {800, 800, 3}, {800, 200, 1}, {800, 0, 0}, {1000, 5000, 3},
        {50, 800, 0},   // the width rules out every layer above 0
        {200, 800, 1},  // layer 1 is 200 wide
        {199, 800, 0},
    };
    Bih b = smallBih();
    b.D = 3;
    b.XD = 800;
    b.YD = 800;
    b.L0 = 128;
    const Bytes header = makeHeader(b);
    for (const Case& c : cases) {
        DecoderState st;
        ASSERT_EQ(setupDecoder(&st, header.data(), nullptr, c.wantW, c.wantH), fltSuccess);
        EXPECT_EQ(st.targetLayer, c.target) << c.wantW << "x" << c.wantH;
        releaseDecoder(&st);
    }
}

TEST(DecoderSetup, SingleLayerStripeBufferHoldsOneStripeUnlessPlanesRunOutside) {
    // An output buffer takes each plane's stripe as it ends, so it never
    // needs more than a stripe per plane; rows handed to a host wait for the
    // last plane, so planes outside the stripes are kept whole there.
    Bih b = smallBih();
    b.YD = 100;
    b.L0 = 30;
    DecodeRequest request;
    request.fitWidth = 16;
    request.fitHeight = 100;
    for (bool toHost : {false, true})
        for (uint8_t order : {0, 2, 3, 4, 5, 6})
            for (uint8_t P : {1, 3}) {
                b.P = P;
                b.ORDER = order;
                const Bytes header = makeHeader(b);
                DecoderState st;
                ASSERT_EQ(setupDecoder(&st, header.data(), toHost ? &request : nullptr, 16, 100), fltSuccess);
                const bool planesOutside = P > 1 && (order == 0 || order == 2 || order == 5);
                EXPECT_EQ(st.lineBufRows, toHost && planesOutside ? 102u : 32u)
                    << int(order) << " " << int(P) << " " << toHost;
                EXPECT_EQ(st.planesInPlace, !toHost && planesOutside ? 1 : 0);
                EXPECT_EQ(st.targetLayer, kNoTargetLayer);
                releaseDecoder(&st);
            }
    // One stripe needs no rows above it; its planes come one after another
    // in any ORDER, so an output buffer takes them in place.
    b.L0 = 100;
    for (uint8_t order : {0, 3, 6})
        for (uint8_t P : {1, 3}) {
            b.P = P;
            b.ORDER = order;
            const Bytes header = makeHeader(b);
            DecoderState st;
            ASSERT_EQ(setupDecoder(&st, header.data(), nullptr, 16, 100), fltSuccess);
            EXPECT_EQ(st.lineBufRows, 100u);
            EXPECT_EQ(st.planesInPlace, P > 1 ? 1 : 0);
            releaseDecoder(&st);
        }
}

// A valid stream of a 16 x 8 picture in two stripes, with room to add segments.
Bytes validStream(uint8_t options = 0, std::vector<Insert> inserts = {}, uint8_t MX = 8) {
    StreamSpec s;
    s.L0 = 4;
    s.MX = MX;
    s.OPTIONS = options;
    s.inserts = std::move(inserts);
    return writeStream(s, structuredImage(16, 8, 1, 3));
}

Bytes atMove(uint32_t yat, uint8_t tx) {
    return {0xFF, 0x06, uint8_t(yat >> 24), uint8_t(yat >> 16), uint8_t(yat >> 8), uint8_t(yat), tx, 0};
}

TEST(DecoderIntake, FaultyStreamsGiveBadStream) {
    Bytes many;
    for (int i = 0; i < 65; ++i) {
        const Bytes m = atMove(0, 3);
        many.insert(many.end(), m.begin(), m.end());
    }
    struct Case { const char* what; Bytes stream; };
    const Case cases[] = {
        {"marker code 0x01", validStream(0, {{1, {0xFF, 0x01}}})},
        {"marker code 0x08", validStream(0, {{0, {0xFF, 0x08}}})},
        {"ATMOVE beyond MX", validStream(0, {{0, atMove(1, 9)}})},
        {"65 ATMOVEs in one stripe", validStream(0, {{0, many}})},
        {"NEWLEN growing the image", validStream(kOptVLength, {{1, newLenSegment(9)}})},
        {"NEWLEN without VLENGTH", validStream(0, {{1, newLenSegment(8)}})},
        {"NEWLEN of 0", validStream(kOptVLength, {{1, newLenSegment(0)}})},
    };
    for (const Case& c : cases) EXPECT_EQ(loadBuffer(c.stream), fltErrBadStream) << c.what;

    // Data after the last row of a stripe, before its end marker (trailing
    // zero bytes alone are allowed: DecoderStreamMends).
    Bih b = smallBih();
    b.XD = 1;
    b.YD = 1;
    b.L0 = 1;
    Bytes stream = makeHeader(b);
    stream.insert(stream.end(), 12, 0x41);
    appendMarker(stream, 0x02);
    EXPECT_EQ(loadBuffer(stream), fltErrBadStream);
    // ... also when that data is a 0xFF byte split from its stuffing byte.
    Bytes split = makeHeader(b);
    split.insert(split.end(), {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00});
    appendMarker(split, 0x02);
    for (size_t block = 1; block <= 6; ++block)
        EXPECT_EQ(decodeInBlocks(split, block, 1, 1, 1).status, fltErrBadStream) << block;
}

TEST(DecoderIntake, AcceptsTheLimitsOfEachSegment) {
    Bytes sixtyFour;
    for (int i = 0; i < 64; ++i) {
        const Bytes m = atMove(0, 8);
        sixtyFour.insert(sixtyFour.end(), m.begin(), m.end());
    }
    Bytes out(16);
    const Bytes expected = deliveredRows(structuredImage(16, 8, 1, 3));
    const Bytes ok[] = {
        validStream(0, {{0, atMove(1, 8)}}),            // TX = MX
        validStream(0, {{1, sixtyFour}}),               // 64 ATMOVEs
        validStream(kOptVLength, {{2, newLenSegment(8)}}),  // NEWLEN equal to YD
    };
    for (const Bytes& s : ok) {
        const Decoded r = decodeInBlocks(s, 3, 16, 8, 16);
        EXPECT_EQ(r.status, fltSuccess);
    }
    EXPECT_EQ(decodeInBlocks(ok[2], 5, 16, 8, 16).rows, expected);
}

TEST(DecoderIntake, StatusesForShortAbortedAndCompleteStreams) {
    Bytes out(16);
    const Bytes full = validStream();
    EXPECT_EQ(loadBuffer(full, &out, 16, 8), fltSuccess);
    EXPECT_EQ(loadBuffer(Bytes(full.begin(), full.end() - 3), &out, 16, 8), fltStatusMoreData);
    EXPECT_EQ(loadBuffer(validStream(0, {{1, abortSegment()}}), &out, 16, 8), fltStatusAborted);
    // ABORT in the middle of a stripe's coded data.
    Bytes mid(full.begin(), full.begin() + kBihSize + 2);
    const Bytes ab = abortSegment();
    mid.insert(mid.end(), ab.begin(), ab.end());
    EXPECT_EQ(loadBuffer(mid, &out, 16, 8), fltStatusAborted);
    // Fewer than 20 bytes, exactly 20 (no data), and missing buffers.
    EXPECT_EQ(fltLoadBuffer(full.data(), 19, out.data(), 0, 16, 8, 0, 0, 0), fltErrInvalidParameter);
    EXPECT_EQ(fltLoadBuffer(full.data(), 20, out.data(), 0, 16, 8, 0, 0, 0), fltErrInvalidParameter);
    EXPECT_EQ(fltLoadBuffer(nullptr, 40, out.data(), 0, 16, 8, 0, 0, 0), fltErrInvalidParameter);
    EXPECT_EQ(fltLoadBuffer(full.data(), uint32_t(full.size()), nullptr, 0, 16, 8, 0, 0, 0), fltErrInvalidParameter);
    // The set-up's own refusals come back from the memory entry point.
    Bih b = smallBih();
    b.MY = 1;
    const Bytes refused = makeHeader(b);
    EXPECT_EQ(fltLoadBuffer(refused.data(), 20, out.data(), 0, 16, 8, 0, 0, 0), fltErrUnsupported);
}

TEST(DecoderIntake, NewLenShortensTheImage) {
    StreamSpec s;
    s.L0 = 4;
    s.OPTIONS = kOptVLength | kOptTpbOn;
    s.headerYD = 0xFFFFFFFF;
    const PixelImage img = structuredImage(16, 10, 1, 9);
    // Announced inside the last stripe's entity list, before its data.
    s.inserts = {{2, newLenSegment(10)}};
    const Bytes stream = writeStream(s, img);
    const Bytes expected = deliveredRows(img);
    for (size_t block : {1, 2, 7, 1000}) {
        const Decoded r = decodeInBlocks(stream, block, 16, 10, expected.size());
        EXPECT_EQ(r.status, fltSuccess);
        EXPECT_EQ(r.rows, expected);
    }
}

TEST(DecoderIntake, MoreThan65535RowsKeepTheirRowNumbers) {
    StreamSpec s;
    s.L0 = 5000;
    s.OPTIONS = kOptTpbOn;
    PixelImage img(8, 70001, 1);
    for (uint32_t y = 0; y < img.height; y += 997) img.set(y % 8, y, 1);
    img.set(7, 70000, 1);
    const Bytes stream = writeStream(s, img);
    const Bytes expected = deliveredRows(img);
    // The entry points' header test takes heights of at most 65535; the
    // decoder itself numbers the rows beyond it.
    const Decoded d = decodeInBlocks(stream, stream.size(), 8, 70001, expected.size());
    EXPECT_EQ(d.status, fltSuccess);
    EXPECT_EQ(d.rows, expected);
    Bytes out(expected.size());
    EXPECT_EQ(fltLoadBuffer(stream.data(), uint32_t(stream.size()), out.data(), 0, 8, 70001, 0, 0, 0),
              fltErrBadFormat);
}

}  // namespace
}  // namespace jbig::test
