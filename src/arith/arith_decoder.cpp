// Stripe start of the adaptive arithmetic decoder.
#include "arith/arith_decoder.h"

namespace jbig {

// With A = 1 and startup set, the first decision begins with exactly 16
// renormalisation shifts, which load the stripe's first two bytes into the
// code value: the decoder's start-up done by the ordinary loop.
void resetArithDecoder(ArithDecoder* dec) {
    if (!dec->keepContexts) {
        resetContextStates(dec->contexts);
        if (dec->entries) resetContextEntries(*dec->entries);
    }
    dec->C = 0;
    dec->A = 1;
    dec->CT = 0;
    dec->startup = 1;
    dec->inputState = kInputNormal;
}

}  // namespace jbig
