// The library's pixel rows (P-bit pixels packed one after another, most
// significant bit first) against the codec's plane lines (one bit per pixel,
// ceil(width / 8) bytes, padding bits 0).
#pragma once

#include <cstddef>
#include <cstdint>

namespace jbig::api {

inline constexpr uint32_t kMaxPlanes = 32;

// ceil(width * planes / 8); 0 for planes 0 or above kMaxPlanes.
uint64_t packedRowBytes(uint32_t width, uint32_t planes);

// Splits one packed row into P plane lines (lineBytes each, padding cleared).
// Plain: the pixel's most significant bit into plane P - 1; gray: the
// Gray code of the value, its most significant bit into plane 0.
void splitPixelRow(const uint8_t* row, uint32_t width, uint32_t P, bool gray, uint8_t* const* lines,
                   uint32_t lineBytes);

// One plane's line of a packed row, as splitPixelRow gives it (lineBytes
// bytes, padding cleared), without the other planes: the work of one plane
// when the planes are split side by side.
void extractPlaneLine(const uint8_t* row, uint32_t width, uint32_t P, bool gray, uint32_t plane, uint8_t* line,
                      uint32_t lineBytes);

// Copies the first `bytes` bytes of a row the decoder merged and clears the
// bits after the last of `bits` pixel bits.
void copyPackedRow(uint8_t* out, const uint8_t* merged, uint64_t bytes, uint64_t bits);

}  // namespace jbig::api
