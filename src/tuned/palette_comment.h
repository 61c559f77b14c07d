// The palette comment of a tuned stream: the COMMENT segment tagged "JBG"
// right after the header, with the caller's palette or a grey ramp. Its
// presence tells a file loader to merge 2 to 8 planes plainly.
#pragma once

#include <cstdint>

#include "jbig_tuned.h"

namespace jbig {

// The palette comment: the caller's entries, or the grey ramp from black to
// white that makes a loader merge 2 to 8 plain planes plainly. Returns its
// length; writes it when out is not null.
uint32_t paletteComment(uint32_t P, const JbigTunedParams& params, uint8_t* out);

}  // namespace jbig
