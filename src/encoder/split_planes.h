// Bit-plane separation: packed P-bit pixel rows into P one-bit plane rows.
#pragma once

#include <cstdint>

namespace jbig {

// Splits `rows` packed rows of packedRowBytes bytes into the P plane buffers
// (planeRowBytes bytes per row each): the most significant bit of every pixel
// goes to plane P - 1, the least significant to plane 0. The planes are
// cleared first; padding bits of the packed rows land in the planes' padding.
// Returns 1, or kCoreInvalidArgument when packed or planes is null.
int32_t splitPlanes(uint32_t P, const uint8_t* packed, uint32_t packedRowBytes, uint8_t* const* planes,
                    uint32_t planeRowBytes, uint32_t rows);

// Turns plain planes (plane P - 1 = most significant bit) into the planes of
// the Gray-coded pixel values with plane 0 carrying the most significant bit,
// as Gray-coded JBIG files order them. Works in place on `bytes` bytes of each
// plane and reorders the plane pointers.
void grayCodePlanes(uint32_t P, uint8_t** planes, uint64_t bytes);

}  // namespace jbig
