// One encoding fed row by row: single-layer stripes with fixed choices leave
// as soon as they are coded (header and comments first, NEWLEN at the end for
// an open height); progressive encodings with fixed choices code every
// layer's stripes as the top layer's come in and write layer 0 as it goes,
// layers 1 and up at the end (progressive_windows.h); tuned encodings, and
// progressive ones of an open height (whose layer count waits for the
// height), gather the image and code it at the end. The bytes go to a
// jbig_write_fn.
#pragma once

#include <cstdint>

#include "api/api_memory.h"
#include "api/encode_params.h"
#include "api/options_intake.h"
#include "encoder/byte_sink.h"
#include "encoder/encoder_state.h"
#include "encoder/plane_parallel.h"
#include "encoder/progressive_windows.h"
#include "jbig.h"

namespace jbig::api {

struct EncoderSession {
    uint32_t width = 0;
    uint32_t height = 0;  // JBIG_HEIGHT_UNKNOWN until the end
    uint32_t planes = 0;
    jbig_encode_params params{};
    CallerMemory memory;  // the allocator of every block the session holds
    EncodePlan plan{};
    bool wholeImage = false;  // tuned, or progressive of an open height: rows gathered, coded at the end
    uint64_t rowBytes = 0;    // packed input row
    jbig_write_fn write = nullptr;
    void* user = nullptr;

    // Stripes as they come.
    EncoderState st{};
    bool stLive = false;
    ByteSink sink{};
    bool sinkOpen = false;
    uint8_t* windows[32] = {};  // per plane: two rows above, then the stripe's rows
    uint64_t windowRows = 0;    // rows each window holds now
    uint32_t lineBytes = 0;
    uint32_t stripe = 0;
    uint64_t rowsInStripe = 0;
    // threads > 1 and 2 or more planes, or SDRST stripe ends: the planes
    // (and with SDRST chunks of stripes) of runs of whole stripes side by
    // side, from the caller's rows where a push brings whole stripes, else
    // from the rows of the stripe begun (rowsInStripe of them).
    ParallelPlanes parallel{};
    bool parallelOpen = false;
    GrowBuffer pending;
    // Progressive: every layer coded from stripe windows as the top layer's
    // stripes come in (the planes side by side with threads to spare).
    ProgressiveWindows progressive{};
    bool progressiveOpen = false;

    // The whole image: rows gathered here, or the caller's (one-call encodes).
    GrowBuffer gathered;
    const uint8_t* borrowed = nullptr;
    uint64_t borrowedStride = 0;

    uint64_t rowsPushed = 0;
    int failure = JBIG_OK;
    bool finished = false;
};

// Sets the session up and, for stripes as they come, writes the header and
// comments. JBIG_OK or an error (the session then holds nothing).
int encoderStart(EncoderSession* s, uint32_t width, uint32_t height, uint32_t planes,
                 const jbig_encode_params& params, jbig_write_fn write, void* user);

// Takes `count` rows, `stride` bytes apart.
int encoderPush(EncoderSession* s, const uint8_t* rows, uint64_t stride, uint32_t count);

// Codes what is left; the stream is complete on JBIG_OK.
int encoderFinish(EncoderSession* s);

void encoderRelease(EncoderSession* s);

}  // namespace jbig::api
