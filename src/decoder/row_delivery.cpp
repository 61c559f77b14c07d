// Plane merging and row delivery: gathers each row from the image buffers of
// all planes, packs the planes' bits into P-bit pixels (plainly, or from Gray
// code) and hands the row to the request's rowOut or the caller's buffer.
#include "decoder/row_delivery.h"
#include "format/bit_reversal.h"
#include "format/bit_transpose.h"
#include "format/gray_code.h"

#include <array>
#include <cstring>

namespace jbig {

namespace {


// Writes bits most significant first into a cleared row.
struct BitWriter {
    uint8_t* out;
    uint64_t pos = 0;
    void put(uint32_t bit) {
        if (bit) out[pos >> 3] |= uint8_t(0x80 >> (pos & 7));
        ++pos;
    }
};

// Plane P - 1 gives each pixel's most significant bit; every position of the
// plane rows (padding included) becomes a pixel.
void mergePlain(const uint8_t* const* planes, uint32_t P, uint32_t bpl, uint8_t* out) {
    std::memset(out, 0, uint64_t(P) * bpl);
    if (P == 8) {  // one byte per pixel: eight pixels from one byte of each plane
        for (uint32_t i = 0; i < bpl; ++i) {
            uint64_t block = 0;
            for (uint32_t j = 0; j < 8; ++j) block = (block << 8) | planes[7 - j][i];
            storeBlock8(transposeBits8x8(block), out + uint64_t(i) * 8);
        }
        return;
    }
    BitWriter w{out};
    for (uint32_t i = 0; i < bpl; ++i)
        for (uint32_t b = 0; b < 8; ++b)
            for (uint32_t p = P; p-- > 0;) w.put((planes[p][i] >> (7 - b)) & 1);
}

// Plane 0 carries the most significant bit in Gray code: b0 = g0, bj = gj ^ bj-1.
void mergeGray(const uint8_t* const* planes, uint32_t P, uint32_t width, uint32_t bpl, uint8_t* out) {
    std::memset(out, 0, uint64_t(P) * bpl);
    uint32_t x = 0;
    // Eight whole pixels at a time: one byte of each plane, transposed,
    // gives each pixel's Gray code in a byte of its own (plane 0 at the top,
    // left-aligned), then their values.
    if (P == 8) {  // one byte per pixel
        for (; x + 8 <= width; x += 8) {
            uint64_t block = 0;
            for (uint32_t j = 0; j < 8; ++j) block = (block << 8) | planes[j][x >> 3];
            storeBlock8(valueOfGrayBytes(transposeBits8x8(block)), out + x);
        }
    } else if (P < 8) {  // the eight values fill exactly P bytes
        const uint32_t pad = 8 - P;
        for (; x + 8 <= width; x += 8) {
            uint64_t block = 0;
            for (uint32_t j = 0; j < P; ++j) block = (block << 8) | planes[j][x >> 3];
            const uint64_t values = valueOfGrayBytes(transposeBits8x8(block << (8 * pad)));
            uint64_t packed = 0;
            for (uint32_t i = 0; i < 8; ++i) packed = (packed << P) | (((values >> (56 - 8 * i)) & 0xFF) >> pad);
            uint8_t* o = out + uint64_t(x) * P / 8;
            for (uint32_t b = P; b-- > 0; packed >>= 8) o[b] = uint8_t(packed);
        }
    }
    BitWriter w{out, uint64_t(x) * P};
    for (; x < width; ++x) {
        uint32_t g = 0;
        for (uint32_t p = 0; p < P; ++p) g = (g << 1) | ((uint32_t(planes[p][x >> 3]) >> (7 - (x & 7))) & 1u);
        const uint32_t v = valueOfGray(g, P);
        for (uint32_t bit = P; bit-- > 0;) w.put((v >> bit) & 1u);
    }
}

// Writes one plane row's bits into their place in a row of plain P-bit
// pixels (plane P - 1 the most significant bit), keeping the other planes'
// bits; every position of the plane row (padding included) is a pixel, as
// in mergePlain.
void placePlainBits(const uint8_t* plane, uint32_t p, uint32_t P, uint32_t bpl, uint8_t* out) {
    if (P == 8) {  // one byte per pixel, plane p at bit p
        const uint8_t keep = uint8_t(~(1u << p));
        for (uint32_t i = 0; i < bpl; ++i) {
            const uint32_t v = plane[i];
            uint8_t* o = out + uint64_t(i) * 8;
            for (uint32_t b = 0; b < 8; ++b) o[b] = uint8_t((o[b] & keep) | (((v >> (7 - b)) & 1) << p));
        }
        return;
    }
    uint64_t pos = P - 1 - p;  // bit of pixel 0, counted from the row's first bit
    for (uint32_t i = 0; i < bpl; ++i) {
        const uint32_t v = plane[i];
        for (uint32_t b = 0; b < 8; ++b, pos += P) {
            const uint8_t mask = uint8_t(0x80u >> (pos & 7));
            uint8_t& o = out[pos >> 3];
            o = ((v >> (7 - b)) & 1) ? uint8_t(o | mask) : uint8_t(o & ~mask);
        }
    }
}

}  // namespace

void mergePlaneRows(const uint8_t* const* planes, uint32_t P, uint32_t width, bool gray, uint8_t* out) {
    const uint32_t bpl = rowBytesFor(width);
    if (gray) mergeGray(planes, P, width, bpl, out);
    else mergePlain(planes, P, bpl, out);
}

CoreResult placePlaneRows(DecoderState* st, uint8_t* output, uint32_t plane, uint32_t rows, uint32_t first) {
    const uint32_t P = st->P;
    const uint32_t bpl = rowBytesFor(st->XD);
    const uint64_t rowBytes = uint64_t(P) * bpl;
    if (st->lineBuf == nullptr || st->lineBuf[plane] == nullptr || output == nullptr) return kCoreBadStream;
    const uint8_t* src = st->lineBuf[plane] + uint64_t(st->aboveRows) * bpl;
    for (uint32_t r = 0; r < rows; ++r)
        placePlainBits(src + uint64_t(r) * bpl, plane, P, bpl, output + (uint64_t(first) + r) * rowBytes);
    return kCoreOk;
}

CoreResult deliverRows(DecoderState* st, const DecodeRequest* request, uint8_t* output, uint32_t rows,
                       uint32_t first, uint32_t value, uint32_t layer) {
    const uint32_t P = st->P;
    const uint32_t width = st->D == 0 ? st->XD : layerWidth(st, layer);
    const uint32_t bpl = rowBytesFor(width);
    const uint64_t rowBytes = uint64_t(P) * bpl;
    if (rowBytes > st->maxRowBytes) return kCoreBadStream;
    const uint32_t lastRow = layerHeight(st, layer) - 1;
    const bool reverse = request != nullptr && request->lowBitFirst;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t n = first + r;
        for (uint32_t p = 0; p < P; ++p) {
            const uint8_t* base;
            uint64_t index;
            if (st->D == 0) {
                base = st->lineBuf ? st->lineBuf[p] : nullptr;
                index = st->aboveRows + uint64_t(st->wholeImage ? n : r);
            } else {
                base = layerStripeRow(st, p, layer, first);
                index = r;
            }
            if (base == nullptr) return kCoreBadStream;
            st->planeRows[p] = base + index * bpl;
        }
        const uint8_t* row = st->planeRows[0];
        if (P > 1) {
            if (st->grayCoded) mergeGray(st->planeRows, P, width, bpl, st->mergedRow);
            else mergePlain(st->planeRows, P, bpl, st->mergedRow);
            row = st->mergedRow;
        }
        if (request == nullptr) {
            std::memcpy(output + uint64_t(n) * rowBytes, row, rowBytes);
            continue;
        }
        uint8_t* handed = st->handedRow;
        if (reverse) {
            for (uint64_t i = 0; i < rowBytes; ++i) handed[i] = kBitReversal[row[i]];
        } else {
            std::memcpy(handed, row, rowBytes);
        }
        const uint32_t flags = (n == lastRow ? kRowLast : 0u) | (n == 0 ? kRowFirst : 0u) | value;
        if (!request->rowOut(request->context, handed, n, layer, flags)) break;
    }
    return kCoreOk;
}

}  // namespace jbig
