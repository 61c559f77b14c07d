// Lowest-layer stripe encoder: one stripe of one plane of layer 0 as a stripe
// data entity (optional ATMOVE, protected coded data, ESC SDNORM/SDRST).
#pragma once

#include <cstdint>

namespace jbig {

struct EncoderState;

// Codes stripe s of plane `plane` at layer 0 from state->hiRows (the stripe's
// first line, or the two lines above it when H = 0 and s > 0). Returns 1,
// kCoreWriteFailed when output was lost, or the failing result of an AT hook.
int32_t encodeLowestStripe(EncoderState* state, uint32_t s, uint32_t plane);

}  // namespace jbig
