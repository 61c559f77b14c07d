// Reference coder behind the test stream writer: one function per layer
// kind, every context pixel read through bounds-checked accessors.
#include "support/stream_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "arith/arith_encoder.h"
#include "encoder/byte_sink.h"
#include "format/dp_table.h"
#include "format/reduction_table.h"

namespace jbig::test {

namespace {

// Turns a pixel image and a spec into a complete coded stream, for checking a decoder against
// independent code. buildLayers splits the image into bit planes and halves them down to the
// lowest layer; writeStreamLayers then writes the header and walks the entities, meaning one
// stripe of one plane in one layer, in the order entityOrder gives. Writer codes each entity into
// its own memory buffer, choosing the method by layer. A CoderState per layer and plane carries
// contexts and reset status between stripes, so the stripes of a plane have to be coded in rising
// order.
constexpr uint8_t kLrlTwo = 0x40, kTpdOn = 0x10, kTpbOn = 0x08, kDpOn = 0x04;

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Rounds up at each step, as reduceReference does for its sizes: 5 halved twice gives 3, then 2.
// Adding the low bit after the shift avoids the overflow that v + 1 would have at 0xFFFFFFFF.
uint32_t ceilHalvings(uint32_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) v = (v >> 1) + (v & 1);
    return v;
}

// Rows per stripe at layer d (64-bit: L0 may be 0xFFFFFFFF).
uint64_t stripeRowsAt(uint32_t L0, uint32_t d) { return uint64_t(L0) << d; }

// Coding state of one plane in one layer, carried from stripe to stripe.
struct CoderState {
    // Adaptive statistics of this plane and layer alone; codeEntity points enc.states here before
    // it starts the coder.
    ContextStates contexts{};
    ArithEncoder enc{};
    uint32_t atTx = 0;
    bool ltpPrev = false;    // lowest layer: typicality of the previous row
    bool resetSeen = false;  // the previous stripe ended with SDRST
    bool started = false;
};

// Collects one entity's coded bytes through a memory sink.
class EntitySink {
public:
    explicit EntitySink(size_t room) : buffer_(room), room_(uint32_t(room)) {
        // The sink gets the address of room_ as well as the buffer, so both have to stay in place
        // until finish().
        EXPECT_EQ(sinkOpenMemory(&sink_, buffer_.data(), &room_), 1);
    }
    ByteSink* sink() { return &sink_; }
    void put(uint8_t b) { sinkPut(&sink_, b); }
    std::vector<uint8_t> finish() {
        EXPECT_EQ(sinkFinishMemory(&sink_), 1) << "stream writer: entity buffer too small";
        // room_ now holds the number of bytes written, so the buffer shrinks to the real data. The
        // buffer is then moved out, which makes finish() a one-time call.
        buffer_.resize(room_);
        return std::move(buffer_);
    }

private:
    std::vector<uint8_t> buffer_;
    uint32_t room_;
    ByteSink sink_{};
};

// Holds references to the spec, layers and info, which must outlive it. coders needs (D + 1) * P
// elements, even when DL leaves the lower layers uncoded.
struct Writer {
    const StreamSpec& spec;
    const Layers& layers;
    StreamInfo& info;
    uint32_t stripes;
    std::vector<CoderState> coders;  // [layer * P + plane]

    uint8_t planes() const { return uint8_t(layers[0].size()); }
    CoderState& coder(const Entity& e) { return coders[size_t(e.layer) * planes() + e.plane]; }

    // Counts each arithmetic decision, row flags included, while marker bytes go through put() and
    // are not counted.
    void encode(CoderState& st, EntitySink& out, uint32_t cx, int bit) {
        arithEncode(&st.enc, cx, uint32_t(bit), out.sink());
        ++info.decisions;
    }

    // Runs before anything of the line is coded, so a move already affects that line. If several
    // moves name the same line, the last one in the spec wins; the position then lasts into later
    // stripes until stripe 0 or a reset.
    void applyMoves(const Entity& e, CoderState& st, uint32_t lineInStripe) {
        for (const AtMove& m : spec.atMoves)
            if (m.at.stripe == e.stripe && m.at.layer == e.layer && m.at.plane == e.plane && m.yat == lineInStripe)
                st.atTx = m.tx;
    }

