// A slow reference encoder for the decoder tests: reads every template pixel
// straight from whole images (no shift registers), so that the decoder's
// register arithmetic is checked against the template tables themselves.
// Writes streams with any ORDER, either template, TPBON, TPDON, DPON, ATMOVE
// at any row and TX up to 127, SDRST stripe ends, several planes and layers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "arith/arith_encoder.h"
#include "encoder/byte_sink.h"
#include "format/bih.h"
#include "format/dp_table.h"
#include "format/reduction_table.h"

namespace jbig::test {

using Bytes = std::vector<uint8_t>;

// One bit plane of one layer: one byte per pixel, 0 or 1.
struct PlaneImage {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    // Row comes first and both coordinates are signed, so template code can step past an edge
    // unchecked: at(-1, 0) reads 0.
    uint8_t at(int64_t y, int64_t x) const {
        if (y < 0 || x < 0 || y >= int64_t(h) || x >= int64_t(w)) return 0;
        return px[size_t(y) * w + size_t(x)];
    }
};

// Sizes halve rounding up: 13 x 7 becomes 7 x 4. The table index takes three low pixels already
// made (above left, above, left) in bits 11 to 9 and the 3 x 3 high pixels around row 2i, column
// 2X in bits 8 to 0. Results feed later lookups, so the scan must run top down and left to right.
inline PlaneImage reducePlaneImage(const PlaneImage& hi) {
    PlaneImage lo;
    lo.w = (hi.w + 1) / 2;
    lo.h = (hi.h + 1) / 2;
    lo.px.assign(size_t(lo.w) * lo.h, 0);
    for (uint32_t i = 0; i < lo.h; ++i) {
        const int64_t r0 = 2 * int64_t(i) - 1, r1 = 2 * int64_t(i);
        // An odd height leaves the last low row without a second high row, so row 2i is read
        // twice: with hi.h 7 and i 3, r2 is 6, not 7. Columns past the right edge are not repeated
        // but read as 0.
        const int64_t r2 = 2 * int64_t(i) + 1 < int64_t(hi.h) ? 2 * int64_t(i) + 1 : 2 * int64_t(i);
        for (uint32_t X = 0; X < lo.w; ++X) {
            const int64_t c = 2 * int64_t(X);
            uint32_t idx = (lo.at(int64_t(i) - 1, int64_t(X) - 1) << 11) | (lo.at(int64_t(i) - 1, X) << 10) |
                           (lo.at(i, int64_t(X) - 1) << 9);
            const int64_t rows[3] = {r0, r1, r2};
            uint32_t bit = 8;
            for (int64_t r : rows)
                for (int64_t dc = -1; dc <= 1; ++dc) idx |= uint32_t(hi.at(r, c + dc)) << bit--;
            lo.px[size_t(i) * lo.w + X] = resolutionReductionTable[idx];
        }
    }
    return lo;
}

// yat counts rows from the start of the stripe, in the rows of the layer concerned. tx is the
// distance to the left on the current row; 0 puts the AT pixel back at its default place.
struct AtMove {
    uint32_t yat;
    uint8_t tx;
};

// XD and YD only reach the header; coding takes its sizes from planes, which must hold P images of
// equal size. L0 must not be 0, as stripeCount divides by it.
struct EncodeSpec {
    uint32_t XD = 0, YD = 0, L0 = 0;
    uint8_t D = 0, P = 1, MX = 0, ORDER = 0, OPTIONS = 0;
    // Layer D images, one per plane; lower layers are reduced from them.
    std::vector<PlaneImage> planes;
    // ATMOVE segments per (plane, layer, stripe).
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::vector<AtMove>> atMoves;
    // Which stripes end with SDRST instead of SDNORM.
    std::function<bool(uint32_t plane, uint32_t layer, uint32_t stripe)> sdrst;
    // Bytes put in front of the stripe data entity (plane, layer, stripe).
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, Bytes> before;
    uint32_t headerYD = 0;  // when not 0, the header carries this YD instead
};

class ReferenceEncoder {
public:
    explicit ReferenceEncoder(const EncodeSpec& spec) : s_(spec) {
        layers_.resize(s_.P);
        for (uint32_t p = 0; p < s_.P; ++p) {
            layers_[p].resize(s_.D + 1);
            layers_[p][s_.D] = s_.planes[p];
            // Runs downwards because layer d - 1 is reduced from layer d, which has to exist
            // first.
            for (int d = int(s_.D); d > 0; --d) layers_[p][d - 1] = reducePlaneImage(layers_[p][d]);
        }
    }
    const PlaneImage& layer(uint32_t plane, uint32_t d) const { return layers_[plane][d]; }

