// Side-by-side coding of the bit planes of stripes. Each plane has its own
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

// Where a run's plane lines come from: fills `count` lines of plane `plane`
// from image row `row` on into `lines`, lineBytes bytes apart (padding bits 0).
using PlaneLineSource = void (*)(const void* context, uint32_t plane, uint64_t row, uint32_t count, uint8_t* lines,
                                 uint32_t lineBytes);

// Single layer: whole stripes firstStripe .. firstStripe + stripes - 1, rows
// firstRow .. firstRow + rows - 1 of the image (the last stripe may be short
// only where the image ends).
struct PlaneRun {
    uint32_t firstStripe;
    uint32_t stripes;
    uint64_t firstRow;
    uint64_t rows;
    PlaneLineSource source;
    const void* context;
};

struct ArithEncoder;
struct ContextStates;

struct ParallelPlanes {
    WorkerPool* pool;
    uint32_t P;
    uint32_t chunks;     // chunks of a run's stripes per plane: 1, or more with SDRST
    // Slots: slot c * P + p codes chunk c of plane p.
    PlaneStore* stores;  // P x chunks of them
    // Runs: per slot, its stripe window (the two rows above, then the
    // stripe's rows), and where each stripe of its chunk ends in its store.
    uint8_t** windows;
    uint64_t* windowRows;
    uint64_t** stripeEnds;
    uint32_t* endsCapacity;
    // Slots of chunks after the first: contexts of their own (chunk 0 codes
    // with the encoder's).
    ContextStates** states;
};

// Sets up stores for P planes and a pool of at most `threads` threads (one
// per plane at most; with stripeRuns, for stripes that all end with SDRST,
// one per slot at most, the chunks making up the threads beyond one per
// plane). Returns 1, or kCoreNoMemory (nothing stays allocated).
// A pool that could not be had leaves pool null: the planes are then coded
// one after another through the same stores.
int32_t openParallelPlanes(ParallelPlanes* pp, uint32_t P, uint32_t threads, bool stripeRuns = false);
void closeParallelPlanes(ParallelPlanes* pp);

// Codes a run of whole stripes, every plane's stripes on one thread of the
// pool with its own window (the rows above a run's first stripe are the
// plane's from the run before), then writes the entities in stream order
// (stripe by stripe, plane by plane). st->height must count the run's rows.
// Returns 1, kCoreNoMemory (a window or store could not grow, on whichever
// thread), kCoreWriteFailed or the sink's emitter failure.
int32_t codeStripeRunInParallel(EncoderState* st, ParallelPlanes* pp, const PlaneRun& run);

// The emitter of a PlaneStore's sink (context: the store): appends to its
// data, growing it. 1 or kCoreNoMemory.
int32_t appendToStore(void* context, const uint8_t* bytes, uint32_t count);

// Appends `count` bytes to a sink through its staging buffer; 1 or the
// sink's failure.
int32_t sinkPutBytes(ByteSink* sink, const uint8_t* bytes, uint64_t count);

}  // namespace jbig
