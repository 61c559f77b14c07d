// Gray-coded bit planes: each pixel value v is coded as g = v ^ (v >> 1),
// plane 0 carrying the most significant bit of g. The one place that codes
// and decodes it: a value at a time, and eight 8-bit values at once.
#pragma once

#include <cstdint>

namespace jbig {

// The value of a Gray code of `bits` bits (1 to 32): each bit is the XOR of
// the code's bits from the top down to it.
inline uint32_t valueOfGray(uint32_t g, uint32_t bits) {
    for (uint32_t shift = 1; shift < bits; shift <<= 1) g ^= g >> shift;
    return g;
}

// The pixel value of Gray-coded planes merged plainly (plane j in bit j of
// the merged value, as a plain merge delivers plane P - 1 first): the code's
// bits come reversed.
inline uint32_t valueOfPlainMergedGray(uint32_t plainValue, uint32_t bits) {
    uint32_t g = 0;
    for (uint32_t i = 0; i < bits; ++i)
        if (plainValue & (uint32_t(1) << i)) g |= uint32_t(1) << (bits - 1 - i);
    return valueOfGray(g, bits);
}

// Per byte of eight 8-bit values: the Gray code of each, and its inverse
// (valueOfGray of each byte).
inline uint64_t grayOfBytes(uint64_t x) { return x ^ ((x >> 1) & 0x7F7F7F7F7F7F7F7Full); }
inline uint64_t valueOfGrayBytes(uint64_t g) {
    g ^= (g >> 1) & 0x7F7F7F7F7F7F7F7Full;
    g ^= (g >> 2) & 0x3F3F3F3F3F3F3F3Full;
    g ^= (g >> 4) & 0x0F0F0F0F0F0F0F0Full;
    return g;
}

}  // namespace jbig
