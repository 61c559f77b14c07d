// Side-by-side coding of the bit planes of a stripe into per-plane stores.
#include "encoder/plane_parallel.h"

#include <cstring>
#include <type_traits>

#include "encoder/encoder_memory.h"
#include "encoder/encoder_state.h"
#include "encoder/lowest_stripe.h"
#include "encoder/stripe_driver.h"
#include "format/layers.h"
#include "format/core_result.h"

namespace jbig {

namespace {

inline constexpr uint64_t kFirstStoreBytes = 4096;

}  // namespace

int32_t appendToStore(void* context, const uint8_t* bytes, uint32_t count) {
    auto* store = static_cast<PlaneStore*>(context);
    if (count > store->capacity - store->size) {
        uint64_t cap = store->capacity < kFirstStoreBytes ? kFirstStoreBytes : store->capacity;
        while (cap - store->size < count) cap *= 2;
        uint8_t* bigger = allocArray<uint8_t>(cap);
        if (bigger == nullptr) return kCoreNoMemory;
        if (store->size != 0) std::memcpy(bigger, store->data, store->size);
        freeBlock(store->data);
        store->data = bigger;
        store->capacity = cap;
    }
    std::memcpy(store->data + store->size, bytes, count);
    store->size += count;
    return kCoreOk;
}

namespace {

struct RunJob {
    const EncoderState* st;
    ParallelPlanes* pp;
    const PlaneRun* run;
    uint32_t lineBytes;
};

bool growPlaneWindow(ParallelPlanes* pp, uint32_t p, uint64_t rows, uint32_t lineBytes) {
    if (pp->windowRows[p] >= rows) return true;
    uint8_t* bigger = allocArray<uint8_t>(rows * lineBytes);
    if (bigger == nullptr) return false;
    std::memset(bigger, 0, rows * lineBytes);
    if (pp->windows[p] != nullptr) std::memcpy(bigger, pp->windows[p], pp->windowRows[p] * lineBytes);
    freeBlock(pp->windows[p]);
    pp->windows[p] = bigger;
    pp->windowRows[p] = rows;
    return true;
}

// The first stripe (within the run) of chunk c, for c = 0 .. chunks.
uint32_t chunkStart(const ParallelPlanes* pp, uint32_t stripes, uint32_t c) {
    return uint32_t(uint64_t(stripes) * c / pp->chunks);
}

void codePlaneRun(void* context, uint32_t slot) {
    const auto* job = static_cast<const RunJob*>(context);
    ParallelPlanes* pp = job->pp;
    const PlaneRun& run = *job->run;
    const uint32_t p = slot % pp->P, c = slot / pp->P;
    const uint32_t from = chunkStart(pp, run.stripes, c), to = chunkStart(pp, run.stripes, c + 1);
    PlaneStore& store = pp->stores[slot];
    const uint32_t lb = job->lineBytes;
    const uint64_t L = job->st->stripeLines;
    store.result = kCoreOk;
    if (from == to) return;
    if (pp->endsCapacity[slot] < to - from) {
        freeBlock(pp->stripeEnds[slot]);
        pp->endsCapacity[slot] = 0;
        pp->stripeEnds[slot] = allocArray<uint64_t>(to - from);
        if (pp->stripeEnds[slot] == nullptr) {
            store.result = kCoreNoMemory;
            return;
        }
        pp->endsCapacity[slot] = to - from;
    }
    const uint64_t most = run.rows < L ? run.rows : L;
    if (!growPlaneWindow(pp, slot, most + 2, lb)) {
        store.result = kCoreNoMemory;
        return;
    }
    EncoderState local = *job->st;
    local.sink = &store.sink;
    // Every chunk codes with a coder of its own on this thread's stack: the
    // planes' shared coders sit side by side, two to a cache line, and the
    // stripe coder writes its coder's registers as bytes leave, so coding in
    // place would bounce those lines between the threads. The first chunk
    // continues its plane's coder and hands it back at the end; a chunk after
    // the first starts afresh with an AT offset of its own (only its plane's
    // entry is used, and never read before its stripes start afresh: nothing
    // of the shared ones, which other slots write, is read here).
    ArithEncoder coders[kMaxDriverPlanes] = {};
    uint8_t atOffsets[kMaxDriverPlanes] = {};
    ArithEncoder* const shared = job->st->coders;
    local.coders = coders;
    if (c == 0) {
        coders[p] = shared[p];
    } else {
        if (pp->states[slot] == nullptr) pp->states[slot] = allocArray<ContextStates>(1);
        if (pp->states[slot] == nullptr) {
            store.result = kCoreNoMemory;
            return;
        }
        coders[p].states = pp->states[slot];
        local.atOffsets = atOffsets;
    }
    struct HandBack {
        ArithEncoder* to;
        const ArithEncoder* from;
        ~HandBack() {
            if (to != nullptr) *to = *from;
        }
    } handBack{c == 0 ? &shared[p] : nullptr, &coders[p]};
    uint8_t* window = pp->windows[slot];
    for (uint32_t k = from; k < to; ++k) {
        const uint32_t s = run.firstStripe + k;
        const uint64_t y0 = uint64_t(k) * L;
        const uint64_t n = run.rows - y0 < L ? run.rows - y0 : L;
        run.source(run.context, p, run.firstRow + y0, uint32_t(n), window + 2 * uint64_t(lb), lb);
        // The stripe coder finds the rows above stripes after the first in front of it.
        local.hiRows = window + (s == 0 ? 2 * uint64_t(lb) : 0);
        int32_t r = encodeLowestStripe(&local, s, p);
        const int32_t drained = sinkDrain(&store.sink);
        if (r >= 1) r = drained;
        if (store.sink.failure != kCoreOk) r = store.sink.failure;
        if (r < 1) {
            store.result = r;
            return;
        }
        pp->stripeEnds[slot][k - from] = store.size;
        std::memmove(window, window + n * lb, 2 * uint64_t(lb));
    }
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
    return sink->failure == kCoreOk ? kCoreOk : sink->failure;
}

int32_t openParallelPlanes(ParallelPlanes* pp, uint32_t P, uint32_t threads, bool stripeRuns) {
    std::memset(pp, 0, sizeof *pp);
    const uint32_t n = resolveThreadCount(threads);
    pp->chunks = stripeRuns && n > P ? (n + P - 1) / P : 1;
    const uint32_t slots = P * pp->chunks;
    // Each array cleared as soon as it is had, so that a failure part-way frees only what was set.
    auto cleared = [slots](auto*& array) {
        using T = std::remove_reference_t<decltype(*array)>;
        array = allocArray<T>(slots);
        if (array != nullptr) std::memset(static_cast<void*>(array), 0, sizeof(T) * slots);
        return array != nullptr;
    };
    pp->P = P;
    const bool ok = cleared(pp->stores) && cleared(pp->windows) && cleared(pp->windowRows) &&
                    cleared(pp->stripeEnds) && cleared(pp->endsCapacity) && cleared(pp->states);
    if (!ok) {
        closeParallelPlanes(pp);
        return kCoreNoMemory;
    }
    for (uint32_t i = 0; i < slots; ++i) {
        if (sinkOpenEmitter(&pp->stores[i].sink, appendToStore, &pp->stores[i]) < 1) {
            closeParallelPlanes(pp);
            return kCoreNoMemory;
        }
    }
    pp->pool = createWorkerPool(n < slots ? n : slots);
    return kCoreOk;
}

void closeParallelPlanes(ParallelPlanes* pp) {
    destroyWorkerPool(pp->pool);
    pp->pool = nullptr;
    const uint32_t slots = pp->P * pp->chunks;
    if (pp->stores != nullptr) {
        for (uint32_t i = 0; i < slots; ++i) {
            PlaneStore& store = pp->stores[i];
            // Nothing staged is wanted any more: the stream is complete or given up.
            store.sink.count = 0;
            sinkFinishEmitter(&store.sink);
            freeBlock(store.data);
        }
        freeBlock(pp->stores);
    }
    for (uint32_t i = 0; i < slots; ++i) {
        if (pp->windows != nullptr) freeBlock(pp->windows[i]);
        if (pp->stripeEnds != nullptr) freeBlock(pp->stripeEnds[i]);
        if (pp->states != nullptr) freeBlock(pp->states[i]);
    }
    freeBlock(pp->windows);
    freeBlock(pp->states);
    freeBlock(pp->windowRows);
    freeBlock(pp->stripeEnds);
    freeBlock(pp->endsCapacity);
    pp->P = 0;
    pp->chunks = 0;
}

}  // namespace jbig

namespace jbig {

int32_t codeStripeRunInParallel(EncoderState* st, ParallelPlanes* pp, const PlaneRun& run) {
    if (run.stripes == 0) return kCoreOk;
    RunJob job{st, pp, &run, bytesForPixels(ceilShift(st->width, st->halvings))};
    const uint32_t slots = pp->P * pp->chunks;
    runWorkerTasks(pp->pool, slots, codePlaneRun, &job);
    int32_t r = kCoreOk;
    for (uint32_t i = 0; r >= 1 && i < slots; ++i) r = pp->stores[i].result;
    uint32_t c = 0;
    for (uint32_t k = 0; r >= 1 && k < run.stripes; ++k) {
        while (k >= chunkStart(pp, run.stripes, c + 1)) ++c;
        const uint32_t first = chunkStart(pp, run.stripes, c);
        for (uint32_t p = 0; r >= 1 && p < pp->P; ++p) {
            const uint32_t slot = c * pp->P + p;
            const uint64_t from = k == first ? 0 : pp->stripeEnds[slot][k - first - 1];
            r = sinkPutBytes(st->sink, pp->stores[slot].data + from, pp->stripeEnds[slot][k - first] - from);
        }
    }
    for (uint32_t i = 0; i < slots; ++i) pp->stores[i].size = 0;
    return r;
}

}  // namespace jbig
