// The resolution-reduction table of T.82: 4096 entries of 0 or 1, indexed by
// (bit 11..0) L(X-1,i-1) L(X,i-1) L(X-1,i) H(2X-1..2X+1, 2i-1) H(.., 2i) H(.., 2i+1).
#pragma once

#include <cstdint>

namespace jbig {

extern const uint8_t resolutionReductionTable[4096];

}  // namespace jbig
