// Compile-time checks of the resolution-reduction table.
#include "format/reduction_table.h"

namespace jbig {
namespace {

using reduction_bits::highBit;

static_assert(highBit(-1, -1) == 8 && highBit(1, -1) == 6 && highBit(0, 0) == 4 && highBit(1, 1) == 0);
// White stays white and black stays black.
static_assert(resolutionReductionTable[0] == 0);
static_assert(resolutionReductionTable[0xFFF] == 1);
// A lone black high-resolution pixel at the centre does not survive; with
// one black edge neighbour it does.
static_assert(resolutionReductionTable[1u << highBit(0, 0)] == 0);
static_assert(resolutionReductionTable[(1u << highBit(0, 0)) | (1u << highBit(1, 0))] == 1);

}  // namespace
}  // namespace jbig
