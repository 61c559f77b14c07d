// Progressive coding from stripe windows: the reduction from the top layer
// down and the coding of every layer, stripe by stripe, planes side by side.
#include "encoder/progressive_windows.h"

#include <cstring>
#include <type_traits>

#include "arith/arith_encoder.h"
#include "encoder/byte_sink.h"
#include "encoder/diff_stripe.h"
#include "encoder/encoder_memory.h"
#include "encoder/encoder_state.h"
#include "encoder/lowest_stripe.h"
#include "encoder/resolution_reduction.h"
#include "encoder/stripe_driver.h"
#include "format/core_result.h"
#include "format/layers.h"

namespace jbig {

namespace {

// The reduction takes layers of at least 8 pixels a side.
inline constexpr uint32_t kSmallestReducedSide = 8;

uint32_t widthAt(const EncoderState& st, uint32_t d) { return ceilShift(st.width, st.halvings - d); }
uint32_t heightAt(const EncoderState& st, uint32_t d) { return ceilShift(st.height, st.halvings - d); }
uint64_t stripeRowsAt(const EncoderState& st, uint32_t d) { return uint64_t(st.stripeLines) << d; }
// Rows of stripe s in layer d (the last stripe may be short).
uint64_t rowsOfStripe(const EncoderState& st, uint32_t d, uint32_t s) {
    const uint64_t L = stripeRowsAt(st, d), first = uint64_t(s) * L, h = heightAt(st, d);
    return first >= h ? 0 : (h - first < L ? h - first : L);
}

struct RunJob {
    ProgressiveWindows* pw;
    const PlaneRun* run;
};

// Stripe s of layer d - 1 from stripe s of layer d (and the row above it,
// and the low row above, both kept in front of the windows); after an SDRST
// the rows above count as white, as the stripe coders see them.
void reduceStripe(const EncoderState& st, const uint8_t* high, uint8_t* low, uint32_t d, uint32_t s) {
    const uint32_t w = widthAt(st, d), h = heightAt(st, d);
    const uint64_t bpl = bytesForPixels(w), lowBpl = bytesForPixels(widthAt(st, d - 1));
    const uint64_t firstLow = uint64_t(s) * stripeRowsAt(st, d - 1);
    const uint64_t rows = rowsOfStripe(st, d - 1, s);
    const bool restart = st.params.stripeEnd == StripeEnd::sdrst;
    const uint8_t* hiFirst = high + kRowsAboveStripe * bpl;
    uint8_t* loFirst = low + kRowsAboveStripe * lowBpl;
    for (uint64_t k = 0; k < rows; ++k) {
        const uint64_t i = firstLow + k;
        const bool top = i == 0 || (restart && k == 0);
        const uint8_t* upper = hiFirst + 2 * k * bpl;
        RowPairReduction r;
        r.upper = upper;
        r.above = top ? nullptr : upper - bpl;
        r.below = 2 * i + 1 < h ? upper + bpl : upper;
        r.lowAbove = top ? nullptr : loFirst + (int64_t(k) - 1) * int64_t(lowBpl);
        r.low = loFirst + k * lowBpl;
        r.width = w;
        reduceRowPair(r);
    }
}

uint32_t slotOf(const ProgressiveWindows& pw, uint32_t c, uint32_t d, uint32_t p) {
    return (c * (pw.D + 1) + d) * pw.P + p;
}

// The first stripe (within the run) of chunk c, for c = 0 .. chunks.
uint32_t chunkStart(const ProgressiveWindows& pw, uint32_t stripes, uint32_t c) {
    return uint32_t(uint64_t(stripes) * c / pw.chunks);
}

// Task c * P + p: plane p's stripes of chunk c of the run through every
// layer. The first chunk goes on from the stripes before the run; a later
// chunk's first stripe follows an SDRST, so nothing of the stripe before it
// (coders, AT offset, rows above) is read.
void codePlaneLayers(void* context, uint32_t task) {
    const auto* job = static_cast<const RunJob*>(context);
    ProgressiveWindows* pw = job->pw;
    const PlaneRun& run = *job->run;
    const EncoderState& st = *pw->st;
    const uint32_t P = pw->P, D = pw->D;
    const uint32_t p = task % P, c = task / P;
    // The task's result is kept in its layer-0 store.
    PlaneStore& firstStore = pw->stores[slotOf(*pw, c, 0, p)];
    firstStore.result = kCoreOk;
    EncoderState local = st;
    local.tpdMarks = pw->marks[c * P + p];
    local.stripeWindows = 1;
    const uint32_t topBytes = bytesForPixels(widthAt(st, D));
    const uint64_t L = stripeRowsAt(st, D);
    uint8_t* const* windows = pw->windows + slotOf(*pw, c, 0, 0);
    for (uint32_t k = chunkStart(*pw, run.stripes, c); k < chunkStart(*pw, run.stripes, c + 1); ++k) {
        const uint32_t s = run.firstStripe + k;
        const uint64_t y0 = uint64_t(k) * L;
        const uint64_t n = run.rows - y0 < L ? run.rows - y0 : L;
        run.source(run.context, p, run.firstRow + y0, uint32_t(n), windows[D * P + p] + 2 * uint64_t(topBytes),
                   topBytes);
        for (uint32_t d = D; d > 0; --d) reduceStripe(st, windows[d * P + p], windows[(d - 1) * P + p], d, s);
        for (uint32_t d = 0; d <= D; ++d) {
            const uint64_t bpl = bytesForPixels(widthAt(st, d));
            const uint32_t slot = slotOf(*pw, c, d, p);
            PlaneStore& store = pw->stores[slot];
            local.coders = pw->coders + (slot - p);
            local.atOffsets = pw->atOffsets + (slot - p);
            local.sink = &store.sink;
            uint8_t* window = windows[d * P + p];
            // The top layer's stripe coders find the rows above stripes after
            // the first in front of it; the lower layers' take the stripe's
            // first row, the rows above lying before it.
            local.hiRows = (d == D && s != 0) ? window : window + kRowsAboveStripe * bpl;
            const uint64_t start = store.size;
            int32_t r;
            if (d == 0) {
                r = encodeLowestStripe(&local, s, p);
            } else {
                local.loRows = windows[(d - 1) * P + p] + kRowsAboveStripe * bytesForPixels(widthAt(st, d - 1));
                r = encodeDiffStripe(&local, s, d, p);
            }
            const int32_t drained = sinkDrain(&store.sink);
            if (r >= 1) r = drained;
            if (store.sink.failure != kCoreOk) r = store.sink.failure;
            if (r < 1) {
                firstStore.result = r;
                return;
            }
            const uint32_t at = d == 0 ? k : s;
            pw->stripeStarts[d * P + p][at] = start;
            pw->stripeEnds[d * P + p][at] = store.size;
        }
        // The stripe's last two rows of every layer become the rows above the next.
        for (uint32_t d = 0; d <= D; ++d) {
            const uint64_t bpl = bytesForPixels(widthAt(st, d));
            uint8_t* window = windows[d * P + p];
            std::memmove(window, window + rowsOfStripe(st, d, s) * bpl, kRowsAboveStripe * bpl);
        }
    }
}

// Appends the entity of stripe `at` of layer d, plane p (chunk c's store) to the sink.
int32_t putEntity(ProgressiveWindows* pw, uint32_t c, uint32_t d, uint32_t p, uint32_t at) {
    const uint32_t i = d * pw->P + p;
    const uint64_t from = pw->stripeStarts[i][at];
    return sinkPutBytes(pw->st->sink, pw->stores[slotOf(*pw, c, d, p)].data + from, pw->stripeEnds[i][at] - from);
}

}  // namespace

int32_t openProgressiveWindows(ProgressiveWindows* pw, EncoderState* st, uint32_t threads) {
    std::memset(pw, 0, sizeof *pw);
    const uint32_t P = st->P, D = st->halvings;
    if (D == 0 || st->D != D) return kCoreInvalidArgument;
    for (uint32_t d = 1; d <= D; ++d)
        if (widthAt(*st, d) < kSmallestReducedSide || heightAt(*st, d) < kSmallestReducedSide)
            return kCoreInvalidArgument;
    pw->st = st;
    pw->P = P;
    pw->D = D;
    const uint64_t L0 = st->stripeLines;
    pw->stripes = uint32_t((uint64_t(heightAt(*st, 0)) + L0 - 1) / L0);
    const uint32_t n = resolveThreadCount(threads);
    const uint32_t chunks = st->params.stripeEnd == StripeEnd::sdrst && n > P ? (n + P - 1) / P : 1;
    pw->chunks = chunks < pw->stripes ? chunks : pw->stripes;
    const uint32_t layerSlots = (D + 1) * P, slots = pw->chunks * layerSlots;
    auto cleared = [](auto*& array, uint64_t count) {
        using T = std::remove_reference_t<decltype(*array)>;
        array = allocArray<T>(count);
        if (array != nullptr) std::memset(static_cast<void*>(array), 0, sizeof(T) * count);
        return array != nullptr;
    };
    bool ok = cleared(pw->windows, slots) && cleared(pw->stores, slots) && cleared(pw->coders, slots) &&
              cleared(pw->atOffsets, slots) && cleared(pw->marks, pw->chunks * P) &&
              cleared(pw->stripeStarts, layerSlots) && cleared(pw->stripeEnds, layerSlots) &&
              cleared(pw->stripeChunks, pw->stripes);
    for (uint32_t i = 0; ok && i < layerSlots; ++i)
        ok = cleared(pw->stripeStarts[i], pw->stripes) && cleared(pw->stripeEnds[i], pw->stripes);
    for (uint32_t c = 0; ok && c < pw->chunks; ++c) {
        for (uint32_t d = 0; ok && d <= D; ++d) {
            const uint64_t bpl = bytesForPixels(widthAt(*st, d));
            const uint64_t rowsMost = stripeRowsAt(*st, d) < heightAt(*st, d) ? stripeRowsAt(*st, d) : heightAt(*st, d);
            for (uint32_t p = 0; ok && p < P; ++p) {
                const uint32_t slot = slotOf(*pw, c, d, p);
                ok = cleared(pw->windows[slot], (rowsMost + kRowsAboveStripe) * bpl) &&
                     (pw->coders[slot].states = allocArray<ContextStates>(1)) != nullptr &&
                     sinkOpenEmitter(&pw->stores[slot].sink, appendToStore, &pw->stores[slot]) >= 1;
            }
        }
    }
    const uint32_t marks = ceilShift(st->width, 1);
    for (uint32_t i = 0; ok && i < pw->chunks * P; ++i) {
        ok = (pw->marks[i] = allocArray<uint8_t>(marks)) != nullptr;
        if (ok) std::memset(pw->marks[i], 2, marks);
    }
    if (!ok) {
        closeProgressiveWindows(pw);
        return kCoreNoMemory;
    }
    const uint32_t tasks = pw->chunks * P;
    pw->pool = createWorkerPool(n < tasks ? n : tasks);
    return kCoreOk;
}

void closeProgressiveWindows(ProgressiveWindows* pw) {
    destroyWorkerPool(pw->pool);
    pw->pool = nullptr;
    const uint32_t layerSlots = (pw->D + 1) * pw->P, slots = pw->chunks * layerSlots;
    for (uint32_t i = 0; i < slots; ++i) {
        if (pw->stores != nullptr) {
            PlaneStore& store = pw->stores[i];
            // Nothing staged is wanted any more: the stream is complete or given up.
            store.sink.count = 0;
            if (store.sink.staging != nullptr) sinkFinishEmitter(&store.sink);
            freeBlock(store.data);
        }
        if (pw->windows != nullptr) freeBlock(pw->windows[i]);
        if (pw->coders != nullptr) freeBlock(pw->coders[i].states);
    }
    for (uint32_t i = 0; i < layerSlots; ++i) {
        if (pw->stripeStarts != nullptr) freeBlock(pw->stripeStarts[i]);
        if (pw->stripeEnds != nullptr) freeBlock(pw->stripeEnds[i]);
    }
    for (uint32_t i = 0; pw->marks != nullptr && i < pw->chunks * pw->P; ++i) freeBlock(pw->marks[i]);
    freeBlock(pw->stores);
    freeBlock(pw->windows);
    freeBlock(pw->stripeStarts);
    freeBlock(pw->stripeEnds);
    freeBlock(pw->stripeChunks);
    freeBlock(pw->coders);
    freeBlock(pw->atOffsets);
    freeBlock(pw->marks);
    pw->P = 0;
    pw->D = 0;
    pw->chunks = 0;
}

int32_t codeProgressiveRun(ProgressiveWindows* pw, const PlaneRun& run) {
    if (run.stripes == 0) return kCoreOk;
    if (run.firstStripe != pw->nextStripe || run.firstStripe + run.stripes > pw->stripes) return kCoreInvalidArgument;
    const uint32_t P = pw->P;
    for (uint32_t c = 0; c < pw->chunks; ++c)
        for (uint32_t k = chunkStart(*pw, run.stripes, c); k < chunkStart(*pw, run.stripes, c + 1); ++k)
            pw->stripeChunks[run.firstStripe + k] = c;
    RunJob job{pw, &run};
    runWorkerTasks(pw->pool, pw->chunks * P, codePlaneLayers, &job);
    int32_t r = kCoreOk;
    for (uint32_t c = 0; r >= 1 && c < pw->chunks; ++c)
        for (uint32_t p = 0; r >= 1 && p < P; ++p) r = pw->stores[slotOf(*pw, c, 0, p)].result;
    // Layer 0's entities of the run, stripe by stripe, plane by plane.
    for (uint32_t k = 0; r >= 1 && k < run.stripes; ++k)
        for (uint32_t p = 0; r >= 1 && p < P; ++p) r = putEntity(pw, pw->stripeChunks[run.firstStripe + k], 0, p, k);
    for (uint32_t c = 0; c < pw->chunks; ++c)
        for (uint32_t p = 0; p < P; ++p) pw->stores[slotOf(*pw, c, 0, p)].size = 0;
    pw->nextStripe += run.stripes;
    return r;
}

int32_t finishProgressiveWindows(ProgressiveWindows* pw) {
    if (pw->nextStripe != pw->stripes) return kCoreInvalidArgument;
    int32_t r = kCoreOk;
    for (uint32_t d = 1; r >= 1 && d <= pw->D; ++d)
        for (uint32_t s = 0; r >= 1 && s < pw->stripes; ++s)
            for (uint32_t p = 0; r >= 1 && p < pw->P; ++p) r = putEntity(pw, pw->stripeChunks[s], d, p, s);
    return r;
}

}  // namespace jbig
