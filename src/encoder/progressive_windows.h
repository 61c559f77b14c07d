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
    uint32_t stripes;  // stripes of every layer
    uint32_t nextStripe;
    // Slot d * P + p: layer d of plane p.
    uint8_t** windows;      // the two rows above stripe s, then its rows
    PlaneStore* stores;     // its coded bytes (layer 0: of the current run only)
    uint64_t** stripeEnds;  // where each stripe's entity ends in the store
    ArithEncoder* coders;
    uint8_t* atOffsets;
    uint8_t** marks;  // per plane: typical-prediction marks of the differential layers
};

// Sets the windows, coders and stores up for st (D > 0, known height) with a
// pool of at most `threads` threads (one per plane at most). Returns 1,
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