    // Lowest layer: three-line or two-line template, TPBON.
    void codeLowest(const Entity& e, CoderState& st, EntitySink& out) {
        const BitImage& img = layers[e.layer][e.plane];
        const bool twoLine = spec.OPTIONS & kLrlTwo;
        const uint64_t top = uint64_t(e.stripe) * stripeRowsAt(spec.L0, e.layer);
        // Both bounds are 64-bit because L0 may be 0xFFFFFFFF. The last stripe is cut at the image
        // height.
        const uint64_t end = std::min<uint64_t>(img.height, top + stripeRowsAt(spec.L0, e.layer));
        // Pixel as the decoder sees it: rows above the stripe are 0 after SDRST.
        auto px = [&](int64_t x, int64_t y) { return (y < int64_t(top) && st.resetSeen) ? 0 : img.at(x, y); };
        // resetSeen still describes the previous stripe here, because codeEntity updates it after
        // the coding.
        if (e.stripe == 0 || st.resetSeen) {
            st.atTx = 0;
            st.ltpPrev = false;
        }
        for (uint64_t yy = top; yy < end; ++yy) {
            const int64_t y = int64_t(yy);
            applyMoves(e, st, uint32_t(yy - top));
            if (spec.OPTIONS & kTpbOn) {
                bool typical = true;
                // Compares through px, so the first row after a reset is matched against a blank
                // row rather than the real one above.
                for (int64_t x = 0; x < int64_t(img.width) && typical; ++x) typical = px(x, y) == px(x, y - 1);
                // Codes whether typicality stayed the same, not typicality itself. Starting from
                // false, two typical rows followed by an untypical one give 0, 1, 0. The flag has
                // one fixed context per template.
                encode(st, out, twoLine ? 0x195 : 0x0E5, typical == st.ltpPrev ? 1 : 0);
                st.ltpPrev = typical;
                // A typical row repeats the one above, so the decoder can copy it and no pixel is
                // coded.
                if (typical) continue;
            }
            const uint32_t tx = st.atTx;
            for (int64_t x = 0; x < int64_t(img.width); ++x) {
                uint32_t cx;
                if (twoLine) {
                    // With tx = 0 the adaptive pixel sits at its default place in the row above.
                    // Offsets 1 to 4 are already in the template and count as 0; tx = 8 at x = 20
                    // reads pixel 12 of the current row.
                    const int at = tx == 0 ? px(x + 2, y - 1) : (tx <= 4 ? 0 : px(x - tx, y));
                    // Packs ten neighbours into the context number, the current row in the low
                    // four bits. If only the left and upper neighbours are set, the result is
                    // 0x41.
                    cx = uint32_t(px(x - 3, y - 1) << 9 | px(x - 2, y - 1) << 8 | px(x - 1, y - 1) << 7 |
                                  px(x, y - 1) << 6 | px(x + 1, y - 1) << 5 | at << 4 | px(x - 4, y) << 3 |
                                  px(x - 3, y) << 2 | px(x - 2, y) << 1 | px(x - 1, y));
                } else {
                    // The current row contributes just two fixed pixels in this template, so only
                    // offsets 1 and 2 are taken as 0.
                    const int at = tx == 0 ? px(x + 2, y - 1) : (tx <= 2 ? 0 : px(x - tx, y));
                    cx = uint32_t(px(x - 1, y - 2) << 9 | px(x, y - 2) << 8 | px(x + 1, y - 2) << 7 |
                                  px(x - 2, y - 1) << 6 | px(x - 1, y - 1) << 5 | px(x, y - 1) << 4 |
                                  px(x + 1, y - 1) << 3 | at << 2 | px(x - 2, y) << 1 | px(x - 1, y));
                }
                encode(st, out, cx, img.at(x, y));
            }
        }
    }

