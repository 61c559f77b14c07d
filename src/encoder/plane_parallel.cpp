// Side-by-side coding of the bit planes of a stripe into per-plane stores.
#include "encoder/plane_parallel.h"

#include <cstring>

#include "encoder/encoder_memory.h"
#include "encoder/encoder_state.h"
#include "encoder/lowest_stripe.h"
#include "jbig_filter.h"

namespace jbig {

namespace {

inline constexpr uint64_t kFirstStoreBytes = 4096;

int32_t appendToStore(void* context, const uint8_t* bytes, uint32_t count) {
    auto* store = static_cast<PlaneStore*>(context);
    if (count > store->capacity - store->size) {
        uint64_t cap = store->capacity < kFirstStoreBytes ? kFirstStoreBytes : store->capacity;
        while (cap - store->size < count) cap *= 2;
        uint8_t* bigger = allocArray<uint8_t>(cap);
        if (bigger == nullptr) return fltErrNoMemory;
        if (store->size != 0) std::memcpy(bigger, store->data, store->size);
        freeBlock(store->data);
        store->data = bigger;
        store->capacity = cap;
    }
    std::memcpy(store->data + store->size, bytes, count);
    store->size += count;
    return fltSuccess;
}

struct StripeJob {
    const EncoderState* st;
    ParallelPlanes* pp;
    uint32_t s;
    uint8_t* const* windows;
};

void codePlaneStripe(void* context, uint32_t p) {
    const auto* job = static_cast<const StripeJob*>(context);
    PlaneStore& store = job->pp->stores[p];
    EncoderState local = *job->st;
    local.sink = &store.sink;
    local.hiRows = job->windows[p];
    int32_t r = encodeLowestStripe(&local, job->s, p);
    const int32_t drained = sinkDrain(&store.sink);
    if (r >= 1) r = drained;
    // A store that could not grow is what was lost (the stripe coder calls it lost output).
    if (store.sink.failure != fltSuccess) r = store.sink.failure;
    store.result = r;
}

}  // namespace

int32_t sinkPutBytes(ByteSink* sink, const uint8_t* bytes, uint64_t count) {
    while (count > 0) {
        if (sink->count >= sink->capacity) {
            const int32_t r = sinkDrain(sink);
            if (r < 1) return r;
        }
        const uint64_t room = sink->capacity - sink->count;
        const uint32_t n = uint32_t(count < room ? count : room);
        std::memcpy(sink->staging + sink->count, bytes, n);
        sink->count += n;
        bytes += n;
        count -= n;
    }
    if (sink->count >= sink->capacity) return sinkDrain(sink);
    return sink->failure == fltSuccess ? fltSuccess : sink->failure;
}

int32_t openParallelPlanes(ParallelPlanes* pp, uint32_t P, uint32_t threads) {
    std::memset(pp, 0, sizeof *pp);
    pp->stores = allocArray<PlaneStore>(P);
    if (pp->stores == nullptr) return fltErrNoMemory;
    std::memset(pp->stores, 0, sizeof(PlaneStore) * P);
    pp->P = P;
    for (uint32_t p = 0; p < P; ++p) {
        if (sinkOpenEmitter(&pp->stores[p].sink, appendToStore, &pp->stores[p]) < 1) {
            closeParallelPlanes(pp);
            return fltErrNoMemory;
        }
    }
    const uint32_t n = resolveThreadCount(threads);
    pp->pool = createWorkerPool(n < P ? n : P);
    return fltSuccess;
}

void closeParallelPlanes(ParallelPlanes* pp) {
    destroyWorkerPool(pp->pool);
    pp->pool = nullptr;
    if (pp->stores != nullptr) {
        for (uint32_t p = 0; p < pp->P; ++p) {
            PlaneStore& store = pp->stores[p];
            // Nothing staged is wanted any more: the stream is complete or given up.
            store.sink.count = 0;
            sinkFinishEmitter(&store.sink);
            freeBlock(store.data);
        }
        freeBlock(pp->stores);
    }
    pp->P = 0;
}

int32_t codeStripeInParallel(EncoderState* st, ParallelPlanes* pp, uint32_t s, uint8_t* const* windows) {
    StripeJob job{st, pp, s, windows};
    runWorkerTasks(pp->pool, pp->P, codePlaneStripe, &job);
    int32_t r = fltSuccess;
    for (uint32_t p = 0; p < pp->P; ++p) {
        PlaneStore& store = pp->stores[p];
        if (r >= 1) r = store.result;
        if (r >= 1) r = sinkPutBytes(st->sink, store.data, store.size);
        store.size = 0;
    }
    return r;
}

}  // namespace jbig
