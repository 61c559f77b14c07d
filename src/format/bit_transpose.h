// Transposes 8 x 8 bit blocks: eight bytes of 8-bit pixels to one byte of
// each of their eight bit planes and back, in 3 steps instead of 64 bit moves.
#pragma once

#include <cstdint>

namespace jbig {

// Bytes b0 .. b7 held most significant first (b0 in bits 63 .. 56), each
// byte's bits most significant first: bit j of row i becomes bit i of row j.
inline uint64_t transposeBits8x8(uint64_t x) {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

// Eight bytes as a block (p[0] most significant), and back.
inline uint64_t loadBlock8(const uint8_t* p) {
    uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x = (x << 8) | p[i];
    return x;
}
inline void storeBlock8(uint64_t x, uint8_t* p) {
    for (int i = 7; i >= 0; --i, x >>= 8) p[i] = uint8_t(x);
}

}  // namespace jbig
