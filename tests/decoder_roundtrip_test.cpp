// Round trips through the decoder: streams from the reference encoder with
// every coding option, fed in blocks of every size, must give the rows the
// encoder started from.
#include <gtest/gtest.h>

#include <cstring>

#include "decoder/decoder_state.h"
#include "decoder/stream_intake.h"
#include "decoder/stripe_routines.h"
#include "decoder_reference_encoder.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"

namespace jbig::test {
namespace {

struct Decoded {
    int32_t status = 0;
    Bytes rows;
};

// Sets up a decoder like fltLoadBuffer and feeds the stream in blocks of
// `block` bytes; the output buffer is sized for the delivered layer.
Decoded decodeInBlocks(const Bytes& stream, size_t block, uint32_t wantW, uint32_t wantH, size_t outSize) {
    Decoded r;
    r.rows.assign(outSize, 0xEE);
    DecoderState st;
    r.status = setupDecoder(&st, stream.data(), nullptr, wantW, wantH);
    if (r.status < 1) return r;
    const StripeRoutine routine = st.D == 0 ? decodeStripeFast : decodeStripeLayered;
    r.status = kStatusMoreData;
    for (size_t at = kBihSize; at < stream.size() && r.status == kStatusMoreData; at += block) {
        const size_t n = std::min(block, stream.size() - at);
        uint16_t consumed = 0;
        while (r.status == kStatusMoreData && consumed < n)
            r.status = feedDecoder(&st, stream.data() + at, uint32_t(n), &consumed, nullptr, r.rows.data(), routine);
    }
    releaseDecoder(&st);
    return r;
}

// Every block size from 1 to the whole stream for small streams, a
// selection for bigger ones.
std::vector<size_t> blockSizes(size_t streamSize) {
    std::vector<size_t> sizes;
    if (streamSize <= 400) {
        for (size_t b = 1; b <= streamSize; ++b) sizes.push_back(b);
    } else {
        for (size_t b : {1, 2, 3, 5, 7, 16, 255, 1024, 4093}) sizes.push_back(b);
        sizes.push_back(streamSize);
    }
    return sizes;
}

void expectRoundTrip(const EncodeSpec& spec, uint32_t deliveredLayer, bool everyBlock = true) {
    ReferenceEncoder enc(spec);
    const Bytes stream = enc.encode();
    const Bytes expected = packedLayer(enc, spec.P, deliveredLayer);
    const PlaneImage& l = enc.layer(0, deliveredLayer);
    ASSERT_NE(std::count(expected.begin(), expected.end(), 0), ptrdiff_t(expected.size())) << "blank picture";
    std::vector<size_t> sizes = everyBlock ? blockSizes(stream.size()) : std::vector<size_t>{7, stream.size()};
    for (size_t b : sizes) {
        const Decoded d = decodeInBlocks(stream, b, l.w, l.h, expected.size());
        ASSERT_EQ(d.status, fltSuccess) << "block size " << b;
        ASSERT_EQ(d.rows, expected) << "block size " << b;
    }
    // And through the public memory entry point.
    Bytes out(expected.size(), 0xEE);
    EXPECT_EQ(fltLoadBuffer(stream.data(), uint32_t(stream.size()), out.data(), 0, l.w, int32_t(l.h), 0, 0, 0),
              fltSuccess);
    EXPECT_EQ(out, expected);
}

EncodeSpec singlePlane(uint32_t w, uint32_t h, uint32_t L0, uint8_t options, uint32_t seed) {
    EncodeSpec s;
    s.XD = w;
    s.YD = h;
    s.L0 = L0;
    s.OPTIONS = options;
    s.planes = {testPicture(w, h, seed)};
    return s;
}

TEST(DecoderRoundTrip, LowestLayerBothTemplatesWithAndWithoutTypicalPrediction) {
    struct Case { uint32_t w, h, L0; uint8_t options; };
    const Case cases[] = {
        {13, 7, 3, 0}, {13, 7, 3, kOptTpbOn}, {13, 7, 3, kOptLrlTwo}, {13, 7, 3, kOptLrlTwo | kOptTpbOn},
        {1, 5, 2, kOptTpbOn}, {8, 8, 8, 0}, {10, 9, 1, kOptTpbOn}, {40, 17, 17, kOptLrlTwo},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " L0 " << c.L0 << " options " << int(c.options));
        expectRoundTrip(singlePlane(c.w, c.h, c.L0, c.options, seed++), 0);
    }
}

TEST(DecoderRoundTrip, ACorruptedDataByteChangesTheRows) {
    ReferenceEncoder enc(singlePlane(64, 32, 32, 0, 5));
    Bytes stream = enc.encode();
    const Bytes expected = packedLayer(enc, 1, 0);
    stream[kBihSize + 10] ^= 0x10;
    const Decoded d = decodeInBlocks(stream, stream.size(), 64, 32, expected.size());
    EXPECT_NE(d.rows, expected);
}

TEST(DecoderRoundTrip, LargerImagesInSelectedBlockSizes) {
    expectRoundTrip(singlePlane(333, 150, 64, kOptTpbOn, 7), 0);
    expectRoundTrip(singlePlane(200, 100, 0xFFFFFFFFu, kOptLrlTwo | kOptTpbOn, 8), 0);
}

TEST(DecoderRoundTrip, AtMovesAtAnyRowIncludingOffsetsBeyondTheRegister) {
    for (uint8_t options : {uint8_t(0), kOptLrlTwo, uint8_t(kOptTpbOn)}) {
        EncodeSpec s = singlePlane(150, 40, 16, options, 11);
        s.MX = 127;
        s.atMoves[{0, 0, 0}] = {{0, 5}, {3, 31}, {7, 33}};
        s.atMoves[{0, 0, 1}] = {{2, 127}, {9, 64}};
        s.atMoves[{0, 0, 2}] = {{0, 0}, {4, 3}, {5, 4}, {6, 32}};
        SCOPED_TRACE(int(options));
        expectRoundTrip(s, 0);
    }
}

TEST(DecoderRoundTrip, AtMoveStaysInForceInLaterStripesUntilAReset) {
    EncodeSpec s = singlePlane(64, 40, 8, kOptTpbOn, 12);
    s.MX = 40;
    s.atMoves[{0, 0, 0}] = {{2, 40}};
    s.sdrst = [](uint32_t, uint32_t, uint32_t stripe) { return stripe == 2; };
    expectRoundTrip(s, 0);
}

TEST(DecoderRoundTrip, SdrstStripeEndsResetContextsAndRowsAbove) {
    for (uint8_t options : {uint8_t(kOptTpbOn), kOptLrlTwo}) {
        EncodeSpec s = singlePlane(37, 30, 4, options, 21);
        s.sdrst = [](uint32_t, uint32_t, uint32_t stripe) { return stripe % 2 == 1 || stripe == 4; };
        expectRoundTrip(s, 0);
    }
}

TEST(DecoderRoundTrip, CommentsBetweenSegmentsAndAcrossBlocks) {
    EncodeSpec s = singlePlane(30, 20, 5, kOptTpbOn, 31);
    Bytes comment = {0xFF, 0x07, 0, 0, 0, 9, 'h', 'e', 'l', 'l', 0xFF, 0x02, 0xFF, 0x00, 'o'};
    s.before[{0, 0, 0}] = comment;
    s.before[{0, 0, 2}] = comment;
    Bytes empty = {0xFF, 0x07, 0, 0, 0, 0};
    s.before[{0, 0, 3}] = empty;
    expectRoundTrip(s, 0);
}

TEST(DecoderRoundTrip, PrivateDpTableOfASingleLayerStreamIsSkipped) {
    EncodeSpec s = singlePlane(20, 10, 4, kOptTpbOn | kOptDpOn | kOptDpPriv, 41);
    s.before[{0, 0, 0}] = Bytes(kPrivateDpTableSize, 0xFF);  // never read as data
    expectRoundTrip(s, 0, false);
}

struct PlaneCase { uint8_t P; uint8_t order; };

TEST(DecoderRoundTrip, SeveralPlanesUnderEveryOrderOfASingleLayerStream) {
    for (uint8_t P : {2, 3, 5, 8, 12, 16, 24, 32})
        for (uint8_t order : {0, 2, 3, 4, 5, 6}) {
            EncodeSpec s;
            s.XD = 19;
            s.YD = 11;
            s.L0 = 4;
            s.P = P;
            s.ORDER = order;
            s.OPTIONS = kOptTpbOn;
            for (uint32_t p = 0; p < P; ++p) s.planes.push_back(testPicture(19, 11, 100 + p));
            SCOPED_TRACE(testing::Message() << "P " << int(P) << " ORDER " << int(order));
            expectRoundTrip(s, 0, P <= 3);
        }
}

EncodeSpec layered(uint32_t w, uint32_t h, uint32_t L0, uint8_t D, uint8_t P, uint8_t order, uint8_t options,
                   uint32_t seed) {
    EncodeSpec s;
    s.XD = w;
    s.YD = h;
    s.L0 = L0;
    s.D = D;
    s.P = P;
    s.ORDER = order;
    s.OPTIONS = options;
    for (uint32_t p = 0; p < P; ++p) s.planes.push_back(testPicture(w, h, seed + p));
    return s;
}

TEST(DecoderRoundTrip, ProgressiveStreamsAtEveryLayerWithEveryPrediction) {
    const uint8_t optionSets[] = {0, kOptTpdOn, kOptDpOn, kOptTpdOn | kOptDpOn | kOptTpbOn,
                                  kOptLrlTwo | kOptTpdOn | kOptDpOn};
    for (uint8_t options : optionSets)
        for (uint8_t order : {0, 2, 3}) {
            EncodeSpec s = layered(45, 29, 2, 2, 1, order, options, 50);
            ReferenceEncoder probe(s);
            for (uint32_t d = 0; d <= 2; ++d) {
                SCOPED_TRACE(testing::Message() << "options " << int(options) << " ORDER " << int(order) << " layer " << d);
                expectRoundTrip(s, d, d == 2 && order == 3);
            }
        }
}

TEST(DecoderRoundTrip, ProgressiveSeveralPlanesEveryOrderAndLayer) {
    for (uint8_t order : {0, 2, 3})
        for (uint8_t P : {2, 3}) {
            EncodeSpec s = layered(33, 26, 3, 2, P, order, kOptTpdOn | kOptDpOn | kOptTpbOn, 70);
            for (uint32_t d = 0; d <= 2; ++d) {
                SCOPED_TRACE(testing::Message() << "P " << int(P) << " ORDER " << int(order) << " layer " << d);
                expectRoundTrip(s, d, false);
            }
        }
}

TEST(DecoderRoundTrip, ProgressiveWithAtMovesAndResets) {
    EncodeSpec s = layered(80, 48, 3, 2, 1, 3, kOptTpdOn, 90);
    s.MX = 100;
    s.atMoves[{0, 1, 0}] = {{1, 7}, {4, 40}};
    s.atMoves[{0, 2, 1}] = {{0, 100}, {3, 2}, {6, 30}};
    s.atMoves[{0, 0, 2}] = {{1, 50}};
    s.sdrst = [](uint32_t, uint32_t layer, uint32_t stripe) { return stripe == 1 && layer != 1; };
    expectRoundTrip(s, 2);
}

TEST(DecoderRoundTrip, OddSizesAndSingleStripeLayers) {
    expectRoundTrip(layered(7, 5, 0xFFFFFFFFu, 1, 1, 2, kOptTpdOn | kOptDpOn, 3), 1);
    expectRoundTrip(layered(1, 1, 1, 3, 1, 0, kOptTpdOn | kOptDpOn, 4), 3);
    expectRoundTrip(layered(257, 9, 1, 3, 2, 3, kOptDpOn, 5), 3, false);
}

}  // namespace
}  // namespace jbig::test
