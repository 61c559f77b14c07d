// Placing a decoder at a stripe after an SDRST or at a layer's first stripe.
#include "decoder/stripe_restart.h"

namespace jbig {

bool canRestartAtStripe(const DecoderState* st) {
    return st->P == 1 && st->coders != nullptr && (st->D == 0 || st->layerBuf != nullptr) && st->markerLen == 0 &&
           st->lineX == 0 && st->lineInStripe == 0 && st->atMoveCount == 0 && st->skippedData == 0;
}

void restartAtStripe(DecoderState* st, uint32_t layer, uint32_t stripe) {
    st->counter[0] = st->counter[1] = st->counter[2] = 0;
    stripeCounter(st) = stripe;
    layerCounter(st) = layer;
    ArithDecoder& dec = st->coders[0][layer];
    dec.keepContexts = 0;
    resetArithDecoder(&dec);
    // The stripe routine starts the AT pixel and the LNTP afresh at a stripe
    // that follows an SDRST (or a layer's first), and counts the rows above
    // it (its own layer's and the low row above) as 0.
    st->resetSeen[0][layer] = stripe > 0 ? 1 : 0;
    st->lineX = 0;
    st->lineInStripe = 0;
    st->atMoveCount = 0;
    st->tpPending = 1;
    st->commentSkip = 0;
    st->markerLen = 0;
    st->skippedData = 0;
}

}  // namespace jbig
