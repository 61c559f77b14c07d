// The memory budget of an encode: the figure jbig_compare's memory goals
// compare an encode's peak with.
#pragma once

#include <cstdint>

#include "support/pnm_image.h"

namespace jbig::bench {

// What an encode is meant to hold at most: one stripe window of every plane
// (plus the packed rows of a multi-plane window and the row cache), the two
// lower-layer image sets, the context memories and the small fixed parts.
uint64_t encodeBudget(const PnmImage& image, int layers, bool fileSave);

}  // namespace jbig::bench
