// The decoder's stripe routines: the compiled copy of the loops the process
// chose, and each copy by name.
#include "decoder/stripe_routines.h"

namespace jbig {

const DecoderLoops& decoderLoops(StripeLoops loops) {
#if JBIG_HAVE_X86_64_V3_LOOPS
    if (loops == StripeLoops::x86_64_v3) return x86_64_v3::kDecoderLoops;
#endif
    (void)loops;
    return baseline::kDecoderLoops;
}

uint32_t decodeStripeFast(DecoderState* st, const uint8_t* bytes, uint32_t count, const DecodeRequest* request) {
    return decoderLoops(stripeLoopsInUse()).stripeFast(st, bytes, count, request);
}

uint32_t decodeStripeLayered(DecoderState* st, const uint8_t* bytes, uint32_t count, const DecodeRequest* request) {
    return decoderLoops(stripeLoopsInUse()).stripeLayered(st, bytes, count, request);
}

}  // namespace jbig
