// Stream intake: the decoder's only entry for the bytes after the header.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"

namespace jbig {

// Intake statuses besides 1 and the error codes.
inline constexpr int32_t kStatusMoreData = 105;
inline constexpr int32_t kStatusAborted = 106;

// A stripe routine decodes as much of the current stripe as the bytes allow
// and returns how many it consumed (never a marker's ESC).
using StripeRoutine = uint32_t (*)(DecoderState* st, const uint8_t* bytes, uint32_t count,
                                   const LoadRequest* request);

// Feeds one block (only the low 16 bits of length count). *consumed is the
// count of the block's bytes already consumed and is advanced. Returns 105
// (give more), 1 (image complete or wanted layer done), 106 (ABORT),
// fltErrInvalidParameter (no block), fltErrBadStream, or a delivery error.
int32_t feedDecoder(DecoderState* st, const uint8_t* bytes, uint32_t length, uint16_t* consumed,
                    const LoadRequest* request, uint8_t* output, StripeRoutine routine);

}  // namespace jbig
