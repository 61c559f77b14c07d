// The encoder's stripe loops: the compiled copy an encoding runs, and each
// copy by name.
#include "encoder/stripe_loops.h"

#include "encoder/diff_stripe.h"
#include "encoder/encoder_state.h"

namespace jbig {

const EncoderLoops& encoderLoops(StripeLoops loops) {
#if JBIG_HAVE_X86_64_V3_LOOPS
    if (loops == StripeLoops::x86_64_v3) return x86_64_v3::kEncoderLoops;
#endif
    (void)loops;
    return baseline::kEncoderLoops;
}

const EncoderLoops& encoderLoopsOf(const EncoderState& st) {
    return st.loops != nullptr ? *st.loops : encoderLoops(stripeLoopsInUse());
}

LowestLineCoder lowestLineCoderFor(bool twoLine, uint32_t tx) {
    return encoderLoops(stripeLoopsInUse()).lineCoderFor(twoLine, tx);
}

int32_t encodeDiffStripe(EncoderState* st, uint32_t s, uint32_t d, uint32_t plane) {
    return encoderLoopsOf(*st).diffStripe(st, s, d, plane);
}

}  // namespace jbig
