// Progressive coding from stripe windows: every layer of an encoding with
// differential layers (ORDER ILEAVE SMID: layers outermost, then stripes,
// then planes), coded from a window of each layer instead of whole images.
// Stripe s of the top layer is reduced into stripe s of the layer below, and
// so on down to layer 0 (a stripe of layer d - 1 is made from the rows of
// stripe s of layer d and the row above it), and stripe s of every layer is
// coded as soon as its rows and those of the layer below are in. Each layer
// and plane has its own coder and contexts, so the planes of a stripe are
// coded side by side on a pool of threads, each plane all its layers.
//
// When every stripe ends with SDRST, stripe s of every layer stands alone:
// its contexts start afresh, the rows above it count as white in the coders
// and in the reduction, and a differential-layer stripe reads only stripe s
// of the layer below. So a run's stripes are also cut into chunks (the
// threads beyond one per plane), each chunk coding its stripes of every
// layer with windows, coders, contexts and stores of its own; the entities
// are then written in the single-threaded order. The parallel path holds,
// per chunk, the windows of every layer and plane (chunks x the one-chunk
// windows) and the coded bytes: those of the run's layer-0 stripes and all
// of layers 1 .. D so far, each byte once.
//
// Layer 0 comes first in the stream: its entities go to the encoder's sink
// as their stripes are coded. The coded bytes of layers 1 .. D are kept in
// stores (one per layer and plane) until the last stripe, as no entity of
// layer 1 may precede the last one of layer 0; finishProgressiveWindows then
// writes them in stream order. So the image is never held: per layer and
// plane a window of L0 x 2^d rows and the two above, and the coded bytes of
// the layers above layer 0. The bytes are those of the whole-image driver
// (codeDrivenLayers), for every thread count.
#pragma once

#include <cstdint>

#include "encoder/plane_parallel.h"
#include "parallel/worker_pool.h"

namespace jbig {

struct EncoderState;
struct ArithEncoder;

struct ProgressiveWindows {
    EncoderState* st;  // set up with D > 0 (setupDrivenEncoder), sink open
    WorkerPool* pool;
    uint32_t P, D;
    uint32_t chunks;   // chunks of a run's stripes per plane: 1, or more with SDRST
    uint32_t stripes;  // stripes of every layer
    uint32_t nextStripe;
    // Slot (c * (D + 1) + d) * P + p: layer d of plane p in chunk c.
    uint8_t** windows;   // the two rows above stripe s, then its rows
    PlaneStore* stores;  // its coded bytes (layer 0: of the current run only)
    ArithEncoder* coders;
    uint8_t* atOffsets;
    uint8_t** marks;  // per chunk and plane (c * P + p): typical-prediction marks of the differential layers
    // Per layer and plane (d * P + p): where each stripe's entity starts and
    // ends in the store of the chunk that coded it (layer 0: stripe k of the
    // current run; layers above: stripe s).
    uint64_t** stripeStarts;
    uint64_t** stripeEnds;
    uint32_t* stripeChunks;  // per stripe: the chunk that coded it
};

// Sets the windows, coders and stores up for st (D > 0, known height) with a
// pool of at most `threads` threads (one per plane at most; with SDRST stripe
// ends, one per plane and chunk, the chunks making up the threads beyond one
// per plane, at most one per stripe). Returns 1,
// kCoreInvalidArgument (a layer below the top under 8 pixels a side, which
// the reduction does not take) or kCoreNoMemory; nothing stays allocated on
// failure.
int32_t openProgressiveWindows(ProgressiveWindows* pw, EncoderState* st, uint32_t threads);
void closeProgressiveWindows(ProgressiveWindows* pw);

// Codes whole stripes run.firstStripe .. + run.stripes - 1 of every layer
// (run.firstStripe is the next stripe; rows of the top layer from the run's
// source, the last stripe short only where the image ends) and writes their
// layer-0 entities to the sink. Returns 1, kCoreNoMemory (a store could not
// grow, on whichever thread), kCoreWriteFailed or the sink's emitter failure.
int32_t codeProgressiveRun(ProgressiveWindows* pw, const PlaneRun& run);

// After the last stripe: the entities of layers 1 .. D in stream order.
// Returns 1 or the sink's failure.
int32_t finishProgressiveWindows(ProgressiveWindows* pw);

}  // namespace jbig
