// Plane merging and row delivery to the request's rowOut or a caller's buffer.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"

namespace jbig {

// Delivers rows first .. first + rows - 1 of layer `layer` (for D = 0 the
// single layer, 0). value is the low part of the row flags (kRowOfDeliveredLayer
// and the others of decoder/decode_request.h).
// Returns 1, or kCoreBadStream when a plane's buffer is missing.
CoreResult deliverRows(DecoderState* st, const DecodeRequest* request, uint8_t* output, uint32_t rows,
                       uint32_t first, uint32_t value, uint32_t layer);

// Merges one row of P plane rows (rowBytesFor(width) bytes each) into P-bit
// pixels, plainly or from Gray code, into out (P x rowBytesFor(width) bytes;
// the bits after the row's width x P are left over from the padding).
void mergePlaneRows(const uint8_t* const* planes, uint32_t P, uint32_t width, bool gray, uint8_t* out);

// D = 0, output buffer (planesInPlace): writes rows first .. first + rows - 1
// of plane `plane`, just decoded into its stripe buffer, into their pixels of
// the output's plain rows, keeping the other planes' bits. Once the last
// plane's stripe is placed the rows are complete. Returns 1, or
// kCoreBadStream when the buffer is missing.
CoreResult placePlaneRows(DecoderState* st, uint8_t* output, uint32_t plane, uint32_t rows, uint32_t first);

}  // namespace jbig
