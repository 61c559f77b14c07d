// Starting a one-plane decoder at a stripe that follows an SDRST, or at the
// first stripe of a layer: such a stripe stands alone (contexts cleared, the
// rows above counting as 0, no AT move, typical prediction afresh), so a
// decoder that has read nothing of the stripes before it decodes it exactly
// as one that read them all. A stripe of a differential layer also reads the
// layer below, which must then be complete in the decoder's buffer (the
// caller lends it; it reads only the lower rows of its own stripe, the low
// row above the stripe counting as 0 too). The stripe runs between SDRST
// markers of a layer can so be decoded side by side.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"

namespace jbig {

// Whether the state can be placed at such a stripe: one plane, set up and
// standing at the start of a stripe (nothing of it read).
bool canRestartAtStripe(const DecoderState* st);

// Places the state at the start of stripe `stripe` (below stripeCount) of
// layer `layer` (a held one; 0 for a single-layer stream) as the intake
// leaves it after the SDRST that ends the layer's stripe - 1, or after the
// last stripe of the layer below when `stripe` is 0: the counters set (plane
// 0), the layer's coder reset with its contexts cleared, the rows above
// counting as 0, no AT move pending, typical prediction afresh, and nothing
// left to step over (a private table belongs to the first stripe's bytes).
// Kept: the layer buffers (the complete layer below, and the rows of the
// layer's stripes already decoded, which nothing after an SDRST reads).
void restartAtStripe(DecoderState* st, uint32_t layer, uint32_t stripe);

}  // namespace jbig
