// The two stripe routines handed to the intake: decodeStripeFast for
// single-layer images, decodeStripeLayered for progressive ones.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"

namespace jbig {

// Lowest layer of a single-layer image, into the planes' stripe buffers.
uint32_t decodeStripeFast(DecoderState* st, const uint8_t* bytes, uint32_t count,
                          const DecodeRequest* request);
// Any layer of a progressive image, into the planes' layer buffers.
uint32_t decodeStripeLayered(DecoderState* st, const uint8_t* bytes, uint32_t count,
                             const DecodeRequest* request);

// Internal: the lowest-layer procedure on the given plane's rows. row0 is the
// stripe's first row; the two rows above it lie directly before it.
uint32_t decodeLowestStripe(DecoderState* st, const uint8_t* bytes, uint32_t count, uint8_t* row0,
                            uint32_t width, uint32_t height);
// Internal: one stripe of differential layer d >= 1.
uint32_t decodeDifferentialStripe(DecoderState* st, const uint8_t* bytes, uint32_t count, uint32_t d);

}  // namespace jbig
