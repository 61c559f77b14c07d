// Placing a decoder at a stripe after an SDRST.
#include "decoder/stripe_restart.h"

namespace jbig {

bool canRestartAtStripe(const DecoderState* st) {
    return st->D == 0 && st->P == 1 && st->coders != nullptr && st->markerLen == 0 && st->lineX == 0 &&
           st->lineInStripe == 0 && st->atMoveCount == 0 && st->skippedData == 0;
}

void restartAtStripe(DecoderState* st, uint32_t stripe) {
    st->counter[0] = st->counter[1] = st->counter[2] = 0;
    stripeCounter(st) = stripe;
    ArithDecoder& dec = st->coders[0][0];
    dec.keepContexts = 0;
    resetArithDecoder(&dec);
    st->resetSeen[0][0] = stripe > 0 ? 1 : 0;
    st->lineX = 0;
    st->lineInStripe = 0;
    st->atMoveCount = 0;
    st->tpPending = 1;
    st->commentSkip = 0;
    st->markerLen = 0;
    st->skippedData = 0;
}

}  // namespace jbig
