// Plane merging and row delivery to the host's RowCallback or a caller's buffer.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"

namespace jbig {

// Delivers rows first .. first + rows - 1 of layer `layer` (for D = 0 the
// single layer, 0). value is the low part of the callback flags (0 to 3).
// Returns 1, or fltErrBadStream when a plane's buffer is missing.
int32_t deliverRows(DecoderState* st, const LoadRequest* request, uint8_t* output, uint32_t rows,
                    uint32_t first, uint32_t value, uint32_t layer);

}  // namespace jbig
