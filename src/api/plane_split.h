// Decoding the planes of a multi-plane stream side by side: the stream after
// the header goes through the plane router into one single-plane decoding
// session per plane; once 8 KiB wait (or the image's end is routed) and the
// push that brought them has no more behind them, every plane's session
// takes its new bytes on a thread of the pool, then the rows all planes have
// completed are merged (plainly or from Gray code) and leave the session in
// order, on the calling thread. Used when the options ask for more than one
// thread and the stream has 2 or more planes.
#pragma once

#include <cstdint>

#include "api/decoder_session.h"

namespace jbig::api {

// True when the session's options and stream call for it (header known).
bool wantsPlaneSplit(const DecoderSession& s);

// Sets the planes' sessions up from the header the session parsed (s->bih).
// JBIG_OK or an error (kept as the session's failure).
int startPlaneSplit(DecoderSession* s);

// Bytes after the header: as feedCore (JBIG_OK, JBIG_DONE or the failure).
int feedPlaneSplit(DecoderSession* s, const uint8_t* data, uint64_t size, uint64_t* consumed);

// The stream ended: as sessionFinish after the start.
int finishPlaneSplit(DecoderSession* s);

// Frees the planes' sessions and the pool; safe when there are none.
void releasePlaneSplit(DecoderSession* s);

// Decisions decoded so far by every plane's session.
uint64_t planeSplitWork(const DecoderSession& s);

}  // namespace jbig::api
