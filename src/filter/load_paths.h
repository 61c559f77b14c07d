// The load paths behind fltLoad and fltLoadBuffer, with the decoder's work
// count (the pixels of the lines decoded, each line's width once at any
// layer) for callers that bound what a stream may cost.
#pragma once

#include <cstdint>

#include "jbig_filter.h"

namespace jbig {

// fltLoad; *work (when not null) receives the decoder's work count on every
// return after the decoder was set up, 0 before.
int32_t loadFileCounted(LoadRequest* request, uint64_t* work);

// fltLoadBuffer; *work as for loadFileCounted.
int32_t loadBufferCounted(const uint8_t* stream, uint32_t size, uint8_t* output, uint32_t wantedWidth,
                          int32_t wantedHeight, uint64_t* work);

}  // namespace jbig