    uint32_t stripeCount() const {
        // Counted on the lowest layer but valid for all layers, since a stripe has L0 << d rows in
        // layer d and heights at most double per layer. 7 rows with L0 3 give (7 + 2) / 3 = 3. The
        // sum is 64 bits wide so that L0 0xFFFFFFFF cannot wrap it.
        const uint32_t h0 = layers_[0][0].h;
        return uint32_t((uint64_t(h0) + s_.L0 - 1) / s_.L0);
    }

    // Header followed by every stripe data entity in ORDER's nesting.
    Bytes encode() {
        // Coding order differs from stream order: the coder state runs on from stripe to stripe
        // within a plane and layer, so each such chain is coded in one go into the map, and the
        // ORDER loops below only pick up finished pieces.
        const uint32_t stripes = stripeCount();
        std::map<std::tuple<uint32_t, uint32_t, uint32_t>, Bytes> entity;
        for (uint32_t p = 0; p < s_.P; ++p)
            for (uint32_t d = 0; d <= s_.D; ++d) encodePlaneLayer(p, d, stripes, entity);
        Bytes out(kBihSize);
        Bih bih{0, s_.D, s_.P, s_.XD, s_.headerYD ? s_.headerYD : s_.YD, s_.L0, s_.MX, 0, s_.ORDER, s_.OPTIONS};
        serializeBih(bih, out.data());
        const uint32_t limit[3] = {stripes, uint32_t(s_.D) + 1, s_.P};  // stripe, layer, plane
        // Each row gives the loop depth of stripe, layer and plane, 0 being outermost. ORDER 0 has
        // planes outside, layers next and stripes inside. Rows 1 and 7 are no permutations, so
        // ORDER has to be 0 or 2 to 6.
        static constexpr uint8_t kPos[8][3] = {{2, 1, 0}, {0, 0, 0}, {2, 0, 1}, {1, 0, 2},
                                               {0, 2, 1}, {1, 2, 0}, {0, 1, 2}, {0, 0, 0}};
        const uint8_t* pos = kPos[s_.ORDER & 7];
        uint32_t role[3];
        // Inverts the row so that each loop finds its limit: ORDER 5, {1, 2, 0}, gives role {2, 0,
        // 1}, that is planes, stripes, layers.
        for (uint32_t r = 0; r < 3; ++r) role[pos[r]] = r;
        uint32_t c[3];
        for (c[0] = 0; c[0] < limit[role[0]]; ++c[0])
            for (c[1] = 0; c[1] < limit[role[1]]; ++c[1])
                for (c[2] = 0; c[2] < limit[role[2]]; ++c[2]) {
                    const auto key = std::make_tuple(c[pos[2]], c[pos[1]], c[pos[0]]);  // plane, layer, stripe
                    // These bytes also precede the ATMOVE segments of the stripe, which
                    // encodePlaneLayer stores at the front of the entity.
                    auto b = s_.before.find(key);
                    if (b != s_.before.end()) out.insert(out.end(), b->second.begin(), b->second.end());
                    const Bytes& e = entity[key];
                    out.insert(out.end(), e.begin(), e.end());
                }
        return out;
    }