    // Differential layer: 12-bit template, TPDON, DPON.
    void codeDifferential(const Entity& e, CoderState& st, EntitySink& out) {
        const BitImage& hi = layers[e.layer][e.plane];
        const BitImage& lo = layers[e.layer - 1][e.plane];
        // At least one doubling applies above layer 0, so the count is even. Stripes therefore
        // start on an even row, and a pair of rows sharing one low-resolution row is never split.
        const uint64_t rows = stripeRowsAt(spec.L0, e.layer);
        const uint64_t top = uint64_t(e.stripe) * rows;
        const uint64_t end = std::min<uint64_t>(hi.height, top + rows);
        const int64_t lowHeight = lo.height;
        auto px = [&](int64_t x, int64_t y) { return (y < int64_t(top) && st.resetSeen) ? 0 : hi.at(x, y); };
        if (e.stripe == 0 || st.resetSeen) st.atTx = 0;
        int lntp = 1;
        for (uint64_t yy = top; yy < end; ++yy) {
            const int64_t y = int64_t(yy);
            const uint64_t lineInStripe = yy - top;
            const int64_t Y = y / 2;
            applyMoves(e, st, uint32_t(lineInStripe));
            // Low-resolution rows Y - 1, Y and Y + 1 as the decoder has them.
            const bool prevVisible = lineInStripe >= 2 || (y >= 2 && !st.resetSeen);
            const bool lastLowRow = lineInStripe / 2 + 1 >= rows / 2 || Y >= lowHeight - 1;
            const int64_t Ynext = lastLowRow ? Y : Y + 1;
            // Reads as blank at the top of the image and in the first two lines after a reset, so
            // that nothing depends on the stripe before.
            auto lp = [&](int64_t X) { return prevVisible ? lo.at(X, Y - 1) : 0; };
            auto lc = [&](int64_t X) { return lo.at(X, Y); };
            auto ln = [&](int64_t X) { return lo.at(X, Ynext); };
            // The nine low-resolution pixels around X: 0 or 1 when uniform, else 2.
            auto uniform = [&](int64_t X) {
                // Each of the nine counts once, so a sum of 0 or 9 is the only uniform result. The
                // differing value 2 can match no pixel.
                int sum = 0;
                for (int64_t dx = -1; dx <= 1; ++dx) sum += lp(X + dx) + lc(X + dx) + ln(X + dx);
                return sum == 0 ? 0 : (sum == 9 ? 1 : 2);
            };
            // Decided once per pair of rows, on the even one; lntp keeps its value for the odd row
            // that follows.
            if ((spec.OPTIONS & kTpdOn) && (y & 1) == 0) {
                bool typical = true;
                for (int64_t x = 0; x < int64_t(hi.width) && typical; ++x) {
                    const int u = uniform(x / 2);
                    if (u == 2) continue;
                    // The pair is typical when each pixel under a uniform neighbourhood has that
                    // same colour in both rows. Mixed neighbourhoods do not count against it, and
                    // a second row beyond the end is not examined.
                    typical = hi.at(x, y) == u && (y + 1 >= int64_t(end) || hi.at(x, y + 1) == u);
                }
                lntp = typical ? 0 : 1;
                encode(st, out, 0xC3F, lntp);
            }
            const uint32_t tx = st.atTx;
            for (int64_t x = 0; x < int64_t(hi.width); ++x) {
                const int64_t X = x / 2;
                const int pixel = hi.at(x, y);
                // The decoder knows these pixels from the low-resolution layer, so they are left
                // out. This test comes before deterministic prediction, and both skips rest only
                // on pixels the decoder already has.
                if ((spec.OPTIONS & kTpdOn) && lntp == 0 && uniform(X) != 2) continue;
                if (spec.OPTIONS & kDpOn) {
                    const uint8_t dp = dpEntry(x, y, [&](int64_t cx, int64_t cy) { return px(cx, cy); }, lp, lc);
                    if (dp != kDpNotDetermined) {
                        // A predicted pixel is not coded, so a wrong prediction could not be put
                        // right in the stream. It is counted and fails the test, but writing goes
                        // on.
                        if (dp != pixel) {
                            ++info.dpConflicts;
                            ADD_FAILURE() << "stream writer: deterministic prediction contradicts pixel (" << x
                                          << ", " << y << ") of layer " << e.layer << " plane " << e.plane;
                        }
                        continue;
                    }
                }
                // The default place is up and to the left here, unlike in the lowest layer.
                // Offsets 1 and 2 are already part of the template and read as 0.
                const int at = tx == 0 ? px(x - 1, y - 1) : (tx <= 2 ? 0 : px(x - tx, y));
                const int odd = int(x & 1);
                // Takes the two low-resolution columns nearest the pixel, from the current and
                // next low rows. x = 4 uses columns 1 and 2, while x = 5 uses columns 2 and 3.
                const uint32_t low = odd ? uint32_t(ln(X) << 9 | ln(X + 1) << 8 | lc(X) << 7 | lc(X + 1) << 6)
                                         : uint32_t(ln(X - 1) << 9 | ln(X) << 8 | lc(X - 1) << 7 | lc(X) << 6);
                // The top two bits hold the row and column parity, so the four positions within a
                // 2 x 2 block never share a context. An odd row and column with all neighbours 0
                // give 0xC00.
                const uint32_t cx = uint32_t(y & 1) << 11 | uint32_t(odd) << 10 | low |
                                    uint32_t(px(x, y - 2) << 5 | at << 4 | px(x, y - 1) << 3 | px(x + 1, y - 1) << 2 |
                                             px(x - 2, y) << 1 | px(x - 1, y));
                encode(st, out, cx, pixel);
            }
        }
    }

