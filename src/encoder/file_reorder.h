// Block copies inside the output file that put the layers, coded from the
// highest down, into the stream order (lowest layer first).
#pragma once

#include <cstdint>

namespace jbig {

// Appends a copy of `count` bytes from offset `from` to the end of the file,
// 1024 bytes at a time through `block` (at least 1024 bytes). Returns 1, or
// kCoreWriteFailed when a seek, read or write falls short.
int32_t appendFileRange(const void* request, int32_t handle, int32_t from, int32_t count, uint8_t* block);

// Moves everything from `source` to the end of the file down to
// `destination` (< source), front to back, and ends the file behind it.
// Returns 1 or kCoreWriteFailed.
int32_t moveFileTail(const void* request, int32_t handle, int32_t source, int32_t destination,
                     uint8_t* block);

// The whole reordering: positions[j] is where coded layer j starts (layer D
// first in the file, so positions[D] < ... < positions[0]).
int32_t reorderLayers(const void* request, int32_t handle, const int32_t* positions, uint32_t D,
                      uint8_t* block);

}  // namespace jbig