    // Counts typical prediction decisions as well as coded pixels, but not pixels that a
    // prediction settles. encode() does not clear it, so a second call adds on top.
    uint64_t codedDecisions = 0;

private:
    // The marker ending one stripe acts on the next, hence stripe - 1. Stripe 0 gives false
    // although it starts fresh too; the caller covers it with first.
    bool reset(uint32_t p, uint32_t d, uint32_t stripe) const {
        return stripe > 0 && s_.sdrst && s_.sdrst(p, d, stripe - 1);
    }

    void encodePlaneLayer(uint32_t p, uint32_t d, uint32_t stripes,
                          std::map<std::tuple<uint32_t, uint32_t, uint32_t>, Bytes>& entity) {
        ContextStates states;
        ArithEncoder enc{};
        enc.states = &states;
        uint32_t tx = 0;
        bool ltpPrev = false;
        uint8_t lntp = 1;
        const PlaneImage& img = layers_[p][d];
        const uint64_t stripeRows = uint64_t(s_.L0) << d;
        for (uint32_t st = 0; st < stripes; ++st) {
            // Both flags restart the coding state, but only rst also hides the rows above the
            // stripe; stripe 0 has none to hide. lntp 1 means not typical, and it keeps that value
            // while TPDON is off.
            const bool rst = reset(p, d, st);
            const bool first = st == 0 || rst;
            if (first) { tx = 0; ltpPrev = false; lntp = 1; }
            Bytes& out = entity[std::make_tuple(p, d, st)];
            auto moves = s_.atMoves.find(std::make_tuple(p, d, st));
            if (moves != s_.atMoves.end())
                for (const AtMove& m : moves->second) {
                    // Eight bytes per move: the marker, yat with its high byte first, tx and a
                    // zero. All moves stand ahead of the stripe's data, whatever row they act on.
                    out.insert(out.end(), {0xFF, 0x06});
                    for (int sh = 24; sh >= 0; sh -= 8) out.push_back(uint8_t(m.yat >> sh));
                    out.push_back(m.tx);
                    out.push_back(0);
                }
            // roomLen goes in as the capacity and, after arithFlush and sinkFinishMemory, tells
            // how many bytes to copy. Copying before those two calls would lose the end of the
            // data.
            std::vector<uint8_t> room(size_t(img.w) * img.h / 2 + 4096);
            uint32_t roomLen = uint32_t(room.size());
            ByteSink sink{};
            sinkOpenMemory(&sink, room.data(), &roomLen);
            arithStart(&enc, first);
            const uint64_t y0 = stripeRows * st;
            for (uint64_t k = 0; k < stripeRows && y0 + k < img.h; ++k) {
                // A move acts before the first pixel of its row and lasts into later stripes until
                // another move or a reset.
                if (moves != s_.atMoves.end())
                    for (const AtMove& m : moves->second)
                        if (m.yat == k) tx = m.tx;
                const int64_t y = int64_t(y0 + k);
                // Templates and predictions read through this, so after SDRST they all see white
                // above the stripe, even though img still holds those rows.
                auto hi = [&](int64_t yy, int64_t xx) -> uint32_t {
                    if (rst && yy < int64_t(y0)) return 0;
                    return img.at(yy, xx);
                };
                if (d == 0)
                    encodeLowestRow(img, hi, y, tx, ltpPrev, enc, sink);
                else
                    encodeDiffRow(p, d, img, hi, y, k, stripeRows, rst, tx, lntp, enc, sink);
            }
            arithFlush(&enc, &sink);
            sinkFinishMemory(&sink);
            out.insert(out.end(), room.begin(), room.begin() + roomLen);
            out.push_back(0xFF);
            out.push_back(s_.sdrst && s_.sdrst(p, d, st) ? 0x03 : 0x02);
        }
    }

