// One decoding of a stream pushed in pieces: header and leading comments
// collected first, then the codec core fed block by block; rows of the
// delivered layer handed to a callback, queued for pulling, or written into a
// caller's buffer. With VLENGTH the rows of the latest stripe are held back
// until the stream shows that no NEWLEN cuts them.
#pragma once

#include <cstdint>

#include "api/api_memory.h"
#include "api/options_intake.h"
#include "decoder/decode_request.h"
#include "decoder/decoder_state.h"
#include "jbig.h"

namespace jbig::api {

// callback: rows of the delivered layer to jbig_row_fn; pull: queued for
// jbig_decoder_read_rows; buffer: into the caller's buffer; layers: the rows
// of every layer up to the delivered one to jbig_layer_row_fn.
enum class RowMode : uint8_t { callback, pull, buffer, layers };

// VLENGTH: the rows of a layer's latest stripe, not yet final.
struct HeldStripe {
    GrowBuffer rows;
    uint32_t first = 0;
    uint32_t count = 0;
};

struct PlaneSplit;
struct StripeRuns;

struct DecoderSession {
    jbig_decode_options options{};
    CallerMemory memory;  // the allocator of every block the session holds
    RowMode mode = RowMode::pull;
    jbig_row_fn rowFn = nullptr;
    jbig_layer_row_fn layerRowFn = nullptr;
    void* user = nullptr;
    // RowMode::buffer: row n at out + n * outStride, out holding outSize bytes.
    uint8_t* out = nullptr;
    uint64_t outSize = 0;
    uint64_t outStride = 0;

    // Stream start (header and leading comments) until the core is set up.
    GrowBuffer prefix;
    bool headerKnown = false;
    bool started = false;
    jbig_info info{};
    Bih bih{};  // the header as parsed once (by the session or its caller); the core is set up from it
    jbig_image image{};

    DecoderState st{};
    bool stLive = false;
    DecodeRequest request{};     // the core's: the image's layer, rows to the session
    uint8_t* scratch = nullptr;  // one delivered row

    // VLENGTH: rows of the latest stripe, not yet final; one entry per layer
    // delivered (RowMode::layers: layers 0 .. image.layer; else one).
    bool holdBack = false;
    // While the held start of the stream is fed with more of the same push
    // behind it: the planes' sessions wait for that too (one dispatch).
    bool moreFollows = false;
    HeldStripe* held = nullptr;
    uint32_t heldLayers = 0;

    // RowMode::pull: rows delivered and not yet read, from queueHead on.
    GrowBuffer queue;
    uint64_t queueHead = 0;
    uint32_t queueFirstRow = 0;
    uint32_t queueRows = 0;

    // One-call decoding: the delivered layer's height as the stream's NEWLEN
    // states it, a NEWLEN the stream's position rule takes. A final row at
    // or past it could only end in that NEWLEN cutting delivered rows, so the
    // session fails there and then (a guard: the position rule says no such
    // row comes before it).
    uint64_t rowCap = UINT64_MAX;

    uint64_t rowsOut = 0;  // rows of the delivered layer that left the session: the last one's number + 1

    int failure = JBIG_OK;  // sticky, negative once the decoding failed
    bool done = false;

    // options.threads > 1 and 2 or more planes: each plane decoded by a
    // single-plane session of its own (api/plane_split.h); null otherwise.
    PlaneSplit* split = nullptr;
    // options.threads > 1, one plane: the runs of stripes between SDRST
    // markers (of each layer in turn) decoded side by side
    // (api/stripe_runs.h); null otherwise.
    StripeRuns* runs = nullptr;
};

// A final row leaves the session (the pixel limit of an open height, then
// the callback, the pull queue or the buffer).
void sessionEmitRow(DecoderSession* s, uint32_t n, const uint8_t* row);

// Bytes after the header to the session's own core decoder, in order; then
// as sessionSettle.
int sessionFeedDecoder(DecoderSession* s, const uint8_t* data, uint64_t size, uint64_t* consumed);

// After the core took bytes: a height a NEWLEN lowered, the held rows once
// the image is done. JBIG_OK, JBIG_DONE or the failure.
int sessionSettle(DecoderSession* s);

// A row of layer `layer` (the delivered one) as the core delivers it (stripe
// by stripe, in order): held back or leaving the session. 1, or 0 once the
// session failed.
int sessionTakeRow(DecoderSession* s, uint32_t layer, uint32_t n, const uint8_t* row);

// Records a failure (the first one stays) and returns the failure kept.
int sessionFail(DecoderSession* s, int code);

// The layer the options select from a stream's facts; JBIG_OK or
// JBIG_ERR_INVALID_ARGUMENT.
int chooseDeliveredLayer(const jbig_info& info, const jbig_decode_options& options, uint32_t* layer);

// The image a decode delivers at that layer (height JBIG_HEIGHT_UNKNOWN while
// the stream has not stated it).
jbig_image imageAt(const jbig_info& info, uint32_t layer, int32_t planeCoding);

// Pushes bytes; *consumed (never null) receives how many were taken.
// JBIG_OK, JBIG_DONE or an error (then also kept in failure).
int sessionPush(DecoderSession* s, const uint8_t* data, uint64_t size, uint64_t* consumed);

// The stream's header, as its caller parsed it, taken in place of its 20
// bytes: the bytes pushed next are those after the header. Only before any
// byte was pushed. JBIG_OK or an error (then also kept in failure).
int sessionTakeHeader(DecoderSession* s, const Bih& bih);

// The stream ended: the rows held back are delivered. JBIG_OK (complete),
// JBIG_ERR_TRUNCATED, JBIG_ERR_NEED_MORE (no header), or the failure.
int sessionFinish(DecoderSession* s);

// Frees everything the session holds (not the session itself).
void sessionRelease(DecoderSession* s);

}  // namespace jbig::api