    // Looks up the forced value of a pixel, or kDpNotDetermined. The index starts with four
    // low-resolution pixels; later positions in the 2 x 2 block know more high-resolution
    // neighbours, so the index has 8, 9, 11 or 12 bits.
    template <typename Hi, typename LowPrev, typename LowCur>
    static uint8_t dpEntry(int64_t x, int64_t y, Hi h, LowPrev lp, LowCur lc) {
        const int64_t X = x / 2;
        uint32_t index = uint32_t(lp(X) | lp(X - 1) << 1 | lc(X) << 2 | lc(X - 1) << 3);
        // Row parity times two plus column parity: x = 4, y = 3 gives phase 2. Each phase has its
        // own section of the table, starting at kDpSection[phase].
        const int phase = int((y & 1) << 1 | (x & 1));
        switch (phase) {
            case 0:
                index |= uint32_t(h(x - 1, y) << 4 | h(x + 1, y - 1) << 5 | h(x, y - 1) << 6 | h(x - 1, y - 1) << 7);
                break;
            case 1:
                index |= uint32_t(h(x - 1, y) << 4 | h(x - 2, y) << 5 | h(x, y - 1) << 6 | h(x - 1, y - 1) << 7 |
                                  h(x - 2, y - 1) << 8);
                break;
            case 2:
                index |= uint32_t(h(x - 1, y) << 4 | h(x + 1, y - 1) << 5 | h(x, y - 1) << 6 | h(x - 1, y - 1) << 7 |
                                  h(x + 1, y - 2) << 8 | h(x, y - 2) << 9 | h(x - 1, y - 2) << 10);
                break;
            default:
                index |= uint32_t(h(x - 1, y) << 4 | h(x - 2, y) << 5 | h(x, y - 1) << 6 | h(x - 1, y - 1) << 7 |
                                  h(x - 2, y - 1) << 8 | h(x, y - 2) << 9 | h(x - 1, y - 2) << 10 |
                                  h(x - 2, y - 2) << 11);
                break;
        }
        return defaultDpTable[kDpSection[phase] + index];
    }

    // Writes one entity in the order a decoder reads it: adaptive-pixel moves, inserted segments,
    // coded data, end marker. n is the entity's position in the coding order, which is what
    // beforeEntity refers to.
    std::vector<uint8_t> codeEntity(const Entity& e, uint32_t n) {
        CoderState& st = coder(e);
        const BitImage& img = layers[e.layer][e.plane];
        const uint64_t rows = std::min<uint64_t>(img.height, stripeRowsAt(spec.L0, e.layer));
        size_t inserted = 0;
        // Adds up the inserts of the whole stream, not just this entity's; the excess merely
        // enlarges the buffer.
        for (const Insert& ins : spec.inserts) inserted += ins.bytes.size();
        // Worst case: a few bytes per decision, plus segments.
        EntitySink out(size_t(rows * (img.width + 1) * 4 + 64 + 8 * spec.atMoves.size() + inserted));
        // Statistics start anew on the first stripe and after a reset; otherwise the coder is told
        // to go on with those of the stripe before.
        const bool fresh = !st.started || e.stripe == 0 || st.resetSeen;
        st.enc.states = &st.contexts;
        arithStart(&st.enc, fresh);
        st.started = true;
        // All moves of the stripe are announced ahead of its data, though each takes effect only
        // at its own line. A segment takes 8 bytes: marker 2, line number 4, tx and ty 1 each,
        // which matches the allowance in the buffer size.
        for (const AtMove& m : spec.atMoves) {
            if (m.at.stripe != e.stripe || m.at.layer != e.layer || m.at.plane != e.plane) continue;
            out.put(0xFF);
            out.put(0x06);
            for (int s = 24; s >= 0; s -= 8) out.put(uint8_t(m.yat >> s));
            out.put(m.tx);
            out.put(m.ty);
        }
        for (const Insert& ins : spec.inserts)
            if (ins.beforeData && ins.beforeEntity == n)
                for (uint8_t b : ins.bytes) out.put(b);
        if (e.layer == 0)
            codeLowest(e, st, out);
        else
            codeDifferential(e, st, out);
        // Has to come before the end marker, because the coder may still hold bits that belong to
        // the stripe.
        arithFlush(&st.enc, out.sink());
        const bool reset = spec.sdrst && spec.sdrst(e);
        out.put(0xFF);
        out.put(reset ? 0x03 : 0x02);
        // Set only now, since the coding above needed the value left by the previous stripe.
        st.resetSeen = reset;
        return out.finish();
    }
};

}  // namespace

