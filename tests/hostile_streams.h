// Small hostile JBIG streams: a few header bytes that ask for a huge image,
// many layers or odd heights, and stripe data made only of markers. Shared by
// the decoder, entry-point, program and library tests (and the decoder memory
// bench), so every layer is checked against the same inputs.
//
// Every stripe data entity here is an empty SDNORM (or SDRST) marker: the
// decoder completes such a stripe from zero bits, so a stream of n entities
// is 20 + 2 n bytes whatever the image size.
#pragma once

#include <cstdint>
#include <vector>

namespace jbig::hostile {

using Stream = std::vector<uint8_t>;

inline void putBe32(Stream& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(uint8_t(v >> shift));
}

// The 20-byte header: DL = 0, D, P, XD, YD, L0, MX = 0, MY = 0, ORDER, OPTIONS.
inline Stream header(uint8_t d, uint8_t p, uint32_t xd, uint32_t yd, uint32_t l0, uint8_t order,
                     uint8_t options = 0, uint8_t mx = 0) {
    Stream s = {0, d, p, 0};
    putBe32(s, xd);
    putBe32(s, yd);
    putBe32(s, l0);
    s.push_back(mx);
    s.push_back(0);
    s.push_back(order);
    s.push_back(options);
    return s;
}

inline void sdnorm(Stream& s) { s.insert(s.end(), {0xFF, 0x02}); }
inline void newlen(Stream& s, uint32_t yd) {
    s.insert(s.end(), {0xFF, 0x05});
    putBe32(s, yd);
}

// Stripes at layer 0 for a height yd, D layers above it and stripes of l0 rows.
inline uint32_t stripesFor(uint8_t d, uint32_t yd, uint32_t l0) {
    const uint64_t h0 = d >= 32 ? 1 : (uint64_t(yd) + (uint64_t(1) << d) - 1) >> d;
    return uint32_t((h0 + l0 - 1) / l0);
}

// A header followed by one empty SDNORM per stripe data entity (P x (D + 1)
// x stripes), so the stream is complete in any ORDER.
inline Stream emptyStripes(uint8_t d, uint8_t p, uint32_t xd, uint32_t yd, uint32_t l0, uint8_t order,
                           uint8_t options = 0) {
    Stream s = header(d, p, xd, yd, l0, order, options);
    const uint64_t entities = uint64_t(p) * (uint64_t(d) + 1) * stripesFor(d, yd, l0);
    for (uint64_t i = 0; i < entities; ++i) sdnorm(s);
    return s;
}

// Attacks decoding of layers nobody asked for: 156 bytes, D = 16, P = 4,
// ORDER 0 (planes outermost), 65535 x 65534, one stripe per layer. Asked for
// at 1 x 1 only layer 0 (1 x 1) is wanted, but a decoder that decodes and
// keeps every layer of every plane spends minutes and gigabytes on it.
inline Stream manyLayersPlanesOutermost() { return emptyStripes(16, 4, 65535, 65534, 1, 0); }

// The same image with the layer loop outermost (ORDER 3, ILEAVE SMID): the
// twin whose cost the stream above must not exceed.
inline Stream manyLayersLayersOutermost() { return emptyStripes(16, 4, 65535, 65534, 1, 3); }

// The same with ORDER 2 (ILEAVE: layers, then planes, then stripes).
inline Stream manyLayersInterleaved() { return emptyStripes(16, 4, 65535, 65534, 1, 2); }

// Attacks a program asked for a low layer of a one-plane, planes-outermost
// stream: 36 bytes, D = 7, ORDER 0, 65535 x 65535, one stripe per layer;
// every layer above the wanted one would be decoded and kept (half a
// gigabyte at layer 7).
inline Stream eightLayersOnePlane() { return emptyStripes(7, 1, 65535, 65535, 512, 0); }

// Attacks output size with nothing coded: 22 bytes, a single-layer
// 65536 x 524288 image (2^35 pixels, a 4 GiB bitmap) in one stripe that one
// SDNORM completes from zero bits. Only a pixel limit stops it.
inline Stream hugeSingleStripe() {
    Stream s = header(0, 1, 65536, 524288, 0xFFFFFFFFu, 0);
    sdnorm(s);
    return s;
}

// Attacks row-sized buffers: XD = 0xFFFFFFFF, one row (a 512 MiB row).
inline Stream widestRow() {
    Stream s = header(0, 1, 0xFFFFFFFFu, 1, 1, 0);
    sdnorm(s);
    return s;
}

// Header values a decoder must refuse or bound in every entry point: 255
// planes, and a width of 2^31 - 1, with one empty stripe.
inline Stream manyPlanes() { return emptyStripes(0, 255, 8, 1, 1, 0); }
inline Stream wideHeader() {
    Stream s = header(0, 1, 0x7FFFFFFFu, 1, 1, 0);
    sdnorm(s);
    return s;
}

// NEWLEN lowering a fixed height: YD = 100, VLENGTH, stripes of 8 rows; the
// NEWLEN (30) follows the stripe that holds row 29, before the last stripe.
inline Stream newlenBeforeLastStripe() {
    Stream s = header(0, 1, 16, 100, 8, 0, 0x20);
    for (int i = 0; i < 4; ++i) sdnorm(s);  // rows 0 .. 31
    newlen(s, 30);
    return s;
}

// NEWLEN equal to a stripe boundary: the height becomes 32, the end of the
// fourth stripe, so no stripe is cut.
inline Stream newlenAtStripeBoundary() {
    Stream s = header(0, 1, 16, 100, 8, 0, 0x20);
    for (int i = 0; i < 4; ++i) sdnorm(s);
    newlen(s, 32);
    return s;
}

// NEWLEN as the first segment after the header: the height is 5 before any
// stripe data, in one stripe of 8 rows.
inline Stream newlenFirst() {
    Stream s = header(0, 1, 16, 100, 8, 0, 0x20);
    newlen(s, 5);
    sdnorm(s);
    return s;
}

}  // namespace jbig::hostile