    // With TPBON, a row equal to the one above costs a single decision and no pixels. That
    // decision says whether typical kept its value since the last row: ltpPrev starts false, so a
    // white first row codes 0 and a second white row codes 1.
    template <class Hi>
    void encodeLowestRow(const PlaneImage& img, Hi hi, int64_t y, uint32_t tx, bool& ltpPrev, ArithEncoder& enc,
                         ByteSink& sink) {
        const bool two = (s_.OPTIONS & kOptLrlTwo) != 0;
        if (s_.OPTIONS & kOptTpbOn) {
            bool typical = true;
            for (int64_t x = 0; x < int64_t(img.w); ++x)
                if (hi(y, x) != hi(y - 1, x)) typical = false;
            // These numbers lie within the range of pixel contexts, so this decision shares its
            // adaptive state with pixels whose cx comes out the same.
            arithEncode(&enc, two ? 0x195 : 0x0E5, typical == ltpPrev ? 1 : 0, &sink);
            ++codedDecisions;
            ltpPrev = typical;
            if (typical) return;
        }
        for (int64_t x = 0; x < int64_t(img.w); ++x) {
            uint32_t cx;
            if (two) {
                // Offsets 1 to 4 would repeat pixels the two-row template already takes from the
                // current row, so the AT bit is 0 there. The three-row template holds only x - 1
                // and x - 2 and has its limit at 2.
                const uint32_t at = tx == 0 ? hi(y - 1, x + 2) : (tx <= 4 ? 0 : hi(y, x - tx));
                cx = (hi(y - 1, x - 3) << 9) | (hi(y - 1, x - 2) << 8) | (hi(y - 1, x - 1) << 7) |
                     (hi(y - 1, x) << 6) | (hi(y - 1, x + 1) << 5) | (at << 4) | (hi(y, x - 4) << 3) |
                     (hi(y, x - 3) << 2) | (hi(y, x - 2) << 1) | hi(y, x - 1);
            } else {
                const uint32_t at = tx == 0 ? hi(y - 1, x + 2) : (tx <= 2 ? 0 : hi(y, x - tx));
                cx = (hi(y - 2, x - 1) << 9) | (hi(y - 2, x) << 8) | (hi(y - 2, x + 1) << 7) |
                     (hi(y - 1, x - 2) << 6) | (hi(y - 1, x - 1) << 5) | (hi(y - 1, x) << 4) |
                     (hi(y - 1, x + 1) << 3) | (at << 2) | (hi(y, x - 2) << 1) | hi(y, x - 1);
            }
            arithEncode(&enc, cx, hi(y, x), &sink);
            ++codedDecisions;
        }
    }

