// Side-by-side coding of the bit planes of a stripe. Each plane has its own
// coder and contexts, so the planes' stripe data entities are independent
// coding problems: every plane codes into a byte store of its own, with a
// copy of the encoder state that shares the per-plane coders (each task
// touches only its plane's), and the stores are then written to the
// encoder's sink in plane order, the order the planes' entities of one
// stripe take in the stream. The bytes are those of the plane-by-plane loop.
#pragma once

#include <cstdint>

#include "encoder/byte_sink.h"
#include "parallel/worker_pool.h"

namespace jbig {

struct EncoderState;

// One plane's coded bytes of the current run of stripes.
struct PlaneStore {
    ByteSink sink;       // emits into data
    uint8_t* data;
    uint64_t size;
    uint64_t capacity;
    int32_t result;      // 1, or the plane's first failure
};

struct ParallelPlanes {
    WorkerPool* pool;
    uint32_t P;
    PlaneStore* stores;  // P of them
};

// Sets up stores for P planes and a pool of at most `threads` threads (one
// per plane at most). Returns 1, or fltErrNoMemory (nothing stays allocated).
// A pool that could not be had leaves pool null: the planes are then coded
// one after another through the same stores.
int32_t openParallelPlanes(ParallelPlanes* pp, uint32_t P, uint32_t threads);
void closeParallelPlanes(ParallelPlanes* pp);

// Single layer: codes stripe s of every plane from windows[p] (as
// codeDrivenStripe), then writes the planes' entities to st->sink in plane
// order. Returns 1, fltErrNoMemory (a store could not grow, on whichever
// thread), fltErrWrite or the sink's emitter failure.
int32_t codeStripeInParallel(EncoderState* st, ParallelPlanes* pp, uint32_t s, uint8_t* const* windows);

// Appends `count` bytes to a sink through its staging buffer; 1 or the
// sink's failure.
int32_t sinkPutBytes(ByteSink* sink, const uint8_t* bytes, uint64_t count);

}  // namespace jbig
