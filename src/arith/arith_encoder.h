// Adaptive arithmetic encoder writing protected stripe coded data into an ArithSink.
#pragma once

#include <cstdint>

#include "arith/context_states.h"
#include "arith/probability_table.h"

namespace jbig {

struct ArithSink;

struct ArithEncoder {
    uint32_t C;
    uint32_t A;
    ContextStates* states;
    uint32_t SC;
    int32_t CT;
    int32_t BUFFER;
};

// Starts a stripe; firstStripe clears all 4096 context states.
void arithStart(ArithEncoder* enc, bool firstStripe);
// Everything but the common case: the interval exchange, the state update
// and the renormalisation with its byte take-outs. `a` is A - q.
void arithEncodeRenormalise(ArithEncoder* enc, uint8_t& state, uint32_t pixel, uint32_t a, uint32_t q,
                            ArithSink* sink);

// Codes one decision (bit 0 of pixel) under context cx (< 4096). Inline so
// that the common case, an MPS that leaves A at 0x8000 or above, costs one
// state read, one table read, a subtraction and a comparison in the caller's
// loop, and writes nothing but A.
inline void arithEncode(ArithEncoder* enc, uint32_t cx, uint32_t pixel, ArithSink* sink) {
    uint8_t& state = enc->states->state[cx];
    const uint32_t s = state;
    const uint32_t q = LSZ[s & 0x7F];
    const uint32_t a = enc->A - q;
    if (a >= 0x8000 && ((pixel ^ (s >> 7)) & 1) == 0) [[likely]] {
        enc->A = a;
        return;
    }
    arithEncodeRenormalise(enc, state, pixel, a, q, sink);
}
// Takes bits 19..26 of C out as the next byte of the code stream (bit 27 a
// carry into the bytes taken out but not yet final: BUFFER, -1 for none, and
// the SC withheld 0xFF bytes behind it). C is passed apart from enc, so that
// a coder whose C lives in a local keeps it there.
void arithTakeOutByteOf(ArithEncoder* enc, uint32_t C, ArithSink* sink);
// Writes the last bytes of the stripe's code stream.
void arithFlush(ArithEncoder* enc, ArithSink* sink);

}  // namespace jbig
