// Sizes of packed rows: the one place a width in pixels becomes bytes. Every
// width the header allows (up to 0xFFFFFFFF) gives the right size; nothing
// wraps.
#pragma once

#include <cstdint>

namespace jbig {

// Bytes of one line of a bit plane: `pixels` one-bit pixels, the last byte
// padded.
constexpr uint32_t planeLineBytes(uint32_t pixels) { return (pixels >> 3) + ((pixels & 7) != 0 ? 1u : 0u); }

// Bytes of one row of `pixels` pixels of `bits` bits each, packed one after
// another (most significant bit first), the last byte padded.
constexpr uint64_t pixelRowBytes(uint64_t pixels, uint32_t bits) { return (pixels * bits + 7) / 8; }

static_assert(planeLineBytes(0) == 0 && planeLineBytes(1) == 1 && planeLineBytes(8) == 1 && planeLineBytes(9) == 2);
static_assert(planeLineBytes(0xFFFFFFF9u) == 0x20000000u && planeLineBytes(0xFFFFFFFFu) == 0x20000000u);
static_assert(pixelRowBytes(0xFFFFFFFFu, 32) == 0x3FFFFFFFCull);

}  // namespace jbig
