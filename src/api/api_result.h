// Result codes of the C library: the codec core's codes in the library's terms.
#pragma once

#include <cstdint>

namespace jbig::api {

// The jbig_result for a core result (CoreResult, by a table; the encoder's
// results keep the same numbers). `fallback` is returned for a code the
// library does not expect from the call at hand.
int fromCoreResult(int32_t core, int fallback);

}  // namespace jbig::api
