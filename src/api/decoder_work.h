// Internal: the cost a streaming decoder has run up, for test and fuzz
// harnesses that bound what a stream may cost (not part of jbig.h).
#pragma once

#include <cstdint>

#include "jbig.h"

namespace jbig::api {

// Decisions decoded so far: each decoded line's width once, at any layer and
// plane (the core's DecoderState::work); 0 before the core was set up or for
// a null decoder.
uint64_t decoderWork(const jbig_decoder* decoder);

}  // namespace jbig::api