    // Each pixel is tried against typical prediction, then deterministic prediction, and only
    // coded if neither settles it. y is the row in the layer, k the row in the stripe; stripeRows
    // is even for d > 0, so both have the same parity.
    template <class Hi>
    void encodeDiffRow(uint32_t p, uint32_t d, const PlaneImage& img, Hi hi, int64_t y, uint64_t k,
                       uint64_t stripeRows, bool rst, uint32_t tx, uint8_t& lntp, ArithEncoder& enc,
                       ByteSink& sink) {
        const PlaneImage& low = layers_[p][d - 1];
        const int64_t Y = y / 2;
        // Low row Y - 1 belongs to this stripe once k is 2 or more. Before that it comes from the
        // stripe above, which a reset hides.
        const bool prevOk = k >= 2 || (y >= 2 && !rst);
        // The last low row of a stripe, or of the image, stands in for the row below it, so that
        // no stripe depends on a later one. With stripeRows 4, k 2 and 3 give 1 + 1 >= 2, and Y +
        // 1 reads as Y.
        const bool lastLow = (k >> 1) + 1 >= (stripeRows >> 1) || Y + 1 >= int64_t(low.h);
        auto lo = [&](int64_t yy, int64_t xx) -> uint32_t {
            if (yy == Y - 1 && !prevOk) return 0;
            if (yy == Y + 1 && lastLow) yy = Y;
            return low.at(yy, xx);
        };
        // True when the 3 x 3 low pixels around X have one colour, given in v; v means nothing
        // when the result is false.
        auto uniform = [&](int64_t X, uint32_t& v) {
            uint32_t n = 0;
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx) n += lo(Y + dy, X + dx);
            v = n == 9 ? 1 : 0;
            return n == 0 || n == 9;
        };
        // Decided once per pair of rows, on the even one; lntp is a reference so that the odd row
        // still finds the answer. The pair is typical if each uniform low neighbourhood has its
        // colour in all four high pixels. High pixels outside the image do not count against it.
        if ((s_.OPTIONS & kOptTpdOn) && (k & 1) == 0) {
            bool typical = true;
            for (int64_t X = 0; X < int64_t(low.w); ++X) {
                uint32_t v;
                if (!uniform(X, v)) continue;
                for (int64_t dy = 0; dy <= 1; ++dy) {
                    const int64_t yy = y + dy < int64_t(img.h) ? y + dy : y;
                    for (int64_t dx = 0; dx <= 1; ++dx)
                        if (2 * X + dx < int64_t(img.w) && hi(yy, 2 * X + dx) != v) typical = false;
                }
            }
            lntp = typical ? 0 : 1;
            arithEncode(&enc, 0xC3F, lntp, &sink);
            ++codedDecisions;
        }
        for (int64_t x = 0; x < int64_t(img.w); ++x) {
            const int64_t X = x / 2;
            const uint32_t pixel = hi(y, x);
            uint32_t v;
            if (lntp == 0 && uniform(X, v)) {
                if (pixel != v) throw std::runtime_error("typical prediction contradicts the image");
                continue;
            }
            if (s_.OPTIONS & kOptDpOn) {
                // The phase is the pixel's place in its 2 x 2 block. More neighbours are known
                // further into the block, so the index grows from 8 bits in phase 0 to 9, 11 and
                // 12, and kDpSection selects the table part for that phase.
                const uint32_t phase = uint32_t((y & 1) * 2 + (x & 1));
                uint32_t idx = lo(Y - 1, X) | (lo(Y - 1, X - 1) << 1) | (lo(Y, X) << 2) | (lo(Y, X - 1) << 3);
                switch (phase) {
                case 0:
                    idx |= (hi(y, x - 1) << 4) | (hi(y - 1, x + 1) << 5) | (hi(y - 1, x) << 6) | (hi(y - 1, x - 1) << 7);
                    break;
                case 1:
                    idx |= (hi(y, x - 1) << 4) | (hi(y, x - 2) << 5) | (hi(y - 1, x) << 6) | (hi(y - 1, x - 1) << 7) |
                           (hi(y - 1, x - 2) << 8);
                    break;
                case 2:
                    idx |= (hi(y, x - 1) << 4) | (hi(y - 1, x + 1) << 5) | (hi(y - 1, x) << 6) | (hi(y - 1, x - 1) << 7) |
                           (hi(y - 2, x + 1) << 8) | (hi(y - 2, x) << 9) | (hi(y - 2, x - 1) << 10);
                    break;
                default:
                    idx |= (hi(y, x - 1) << 4) | (hi(y, x - 2) << 5) | (hi(y - 1, x) << 6) | (hi(y - 1, x - 1) << 7) |
                           (hi(y - 1, x - 2) << 8) | (hi(y - 2, x) << 9) | (hi(y - 2, x - 1) << 10) |
                           (hi(y - 2, x - 2) << 11);
                }
                const uint8_t e = defaultDpTable[kDpSection[phase] + idx];
                // Entries 0 and 1 are the forced pixel value; others leave the pixel to be coded.
                // A forced value that differs from the image throws, as the stream could not
                // reproduce that pixel.
                if (e < 2) {
                    if (e != pixel) throw std::runtime_error("deterministic prediction contradicts the image");
                    continue;
                }
            }
            const uint32_t odd = uint32_t(x & 1);
            const uint32_t at = tx == 0 ? hi(y - 1, x - 1) : (tx <= 2 ? 0 : hi(y, x - tx));
            // The low columns lean towards the pixel's side: x 4 uses columns 1 and 2, x 5 uses 2
            // and 3. Bits 11 and 10 of cx hold the parities of y and x, giving each phase its own
            // 1024 contexts.
            const uint32_t lowBits = odd ? (lo(Y + 1, X) << 9) | (lo(Y + 1, X + 1) << 8) | (lo(Y, X) << 7) | (lo(Y, X + 1) << 6)
                                         : (lo(Y + 1, X - 1) << 9) | (lo(Y + 1, X) << 8) | (lo(Y, X - 1) << 7) | (lo(Y, X) << 6);
            const uint32_t cx = (uint32_t(y & 1) << 11) | (odd << 10) | lowBits | (hi(y - 2, x) << 5) | (at << 4) |
                                (hi(y - 1, x) << 3) | (hi(y - 1, x + 1) << 2) | (hi(y, x - 2) << 1) | hi(y, x - 1);
            arithEncode(&enc, cx, pixel, &sink);
            ++codedDecisions;
        }
    }

