// Differential-layer stripe encoder: one stripe of one plane of a layer d >= 1,
// coded against the whole layer d - 1 image.
#pragma once

#include <cstdint>

namespace jbig {

struct EncoderState;

// Codes stripe s of plane `plane` at layer d from state->hiRows (the stripe's
// first line, or the two lines above it when d = H and s > 0) and
// state->loRows (line y0 / 2 of layer d - 1). Returns 1, kCoreWriteFailed when
// output was lost, or the failing result of an AT hook.
int32_t encodeDiffStripe(EncoderState* state, uint32_t s, uint32_t d, uint32_t plane);

}  // namespace jbig
