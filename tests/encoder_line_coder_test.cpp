// The fast lowest-layer line coder against the per-pixel reference coder:
// the same stripes coded with both must give the same bytes and leave the
// same context states, on random and structured lines, both templates, every
// kind of adaptive pixel place (default, inside the template, in the
// register, far), AT moves between lines, typical prediction, stripes whose
// first lines see white above them, and black areas.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arith/arith_encoder.h"
#include "arith/probability_table.h"
#include "encoder/byte_sink.h"
#include "encoder/lowest_line.h"
#include "encoder/stripe_loops.h"
#include "jbig_host_kernel.h"

namespace jbig {
namespace {

using Bytes = std::vector<uint8_t>;

struct Image {
    uint32_t w = 0, h = 0, bpl = 0;
    Bytes rows;
    uint8_t* row(uint32_t y) { return rows.data() + size_t(y) * bpl; }
    const uint8_t* row(uint32_t y) const { return rows.data() + size_t(y) * bpl; }
    void set(uint32_t x, uint32_t y) { row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7)); }
};

Image blank(uint32_t w, uint32_t h) {
    Image im;
    im.w = w;
    im.h = h;
    im.bpl = (w + 7) / 8;
    im.rows.assign(size_t(im.bpl) * h, 0);
    return im;
}

// Black pixels with probability `density`; `paddingNoise` also sets the
// bits right of the last pixel, which the coders must treat alike.
Image randomImage(uint32_t w, uint32_t h, double density, uint32_t seed, bool paddingNoise = false) {
    Image im = blank(w, h);
    std::mt19937 rng(seed);
    std::bernoulli_distribution black(density);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x)
            if (black(rng)) im.set(x, y);
        if (paddingNoise && (w & 7) != 0) im.row(y)[im.bpl - 1] |= uint8_t(0xFF >> (w & 7));
    }
    return im;
}

// Mostly white lines with black pixels at the line ends, around byte
// boundaries, in short bars and in solid blocks; repeated lines for typical
// prediction; long white stretches between them.
Image structuredImage(uint32_t w, uint32_t h, uint32_t seed) {
    Image im = blank(w, h);
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < h; ++y) {
        switch (y % 11) {
        case 0: break;                                  // all white
        case 1: im.set(0, y); break;                    // black at the line start
        case 2: im.set(w - 1, y); break;                // black at the line end
        case 3:                                         // pixels either side of byte starts
            for (uint32_t x = 7; x < w; x += 8 * (1 + rng() % 9)) {
                im.set(x, y);
                if (x + 1 < w) im.set(x + 1, y);
            }
            break;
        case 4: std::memcpy(im.row(y), im.row(y - 1), im.bpl); break;  // repeat (typical)
        case 5:                                                        // a solid block
            for (uint32_t x = w / 3; x < w / 3 + w / 4 + 1 && x < w; ++x) im.set(x, y);
            break;
        case 6: std::memcpy(im.row(y), im.row(y - 1), im.bpl); break;
        case 7: im.set(rng() % w, y); break;  // one stray pixel
        default:                              // short bars far apart
            for (uint32_t x = rng() % 40; x < w; x += 24 + rng() % 200)
                for (uint32_t i = 0; i < 3 && x + i < w; ++i) im.set(x + i, y);
        }
    }
    return im;
}

struct StripeSetup {
    bool twoLine = false;
    bool tpbon = false;
    bool reset = false;    // lines above a stripe count as white
    uint32_t stripeLines = 0;
    std::vector<std::pair<uint32_t, uint32_t>> atMoves;  // (from line, tx)
    bool randomStates = false;
};

struct Coded {
    Bytes bytes;
    std::array<uint8_t, kContextCount> states{};
};

