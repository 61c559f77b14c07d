// The two stripe routines handed to the intake: decodeStripeFast for
// single-layer images, decodeStripeLayered for progressive ones. Both run
// the compiled copy of the stripe loops the process chose
// (format/stripe_loops.h); decoderLoops names a copy's routines directly.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"
#include "decoder/stream_intake.h"
#include "format/stripe_loops.h"

namespace jbig {

// Lowest layer of a single-layer image, into the planes' stripe buffers.
uint32_t decodeStripeFast(DecoderState* st, const uint8_t* bytes, uint32_t count,
                          const DecodeRequest* request);
// Any layer of a progressive image, into the planes' layer buffers.
uint32_t decodeStripeLayered(DecoderState* st, const uint8_t* bytes, uint32_t count,
                             const DecodeRequest* request);

// The stripe routines of one compiled copy of the loops.
struct DecoderLoops {
    StripeRoutine stripeFast;     // decodeStripeFast
    StripeRoutine stripeLayered;  // decodeStripeLayered
};
// The routines of `loops` (the baseline's where this build lacks that copy).
const DecoderLoops& decoderLoops(StripeLoops loops);

// The functions of the copy this file belongs to (format/stripe_loops.h).
namespace JBIG_STRIPE_LOOPS {
uint32_t decodeStripeFast(DecoderState* st, const uint8_t* bytes, uint32_t count, const DecodeRequest* request);
uint32_t decodeStripeLayered(DecoderState* st, const uint8_t* bytes, uint32_t count, const DecodeRequest* request);
// Internal: the lowest-layer procedure on the given plane's rows. row0 is the
// stripe's first row; the two rows above it lie directly before it.
uint32_t decodeLowestStripe(DecoderState* st, const uint8_t* bytes, uint32_t count, uint8_t* row0,
                            uint32_t width, uint32_t height);
// Internal: one stripe of differential layer d >= 1.
uint32_t decodeDifferentialStripe(DecoderState* st, const uint8_t* bytes, uint32_t count, uint32_t d);
extern const DecoderLoops kDecoderLoops;
}  // namespace JBIG_STRIPE_LOOPS

// Every copy's routines, for the choice above.
namespace baseline {
extern const DecoderLoops kDecoderLoops;
}
#if JBIG_HAVE_X86_64_V3_LOOPS
namespace x86_64_v3 {
extern const DecoderLoops kDecoderLoops;
}
#endif

}  // namespace jbig
