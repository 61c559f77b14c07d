// Adaptive arithmetic encoder writing protected stripe coded data into a ByteSink.
#pragma once

#include <cstdint>

#include "arith/context_states.h"

namespace jbig {

struct ByteSink;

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
// Codes one decision (bit 0 of pixel) under context cx (< 4096).
void arithEncode(ArithEncoder* enc, uint32_t cx, uint32_t pixel, ByteSink* sink);
// Writes the last bytes of the stripe's code stream.
void arithFlush(ArithEncoder* enc, ByteSink* sink);

}  // namespace jbig
