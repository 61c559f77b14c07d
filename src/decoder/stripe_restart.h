// Starting a single-layer, single-plane decoder at a stripe that follows an
// SDRST: such a stripe stands alone, so a decoder that has read nothing of
// the stripes before it decodes it exactly as one that read them all. The
// stripe runs between SDRST markers can so be decoded side by side.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"

namespace jbig {

// Whether the state can be placed at a stripe after an SDRST: one layer, one
// plane, set up and standing at the start of a stripe (nothing of it read).
bool canRestartAtStripe(const DecoderState* st);

// Places the state at the start of stripe `stripe` (below stripeCount) as
// the intake leaves it after the SDRST that ends stripe - 1: the stripe
// counter set, the coder reset with its contexts cleared, the rows above
// counting as 0, no AT move pending, typical prediction afresh, and nothing
// left to step over (a private table belongs to the first stripe's bytes).
void restartAtStripe(DecoderState* st, uint32_t stripe);

}  // namespace jbig