// Codes the image stripe by stripe as the lowest-layer stripe encoder does:
// an optional typical-prediction decision per line, the line coder for the
// lines that are not typical, the coder's flush at each stripe end.
Coded codeImage(const Image& im, const StripeSetup& su, LowestLineCoder (*coderFor)(bool, uint32_t)) {
    ContextStates cs{};
    if (su.randomStates) {
        std::mt19937 rng(7);
        for (auto& s : cs.state) s = uint8_t((rng() % kStateCount) | (rng() & 0x80));
    }
    ArithEncoder enc{};
    enc.states = &cs;
    Bytes out(size_t(im.bpl) * im.h * 2 + 4096);
    uint32_t room = uint32_t(out.size());
    ByteSink sink{};
    EXPECT_EQ(sinkOpenMemory(&sink, out.data(), &room), fltSuccess);
    const uint32_t L = su.stripeLines != 0 ? su.stripeLines : im.h;
    const uint32_t tpContext = su.twoLine ? 0x195 : 0x0E5;
    uint32_t tx = 0;
    for (uint32_t y0 = 0; y0 < im.h; y0 += L) {
        arithStart(&enc, false);
        bool prevTypical = false;
        for (uint32_t y = y0; y < im.h && y < y0 + L; ++y) {
            for (const auto& [from, to] : su.atMoves)
                if (from == y) tx = to;
            const bool white1 = y < 1 || (su.reset && y - y0 < 1);
            const bool white2 = y < 2 || (su.reset && y - y0 < 2);
            const uint8_t* up1 = white1 ? nullptr : im.row(y - 1);
            const uint8_t* up2 = white2 ? nullptr : im.row(y - 2);
            if (su.tpbon) {
                const Bytes zero(im.bpl, 0);
                const bool typical = std::memcmp(im.row(y), up1 != nullptr ? up1 : zero.data(), im.bpl) == 0;
                arithEncode(&enc, tpContext, typical == prevTypical ? 1 : 0, &sink);
                prevTypical = typical;
                if (typical) continue;
            }
            coderFor(su.twoLine, tx)(&enc, &sink, im.row(y), up1, up2, im.w, im.bpl, tx);
        }
        arithFlush(&enc, &sink);
    }
    EXPECT_EQ(sinkFinishMemory(&sink), fltSuccess);
    out.resize(room);
    Coded c;
    c.bytes = std::move(out);
    std::memcpy(c.states.data(), cs.state, kContextCount);
    return c;
}

// Every compiled copy of the line coders this processor runs (baseline,
// x86-64-v3) against the reference.
void expectSameCoding(const Image& im, const StripeSetup& su, const std::string& what) {
    const Coded plain = codeImage(im, su, plainLowestLineCoderFor);
    ASSERT_FALSE(plain.bytes.empty()) << what;
    for (const StripeLoops copy : {StripeLoops::baseline, StripeLoops::x86_64_v3}) {
        if (!stripeLoopsRunHere(copy)) continue;
        const Coded fast = codeImage(im, su, encoderLoops(copy).lineCoderFor);
        EXPECT_EQ(fast.bytes, plain.bytes) << what << ", " << stripeLoopsName(copy);
        EXPECT_EQ(fast.states, plain.states) << what << ", " << stripeLoopsName(copy);
    }
}

// Adaptive pixel places: default, inside the template (so duplicating a
// template pixel), in the current-line register up to its reach, and far.
const uint32_t kAtPlaces[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 24, 31, 40, 127};
const uint32_t kWidths[] = {1, 5, 8, 9, 15, 16, 17, 63, 64, 65, 71, 72, 73, 79, 80, 81, 151, 1000};

TEST(EncoderLineCoder, RandomLinesEveryTemplateAndAtPlace) {
    uint32_t seed = 1;
    for (const bool twoLine : {false, true})
        for (const uint32_t tx : kAtPlaces)
            for (const double density : {0.5, 0.05, 0.004}) {
                const bool noise = seed % 2 == 0;
                const Image im = randomImage(200, 24, density, seed++, noise);
                StripeSetup su;
                su.twoLine = twoLine;
                su.atMoves = {{0, tx}};
                expectSameCoding(im, su,
                                 "twoLine " + std::to_string(twoLine) + " tx " + std::to_string(tx) +
                                     " density " + std::to_string(density));
            }
}

