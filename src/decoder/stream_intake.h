// Stream intake: the decoder's only entry for the bytes after the header.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"

namespace jbig {

// Intake statuses besides kCoreOk and the errors.
inline constexpr CoreResult kStatusMoreData = kCoreMoreData;
inline constexpr CoreResult kStatusAborted = kCoreAborted;

// A stripe routine decodes as much of the current stripe as the bytes allow
// and returns how many it consumed (never a marker's ESC).
using StripeRoutine = uint32_t (*)(DecoderState* st, const uint8_t* bytes, uint32_t count,
                                   const DecodeRequest* request);

// Feeds one block (only the low 16 bits of length count). *consumed is the
// count of the block's bytes already consumed and is advanced. request is
// the one the decoder was set up with (null: rows into output). Returns
// kCoreMoreData (give more), kCoreOk (image complete or wanted layer done),
// kCoreAborted (ABORT), kCoreInvalidArgument (no block), kCoreBadStream, or
// a delivery error.
CoreResult feedDecoder(DecoderState* st, const uint8_t* bytes, uint32_t length, uint16_t* consumed,
                       const DecodeRequest* request, uint8_t* output, StripeRoutine routine);

}  // namespace jbig
