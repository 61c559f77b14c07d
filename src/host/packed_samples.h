// Samples of 1 to 16 bits in packed rows, most significant bit first, pixel
// x at bit x * bits of the row: the one reader and writer of them, for the
// host layer's palette conversion and the program's image readers and
// writers. Only the bytes a sample covers are touched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jbig::host {

inline uint32_t readPackedSample(const uint8_t* row, uint32_t x, uint32_t bits) {
    if (bits == 8) return row[x];
    if (bits == 16) return uint32_t(row[2 * size_t(x)]) << 8 | row[2 * size_t(x) + 1];
    // A sample spans at most three bytes: read them into a 24-bit window.
    const uint64_t bitPos = uint64_t(x) * bits;
    const uint8_t* p = row + bitPos / 8;
    const uint32_t shift = uint32_t(bitPos % 8);
    const uint32_t span = (shift + bits + 7) / 8;
    uint32_t window = 0;
    for (uint32_t i = 0; i < 3; ++i) window = (window << 8) | (i < span ? p[i] : 0u);
    return (window >> (24 - shift - bits)) & ((uint32_t(1) << bits) - 1);
}

inline void writePackedSample(uint8_t* row, uint32_t x, uint32_t bits, uint32_t value) {
    if (bits == 8) {
        row[x] = uint8_t(value);
        return;
    }
    if (bits == 16) {
        row[2 * size_t(x)] = uint8_t(value >> 8);
        row[2 * size_t(x) + 1] = uint8_t(value);
        return;
    }
    const uint64_t bitPos = uint64_t(x) * bits;
    uint8_t* p = row + bitPos / 8;
    const uint32_t shift = uint32_t(bitPos % 8);
    const uint32_t span = (shift + bits + 7) / 8;
    const uint32_t mask = ((uint32_t(1) << bits) - 1) << (24 - shift - bits);
    const uint32_t v = (value << (24 - shift - bits)) & mask;
    for (uint32_t i = 0; i < span; ++i) {
        const uint32_t s = 16 - 8 * i;
        p[i] = uint8_t((p[i] & ~(mask >> s)) | (v >> s));
    }
}

}  // namespace jbig::host
