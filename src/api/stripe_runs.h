// Decoding the runs of stripes between SDRST markers side by side. A stripe
// after an SDRST stands alone, so the stream's bytes are scanned for stripe
// ends as they arrive (api/../format/stripe_end_scan.h) and cut into runs
// that each end with an SDRST (or at the image's end); once enough complete
// runs wait (one per thread, or the image's end, or the stream's end), each
// run is decoded on the pool by a decoder of its own placed at the run's
// first stripe, and the runs' rows leave the session in order on the calling
// thread. Bytes of a run not yet complete wait; the session's own decoder
// takes over, in order, wherever the stream gives nothing to split: a layer
// whose first stripe ends with SDNORM (no SDRST met in it yet), a NEWLEN,
// ABORT or unknown marker (from the last SDRST on), a run that outgrows what
// may wait. Used for one-plane streams when the options ask for more than
// one thread.
//
// Progressive streams: every stripe of a layer comes before the next
// layer's, and each layer's last stripe ends a run, so the runs of a layer
// are decoded side by side once the layer below is complete. A run's
// decoder reads the session's buffer of the layer below; below the
// delivered layer it writes into the session's buffer of its own layer
// (whole, as the session's own decoder would hold it), and the session
// frees the layer below once the runs complete a layer; the delivered
// layer's runs decode into stripe windows of their own decoders and hand
// their rows over as above. Besides the session's layer buffers this holds
// each run decoder's contexts and stripe window, the waiting bytes and the
// rows of one batch of delivered-layer runs.
#pragma once

#include <cstdint>

#include "api/decoder_session.h"

namespace jbig::api {

// True when the session's options and stream call for it (core set up).
bool wantsStripeRuns(const DecoderSession& s);

// JBIG_OK or the session's failure (no memory).
int startStripeRuns(DecoderSession* s);

// Bytes after the header: as feedCore (JBIG_OK, JBIG_DONE or the failure).
int feedStripeRuns(DecoderSession* s, const uint8_t* data, uint64_t size, uint64_t* consumed);

// The stream ended: every waiting byte is decoded, in order. JBIG_OK or the
// failure; the caller then finishes as for the one decoder.
int finishStripeRuns(DecoderSession* s);

// Frees the runs' decoders and the pool; safe when there are none.
void releaseStripeRuns(DecoderSession* s);

// Decisions decoded by the runs' decoders for rows that left the session.
uint64_t stripeRunsWork(const DecoderSession& s);

}  // namespace jbig::api
