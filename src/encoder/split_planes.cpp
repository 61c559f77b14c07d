// Bit-plane separation of packed pixel rows.
#include "encoder/split_planes.h"

#include <cstring>

#include "format/core_result.h"

namespace jbig {

namespace {

// Byte-aligned pixels (P a multiple of 8): every pixel is P / 8 whole bytes,
// so each plane bit is one bit of a known byte.
void splitWholeBytes(uint32_t P, const uint8_t* row, uint32_t packedRowBytes, uint8_t* const* planes,
                     uint64_t offset, uint32_t planeRowBytes) {
    const uint32_t bytesPerPixel = P / 8;
    const uint32_t pixels = packedRowBytes / bytesPerPixel;
    const uint32_t limit = pixels < planeRowBytes * 8u ? pixels : planeRowBytes * 8u;
    for (uint32_t x = 0; x < limit; ++x) {
        const uint8_t* px = row + uint64_t(x) * bytesPerPixel;
        const uint8_t mask = uint8_t(0x80u >> (x & 7));
        const uint64_t at = offset + (x >> 3);
        for (uint32_t b = 0; b < bytesPerPixel; ++b) {
            const uint8_t v = px[b];
            if (v == 0) continue;
            const uint32_t top = P - 1 - 8 * b;  // plane of this byte's bit 7
            for (uint32_t k = 0; k < 8; ++k)
                if (v & (0x80u >> k)) planes[top - k][at] |= mask;
        }
    }
}

// Rows that hold exactly P bits for every pixel of the plane rows (the
// driver's case): each pixel is read as one P-bit value and its bits are
// gathered eight pixels at a time into whole plane bytes.
void splitWholeRow(uint32_t P, const uint8_t* row, uint8_t* const* planes, uint64_t offset,
                   uint32_t planeRowBytes) {
    uint8_t acc[32] = {};
    uint64_t bits = 0;
    uint32_t have = 0, inByte = 0;
    const uint64_t valueMask = P >= 32 ? 0xFFFFFFFFull : (uint64_t(1) << P) - 1;
    const uint32_t pixels = planeRowBytes * 8;
    for (uint32_t x = 0; x < pixels; ++x) {
        while (have < P) {
            bits = (bits << 8) | row[inByte++];
            have += 8;
        }
        have -= P;
        const uint32_t v = uint32_t((bits >> have) & valueMask);
        for (uint32_t k = 0; k < P; ++k) acc[k] = uint8_t((uint32_t(acc[k]) << 1) | ((v >> k) & 1u));
        if ((x & 7) == 7)
            for (uint32_t k = 0; k < P; ++k) planes[k][offset + (x >> 3)] = acc[k];
    }
}

}  // namespace

int32_t splitPlanes(uint32_t P, const uint8_t* packed, uint32_t packedRowBytes, uint8_t* const* planes,
                    uint32_t planeRowBytes, uint32_t rows) {
    if (packed == nullptr || planes == nullptr) return kCoreInvalidArgument;
    const uint64_t planeBytes = uint64_t(planeRowBytes) * rows;
    for (uint32_t k = 0; k < P; ++k) std::memset(planes[k], 0, planeBytes);
    if (P == 0) return kCoreOk;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* row = packed + uint64_t(r) * packedRowBytes;
        const uint64_t offset = uint64_t(r) * planeRowBytes;
        if ((P & 7) == 0) {
            splitWholeBytes(P, row, packedRowBytes, planes, offset, planeRowBytes);
            continue;
        }
        if (uint64_t(packedRowBytes) == uint64_t(P) * planeRowBytes) {
            splitWholeRow(P, row, planes, offset, planeRowBytes);
            continue;
        }
        // General case: walk the packed bits; a pixel may straddle two bytes.
        uint32_t inByte = 0, inBit = 7;
        bool finished = packedRowBytes == 0 || planeRowBytes == 0;
        for (uint32_t x = 0; !finished; ++x) {
            const uint8_t mask = uint8_t(0x80u >> (x & 7));
            for (uint32_t k = P; k-- > 0;) {
                if ((row[inByte] >> inBit) & 1) planes[k][offset + (x >> 3)] |= mask;
                if (inBit == 0) {
                    inBit = 7;
                    if (++inByte == packedRowBytes) { finished = true; break; }
                } else {
                    --inBit;
                }
            }
            if (uint64_t(x) + 1 >= uint64_t(planeRowBytes) * 8) finished = true;
        }
    }
    return kCoreOk;
}

void grayCodePlanes(uint32_t P, uint8_t** planes, uint64_t bytes) {
    // Gray bit of weight j is bit j XOR bit j + 1 (the top bit stays): in
    // ascending order each plane still sees its unmodified upper neighbour.
    for (uint32_t j = 0; j + 1 < P; ++j) {
        uint8_t* low = planes[j];
        const uint8_t* high = planes[j + 1];
        for (uint64_t i = 0; i < bytes; ++i) low[i] ^= high[i];
    }
    for (uint32_t a = 0, b = P - 1; a < b; ++a, --b) {
        uint8_t* t = planes[a];
        planes[a] = planes[b];
        planes[b] = t;
    }
}

}  // namespace jbig
