// Resolution-layer arithmetic shared by the entry points, decoder and encoder.
#pragma once

#include <cstdint>

namespace jbig {

// Size of a dimension after `shift` halvings, each rounding up (shift mod 32).
inline uint32_t ceilShift(uint32_t value, uint32_t shift) {
    shift &= 31;
    uint32_t r = value >> shift;
    if (shift != 0 && (value & ((uint32_t(1) << shift) - 1)) != 0) r += 1;
    return r;
}

// a / b rounded up (b > 0), e.g. the stripes that cover a layer.
inline uint32_t ceilDiv(uint32_t a, uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// How many halvings bring `size` near `wanted` (single-precision rule).
int32_t layerCountFor(double size, double wanted);

}  // namespace jbig