// The length field covers the content alone, not the six bytes before it: three content bytes give
// FF 07 00 00 00 03 and nine bytes in total.
std::vector<uint8_t> commentSegment(const std::vector<uint8_t>& content) {
    std::vector<uint8_t> s{0xFF, 0x07};
    putBe32(s, uint32_t(content.size()));
    s.insert(s.end(), content.begin(), content.end());
    return s;
}

std::vector<uint8_t> newLenSegment(uint32_t yd) {
    std::vector<uint8_t> s{0xFF, 0x05};
    putBe32(s, yd);
    return s;
}

std::vector<uint8_t> abortSegment() { return {0xFF, 0x04}; }

// Counted at the lowest layer and valid for the others, whose stripes double in rows along with
// the image. Height 100 with D = 2 reduces to 25 rows, which makes 4 stripes for L0 = 8. L0 must
// not be 0.
uint32_t stripeCount(uint32_t height, uint8_t D, uint32_t L0) {
    const uint64_t h0 = ceilHalvings(height, D);
    return uint32_t((h0 + L0 - 1) / L0);
}

// Each loop counts upward, so under any nesting a plane meets its stripes in order. DL must not
// exceed D, or the layer count is no longer valid.
std::vector<Entity> entityOrder(uint8_t order, uint32_t stripes, uint8_t DL, uint8_t D, uint8_t planes) {
    // Loop nesting, outermost first: 's' stripe, 'd' layer, 'p' plane.
    const char* nest;
    // Only the low three bits select the nesting, and values outside 2 to 6 fall back to plane,
    // layer, stripe.
    switch (order & 7) {
        case 2: nest = "dps"; break;
        case 3: nest = "dsp"; break;
        case 4: nest = "spd"; break;
        case 5: nest = "psd"; break;
        case 6: nest = "sdp"; break;
        default: nest = "pds"; break;
    }
    auto limit = [&](char c) { return c == 's' ? stripes : c == 'd' ? uint32_t(D) + 1 - DL : planes; };
    std::vector<Entity> out;
    for (uint32_t a = 0; a < limit(nest[0]); ++a)
        for (uint32_t b = 0; b < limit(nest[1]); ++b)
            for (uint32_t c = 0; c < limit(nest[2]); ++c) {
                Entity e{0, 0, 0};
                const uint32_t v[3] = {a, b, c};
                // Assigns the loop counters to fields by their letters. DL is added so that
                // e.layer is an absolute layer number.
                for (int k = 0; k < 3; ++k) {
                    if (nest[k] == 's') e.stripe = v[k];
                    if (nest[k] == 'd') e.layer = v[k] + DL;
                    if (nest[k] == 'p') e.plane = v[k];
                }
                out.push_back(e);
            }
    return out;
}

std::vector<BitImage> splitPlanes(const PixelImage& img, bool grayCoded) {
    std::vector<BitImage> planes(img.planes, BitImage(img.width, img.height));
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            const uint32_t v = img.at(x, y);
            for (uint32_t k = 0; k < img.planes; ++k) {
                // Plane order differs between the codings: Gray-coded planes start at the top bit,
                // plain ones at the lowest. With three planes the value 6 has Gray code 101,
                // giving planes 1, 0, 1; uncoded it gives 0, 1, 1.
                const int bit = grayCoded ? int(((v ^ (v >> 1)) >> (img.planes - 1 - k)) & 1) : int((v >> k) & 1);
                planes[k].set(x, y, bit);
            }
        }
    return planes;
}

