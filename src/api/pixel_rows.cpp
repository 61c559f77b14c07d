// Packed pixel rows to plane lines and back.
#include "api/pixel_rows.h"

#include <cstring>

#include "format/bit_transpose.h"
#include "format/gray_code.h"
#include "format/row_size.h"
#include "jbig.h"

namespace jbig::api {

namespace {

inline uint32_t bitAt(const uint8_t* row, uint64_t bit) { return (uint32_t(row[bit >> 3]) >> (7 - (bit & 7))) & 1u; }

inline void clearPadding(uint8_t* line, uint32_t width, uint32_t lineBytes) {
    // Keeps the top width & 7 bits of the last byte: width 13 gives the mask 0xF8, five pixels
    // kept. A multiple of 8 has no padding, and its mask of 0 would wipe eight real pixels.
    if ((width & 7) != 0) line[lineBytes - 1] &= uint8_t(0xFF00u >> (width & 7));
}

}  // namespace

uint64_t packedRowBytes(uint32_t width, uint32_t planes) {
    if (planes == 0 || planes > kMaxPlanes) return 0;
    return pixelRowBytes(width, planes);
}

void splitPixelRow(const uint8_t* row, uint32_t width, uint32_t P, bool gray, uint8_t* const* lines,
                   uint32_t lineBytes) {
    if (P == 1) {
        std::memcpy(lines[0], row, lineBytes);
        clearPadding(lines[0], width, lineBytes);
        return;
    }
    for (uint32_t p = 0; p < P; ++p) std::memset(lines[p], 0, lineBytes);
    if (P == 8) {  // one byte per pixel: eight pixels' planes at a time
        const uint32_t groups = width / 8;
        for (uint32_t i = 0; i < groups; ++i) {
            const uint64_t v = loadBlock8(row + uint64_t(i) * 8);
            const uint64_t planes = transposeBits8x8(gray ? grayOfBytes(v) : v);
            // Row j of the block is bit 7 - j of every pixel: plain plane
            // 7 - j, or Gray plane j (plane 0 the most significant bit).
            for (uint32_t j = 0; j < 8; ++j) lines[gray ? j : 7 - j][i] = uint8_t(planes >> (56 - 8 * j));
        }
        for (uint32_t x = groups * 8; x < width; ++x) {
            const uint32_t value = row[x];
            const uint32_t v = gray ? value ^ (value >> 1) : value;
            const uint8_t mask = uint8_t(0x80u >> (x & 7));
            for (uint32_t p = 0; p < 8; ++p)
                if ((v >> (gray ? 7 - p : p)) & 1) lines[p][x >> 3] |= mask;
        }
        return;
    }
    uint64_t bit = 0;
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t v = 0;
        for (uint32_t j = 0; j < P; ++j, ++bit) v = (v << 1) | bitAt(row, bit);
        const uint8_t mask = uint8_t(0x80u >> (x & 7));
        if (gray) {
            const uint32_t g = v ^ (v >> 1);
            for (uint32_t p = 0; p < P; ++p)
                if ((g >> (P - 1 - p)) & 1) lines[p][x >> 3] |= mask;
        } else {
            for (uint32_t p = 0; p < P; ++p)
                if ((v >> p) & 1) lines[p][x >> 3] |= mask;
        }
    }
}

void extractPlaneLine(const uint8_t* row, uint32_t width, uint32_t P, bool gray, uint32_t plane, uint8_t* line,
                      uint32_t lineBytes) {
    if (P == 1) {
        std::memcpy(line, row, lineBytes);
        clearPadding(line, width, lineBytes);
        return;
    }
    std::memset(line, 0, lineBytes);
    uint32_t x = 0;
    if (P == 8) {
        // Eight pixels at a time: the plane's bit of each byte gathered into
        // one byte, pixel 0 the most significant bit.
        const uint32_t bit = gray ? 7 - plane : plane;
        for (; x + 8 <= width; x += 8) {
            uint64_t v = 0;
            for (int i = 7; i >= 0; --i) v = (v << 8) | row[x + uint32_t(i)];  // pixel i in byte i
            if (gray) v = grayOfBytes(v);
            line[x >> 3] = uint8_t((((v >> bit) & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
        }
    }
    // Plain plane p: bit p of the value; Gray plane p: bit P - 1 - p of
    // v ^ (v >> 1), that is value bits P - 1 - p and P - p.
    for (; x < width; ++x) {
        const uint64_t base = uint64_t(x) * P;
        uint32_t b;
        if (gray) b = bitAt(row, base + plane) ^ (plane > 0 ? bitAt(row, base + plane - 1) : 0u);
        else b = bitAt(row, base + (P - 1 - plane));
        if (b) line[x >> 3] |= uint8_t(0x80u >> (x & 7));
    }
}

void copyPackedRow(uint8_t* out, const uint8_t* merged, uint64_t bytes, uint64_t bits) {
    std::memcpy(out, merged, bytes);
    // Five pixels of 3 planes make 15 bits in 2 bytes, so the mask is 0xFE. Here bytes must be
    // bits / 8 rounded up.
    if ((bits & 7) != 0) out[bytes - 1] &= uint8_t(0xFF00u >> (bits & 7));
}

}  // namespace jbig::api

extern "C" size_t jbig_row_bytes(uint32_t width, uint32_t planes) {
    return size_t(jbig::api::packedRowBytes(width, planes));
}