TEST(EncoderLineCoder, StructuredLinesEveryWidth) {
    uint32_t seed = 100;
    for (const uint32_t w : kWidths)
        for (const bool twoLine : {false, true})
            for (const bool tpbon : {false, true})
                for (const bool randomStates : {false, true}) {
                    const Image im = structuredImage(w, 90, seed++);
                    StripeSetup su;
                    su.twoLine = twoLine;
                    su.tpbon = tpbon;
                    su.randomStates = randomStates;
                    expectSameCoding(im, su,
                                     "w " + std::to_string(w) + " twoLine " + std::to_string(twoLine) +
                                         " tpbon " + std::to_string(tpbon) + " random states " +
                                         std::to_string(randomStates));
                }
}

// Long white runs let context 0 adapt to its smallest LPS sizes, so that the
// multi-byte steps are taken, then end just before and after byte starts.
TEST(EncoderLineCoder, LongWhiteRunsEndingAtEveryBitOfAByte) {
    for (const bool twoLine : {false, true})
        for (const uint32_t tx : {0u, 3u, 8u, 20u}) {
            Image im = blank(1203, 160);
            for (uint32_t y = 20; y < im.h; y += 3) im.set(64 * (1 + y % 17) + (y % 8) - (y % 3), y);
            for (uint32_t y = 40; y < im.h; y += 5) im.set(im.w - 1 - (y % 13), y);
            StripeSetup su;
            su.twoLine = twoLine;
            su.atMoves = {{0, tx}};
            expectSameCoding(im, su, "twoLine " + std::to_string(twoLine) + " tx " + std::to_string(tx));
        }
}

// Black areas: solid blocks, their edges at every bit of a byte, and
// inverted pages, so that the black-byte steps under the all-ones context
// are taken and broken off.
TEST(EncoderLineCoder, BlackAreasAndInvertedPages) {
    Image blocks = blank(517, 150);
    for (uint32_t y = 0; y < blocks.h; ++y)
        for (uint32_t x = 0; x < blocks.w; ++x) {
            const bool inBlock = (y / 30) % 2 == 0 ? x >= 3 + y % 9 && x < 300 - y % 7 : x % 97 < 60 + y % 8;
            const bool hole = (x * 7 + y * 13) % 211 == 0;
            if (inBlock != hole) blocks.set(x, y);
        }
    Image inverted = structuredImage(333, 120, 9);
    for (uint8_t& byte : inverted.rows) byte = uint8_t(~byte);
    for (const Image* im : {&blocks, &inverted})
        for (const bool twoLine : {false, true})
            for (const uint32_t tx : {0u, 1u, 5u, 8u, 12u, 23u, 30u}) {
                StripeSetup su;
                su.twoLine = twoLine;
                su.tpbon = tx % 2 == 1;
                su.atMoves = {{0, tx}};
                expectSameCoding(*im, su,
                                 "w " + std::to_string(im->w) + " twoLine " + std::to_string(twoLine) + " tx " +
                                     std::to_string(tx));
            }
}

TEST(EncoderLineCoder, AtMovesStripesAndResets) {
    const Image structured = structuredImage(333, 120, 5);
    const Image sparse = randomImage(96, 120, 0.01, 6);
    for (const Image* im : {&structured, &sparse})
        for (const bool twoLine : {false, true})
            for (const bool reset : {false, true})
                for (const uint32_t L : {1u, 2u, 3u, 17u}) {
                    StripeSetup su;
                    su.twoLine = twoLine;
                    su.reset = reset;
                    su.tpbon = true;
                    su.stripeLines = L;
                    su.atMoves = {{5, 6}, {30, 0}, {31, 24}, {60, 3}, {61, 16}, {90, 23}};
                    expectSameCoding(*im, su,
                                     "w " + std::to_string(im->w) + " twoLine " + std::to_string(twoLine) +
                                         " reset " + std::to_string(reset) + " L " + std::to_string(L));
                }
}

}  // namespace
}  // namespace jbig