// Inverse of splitPlanes for the same grayCoded value. Size and depth come from the planes, so
// there must be at least one and they must agree in size.
PixelImage mergePlanes(const std::vector<BitImage>& planes, bool grayCoded) {
    const uint8_t P = uint8_t(planes.size());
    PixelImage img(planes[0].width, planes[0].height, P);
    for (uint32_t y = 0; y < img.height; ++y)
        for (uint32_t x = 0; x < img.width; ++x) {
            uint32_t v = 0;
            if (grayCoded) {
                uint32_t b = 0;
                for (uint32_t k = 0; k < P; ++k) {
                    // Each Gray bit toggles the running bit, from the top down: planes 1, 0, 1
                    // yield bits 1, 1, 0, which is 6 again.
                    b ^= uint32_t(planes[k].at(x, y));
                    v = v << 1 | b;
                }
            } else {
                for (uint32_t k = 0; k < P; ++k) v |= uint32_t(planes[k].at(x, y)) << k;
            }
            img.set(x, y, v);
        }
    return img;
}

BitImage reduceReference(const BitImage& high) {
    const int64_t w = high.width, h = high.height;
    BitImage low(uint32_t((w + 1) / 2), uint32_t((h + 1) / 2));
    // Repeats the last row below the image, which matters for odd heights: with 5 rows, low row 2
    // asks for row 5 and gets row 4. Columns are not clamped.
    auto H = [&](int64_t x, int64_t y) { return high.at(x, std::min(y, h - 1)); };
    for (int64_t i = 0; i < int64_t(low.height); ++i)
        for (int64_t X = 0; X < int64_t(low.width); ++X) {
            // Three of the twelve index bits are low-resolution pixels decided earlier, to the
            // left and above, so the result depends on going row by row from the left.
            uint32_t index = uint32_t(low.at(X - 1, i - 1) << 11 | low.at(X, i - 1) << 10 | low.at(X - 1, i) << 9);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    index |= uint32_t(H(2 * X + dx, 2 * i + dy)) << reduction_bits::highBit(dx, dy);
            low.set(uint32_t(X), uint32_t(i), resolutionReductionTable[index]);
        }
    return low;
}

Layers buildLayers(const StreamSpec& spec, const PixelImage& img) {
    Layers layers(size_t(spec.D) + 1);
    layers[spec.D] = splitPlanes(img, spec.grayCoded);
    // Works downward, as each layer is reduced from the one above it. The signed counter lets the
    // loop be skipped when D = 0.
    for (int d = int(spec.D) - 1; d >= 0; --d)
        for (const BitImage& plane : layers[size_t(d) + 1]) layers[size_t(d)].push_back(reduceReference(plane));
    return layers;
}

PixelImage layerImage(const Layers& layers, uint32_t d, bool grayCoded) { return mergePlanes(layers[d], grayCoded); }

// Takes ready-made layers, so a test can pass ones that reduceReference would not produce. Any
// earlier contents of infoOut are discarded.
std::vector<uint8_t> writeStreamLayers(const StreamSpec& spec, const Layers& layers, StreamInfo* infoOut) {
    StreamInfo localInfo;
    StreamInfo& info = infoOut ? *infoOut : localInfo;
    info = StreamInfo{};
    const BitImage& top = layers[spec.D][0];
    const uint8_t P = uint8_t(layers[spec.D].size());

    // Header fields can be overridden to disagree with the image; a negative setting means the
    // real value. Stripes and coding still follow the real size and plane count.
    std::vector<uint8_t> out{spec.DL, spec.D, uint8_t(spec.headerP >= 0 ? spec.headerP : P), 0};
    putBe32(out, uint32_t(spec.headerXD >= 0 ? spec.headerXD : top.width));
    putBe32(out, uint32_t(spec.headerYD >= 0 ? spec.headerYD : top.height));
    putBe32(out, spec.L0);
    out.insert(out.end(), {spec.MX, spec.MY, spec.ORDER, spec.OPTIONS});

    const uint32_t stripes = stripeCount(top.height, spec.D, spec.L0);
    Writer w{spec, layers, info, stripes, std::vector<CoderState>(size_t(spec.D + 1) * P)};
    // Lists the full plan even if writing stops early, whereas entityOffsets and entityEnds grow
    // only with entities really written.
    info.entities = entityOrder(spec.ORDER, stripes, spec.DL, spec.D, P);
    // Handles the inserts that stand between entities; those marked beforeData are placed inside
    // by codeEntity.
    auto putInserts = [&](uint32_t n) {
        for (const Insert& ins : spec.inserts)
            if (ins.beforeEntity == n && !ins.beforeData) out.insert(out.end(), ins.bytes.begin(), ins.bytes.end());
    };
    for (uint32_t n = 0; n < info.entities.size(); ++n) {
        putInserts(n);
        // Inserts for this position are already out, so a shortened stream can still end with a
        // segment such as an abort.
        if (spec.stopBeforeEntity == int64_t(n)) return out;
        // Recorded after the inserts, so the range covers the entity from its own first segment to
        // just past its end marker.
        info.entityOffsets.push_back(out.size());
        std::vector<uint8_t> bytes = w.codeEntity(info.entities[n], n);
        out.insert(out.end(), bytes.begin(), bytes.end());
        info.entityEnds.push_back(out.size());
    }
    // An insert whose beforeEntity equals the number of entities lands behind the last one.
    putInserts(uint32_t(info.entities.size()));
    return out;
}