    EncodeSpec s_;
    std::vector<std::vector<PlaneImage>> layers_;
};

// Expected rows of layer d as the plain merge packs them (plane P - 1 the
// most significant bit), every row P x ceil(w / 8) bytes.
inline Bytes packedLayer(const ReferenceEncoder& enc, uint32_t P, uint32_t d) {
    const PlaneImage& l = enc.layer(0, d);
    const uint32_t bpl = (l.w + 7) / 8;
    Bytes out(size_t(P) * bpl * l.h, 0);
    for (uint32_t y = 0; y < l.h; ++y) {
        // Planes are interleaved pixel by pixel. With w 13 and P 2, bpl is 2 and a row takes 4
        // bytes; pixel 0 fills bit 7 from plane 1 and bit 6 from plane 0. The x loop runs on to
        // 16, where at() supplies zero padding.
        uint64_t bit = uint64_t(y) * P * bpl * 8;
        for (uint32_t x = 0; x < bpl * 8; ++x)
            for (uint32_t p = P; p-- > 0;) {
                if (enc.layer(p, d).at(y, x)) out[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
                ++bit;
            }
    }
    return out;
}

// A test picture: random blocks, runs and repeated rows, so that every
// prediction has something to do.
inline PlaneImage testPicture(uint32_t w, uint32_t h, uint32_t seed) {
    // The generator's sequence is fixed by the C++ standard, so a seed names the same picture on
    // each platform. w and h must not be 0, being used as divisors.
    std::mt19937 rng(seed);
    PlaneImage img;
    img.w = w;
    img.h = h;
    img.px.assign(size_t(w) * h, 0);
    const uint32_t blocks = 3 + rng() % 6;
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t x0 = rng() % w, y0 = rng() % h, bw = 1 + rng() % (w / 2 + 1), bh = 1 + rng() % (h / 2 + 1);
        for (uint32_t y = y0; y < h && y < y0 + bh; ++y)
            for (uint32_t x = x0; x < w && x < x0 + bw; ++x) img.px[size_t(y) * w + x] ^= 1;
    }
    for (uint32_t y = 0; y < h; ++y) {
        if (rng() % 5 == 0) continue;
        for (uint32_t x = 0; x < w; ++x)
            if (rng() % 23 == 0) img.px[size_t(y) * w + x] ^= 1;
        // Copying comes after the noise, so the row really ends up equal to the finished row
        // above.
        if (y > 0 && rng() % 4 == 0)
            std::copy(img.px.begin() + size_t(y - 1) * w, img.px.begin() + size_t(y) * w, img.px.begin() + size_t(y) * w);
    }
    return img;
}

}  // namespace jbig::test