std::vector<uint8_t> writeStream(const StreamSpec& spec, const PixelImage& img, StreamInfo* info) {
    return writeStreamLayers(spec, buildLayers(spec, img), info);
}

// Gives the rows expected from a decoder: pixels packed top bit first, without gaps between them.
// At 10 pixels and 2 planes a row has 4 bytes, of which 20 bits are used and the last 12 stay 0.
std::vector<uint8_t> deliveredRows(const PixelImage& img) {
    const size_t bpl = (size_t(img.width) + 7) / 8;
    const size_t rowBytes = bpl * img.planes;
    std::vector<uint8_t> out(rowBytes * img.height, 0);
    for (uint32_t y = 0; y < img.height; ++y) {
        size_t bit = 0;
        for (uint32_t x = 0; x < img.width; ++x)
            for (int k = img.planes - 1; k >= 0; --k, ++bit)
                if ((img.at(x, y) >> k) & 1) out[y * rowBytes + bit / 8] |= uint8_t(0x80 >> (bit % 8));
    }
    return out;
}

// Draws once per bit, so each plane is set with a chance of blackPercent in 100: 0 leaves the
// image empty and 100 fills it. Using the raw generator output keeps the image the same for a
// given seed.
PixelImage randomImage(uint32_t w, uint32_t h, uint8_t planes, uint32_t seed, uint32_t blackPercent) {
    std::mt19937 rng(seed);
    PixelImage img(w, h, planes);
    const uint32_t mask = planes >= 32 ? 0xFFFFFFFFu : (1u << planes) - 1;
    for (uint32_t& v : img.values) {
        v = 0;
        for (uint32_t k = 0; k < planes; ++k) v |= uint32_t(rng() % 100 < blackPercent) << k;
        v &= mask;
    }
    return img;
}

// Mixes large flat areas with fine detail. Width and height must not be 0, because positions are
// taken modulo both.
PixelImage structuredImage(uint32_t w, uint32_t h, uint8_t planes, uint32_t seed) {
    std::mt19937 rng(seed);
    PixelImage img(w, h, planes);
    const uint32_t mask = planes >= 32 ? 0xFFFFFFFFu : (1u << planes) - 1;
    // Filled rectangles of random values.
    for (int r = 0; r < 12; ++r) {
        const uint32_t x0 = uint32_t(rng() % w), y0 = uint32_t(rng() % h);
        // Sides are at least one pixel long and are cut at the image edge. Later rectangles
        // overwrite earlier ones.
        const uint32_t x1 = std::min(w, x0 + 1 + uint32_t(rng() % (w / 2 + 1)));
        const uint32_t y1 = std::min(h, y0 + 1 + uint32_t(rng() % (h / 3 + 1)));
        const uint32_t v = rng() & mask;
        for (uint32_t y = y0; y < y1; ++y)
            for (uint32_t x = x0; x < x1; ++x) img.set(x, y, v);
    }
    // Thin lines and isolated dots.
    for (int r = 0; r < 8; ++r) {
        const uint32_t y = rng() % h, v = rng() & mask;
        // Even-numbered lines are solid, while odd-numbered ones set every second pixel.
        for (uint32_t x = 0; x < w; x += 1 + (r & 1)) img.set(x, y, v);
    }
    // One dot per 50 pixels, so a 100 x 50 image gets 100, and images under 50 pixels get none.
    for (int r = 0; r < int(w * h / 50); ++r) img.set(rng() % w, rng() % h, rng() & mask);
    return img;
}

}  // namespace jbig::test
