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

// One plane: every stripe of the run through every layer.
void codePlaneLayers(void* context, uint32_t p) {
    const auto* job = static_cast<const RunJob*>(context);
    ProgressiveWindows* pw = job->pw;
    const PlaneRun& run = *job->run;
    const EncoderState& st = *pw->st;
    const uint32_t P = pw->P, D = pw->D;
    // The plane's result is kept in its layer-0 store.
    PlaneStore& firstStore = pw->stores[p];
    firstStore.result = kCoreOk;
    EncoderState local = st;
    local.tpdMarks = pw->marks[p];
    local.stripeWindows = 1;
    const uint32_t topBytes = bytesForPixels(widthAt(st, D));
    const uint64_t L = stripeRowsAt(st, D);
    for (uint32_t k = 0; k < run.stripes; ++k) {
        const uint32_t s = run.firstStripe + k;
        const uint64_t y0 = uint64_t(k) * L;
        const uint64_t n = run.rows - y0 < L ? run.rows - y0 : L;
        run.source(run.context, p, run.firstRow + y0, uint32_t(n), pw->windows[D * P + p] + 2 * uint64_t(topBytes),
                   topBytes);
        for (uint32_t d = D; d > 0; --d) reduceStripe(st, pw->windows[d * P + p], pw->windows[(d - 1) * P + p], d, s);
        for (uint32_t d = 0; d <= D; ++d) {
            const uint64_t bpl = bytesForPixels(widthAt(st, d));
            PlaneStore& store = pw->stores[d * P + p];
            local.coders = pw->coders + uint64_t(d) * P;
            local.atOffsets = pw->atOffsets + uint64_t(d) * P;
            local.sink = &store.sink;
            uint8_t* window = pw->windows[d * P + p];
            // The top layer's stripe coders find the rows above stripes after
            // the first in front of it; the lower layers' take the stripe's
            // first row, the rows above lying before it.
            local.hiRows = (d == D && s != 0) ? window : window + kRowsAboveStripe * bpl;
            int32_t r;
            if (d == 0) {
                r = encodeLowestStripe(&local, s, p);
            } else {
                local.loRows = pw->windows[(d - 1) * P + p] + kRowsAboveStripe * bytesForPixels(widthAt(st, d - 1));
                r = encodeDiffStripe(&local, s, d, p);
            }
            const int32_t drained = sinkDrain(&store.sink);
            if (r >= 1) r = drained;
            if (store.sink.failure != kCoreOk) r = store.sink.failure;
            if (r < 1) {
                firstStore.result = r;
                return;
            }
            pw->stripeEnds[d * P + p][d == 0 ? k : s] = store.size;
        }
        // The stripe's last two rows of every layer become the rows above the next.
        for (uint32_t d = 0; d <= D; ++d) {
            const uint64_t bpl = bytesForPixels(widthAt(st, d));
            uint8_t* window = pw->windows[d * P + p];
            std::memmove(window, window + rowsOfStripe(st, d, s) * bpl, kRowsAboveStripe * bpl);
        }
    }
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
    const uint32_t slots = (D + 1) * P;
    auto cleared = [](auto*& array, uint64_t count) {
        using T = std::remove_reference_t<decltype(*array)>;
        array = allocArray<T>(count);
        if (array != nullptr) std::memset(static_cast<void*>(array), 0, sizeof(T) * count);
        return array != nullptr;
    };
    bool ok = cleared(pw->windows, slots) && cleared(pw->stores, slots) && cleared(pw->stripeEnds, slots) &&
              cleared(pw->coders, slots) && cleared(pw->atOffsets, slots) && cleared(pw->marks, P);
    for (uint32_t d = 0; ok && d <= D; ++d) {
        const uint64_t bpl = bytesForPixels(widthAt(*st, d));
        const uint64_t rowsMost = stripeRowsAt(*st, d) < heightAt(*st, d) ? stripeRowsAt(*st, d) : heightAt(*st, d);
        for (uint32_t p = 0; ok && p < P; ++p) {
            const uint32_t slot = d * P + p;
            ok = cleared(pw->windows[slot], (rowsMost + kRowsAboveStripe) * bpl) &&
                 cleared(pw->stripeEnds[slot], pw->stripes) &&
                 (pw->coders[slot].states = allocArray<ContextStates>(1)) != nullptr &&
                 sinkOpenEmitter(&pw->stores[slot].sink, appendToStore, &pw->stores[slot]) >= 1;
        }
    }
    const uint32_t marks = ceilShift(st->width, 1);
    for (uint32_t p = 0; ok && p < P; ++p) {
        ok = (pw->marks[p] = allocArray<uint8_t>(marks)) != nullptr;
        if (ok) std::memset(pw->marks[p], 2, marks);
    }
    if (!ok) {
        closeProgressiveWindows(pw);
        return kCoreNoMemory;
    }
    const uint32_t n = resolveThreadCount(threads);
    pw->pool = createWorkerPool(n < P ? n : P);
    return kCoreOk;
}

void closeProgressiveWindows(ProgressiveWindows* pw) {
    destroyWorkerPool(pw->pool);
    pw->pool = nullptr;
    const uint32_t slots = (pw->D + 1) * pw->P;
    for (uint32_t i = 0; i < slots; ++i) {
        if (pw->stores != nullptr) {
            PlaneStore& store = pw->stores[i];
            // Nothing staged is wanted any more: the stream is complete or given up.
            store.sink.count = 0;
            if (store.sink.staging != nullptr) sinkFinishEmitter(&store.sink);
            freeBlock(store.data);
        }
        if (pw->windows != nullptr) freeBlock(pw->windows[i]);
        if (pw->stripeEnds != nullptr) freeBlock(pw->stripeEnds[i]);
        if (pw->coders != nullptr) freeBlock(pw->coders[i].states);
    }
    for (uint32_t p = 0; pw->marks != nullptr && p < pw->P; ++p) freeBlock(pw->marks[p]);
    freeBlock(pw->stores);
    freeBlock(pw->windows);
    freeBlock(pw->stripeEnds);
    freeBlock(pw->coders);
    freeBlock(pw->atOffsets);
    freeBlock(pw->marks);
    pw->P = 0;
    pw->D = 0;
}

int32_t codeProgressiveRun(ProgressiveWindows* pw, const PlaneRun& run) {
    if (run.stripes == 0) return kCoreOk;
    if (run.firstStripe != pw->nextStripe || run.firstStripe + run.stripes > pw->stripes) return kCoreInvalidArgument;
    RunJob job{pw, &run};
    runWorkerTasks(pw->pool, pw->P, codePlaneLayers, &job);
    const uint32_t P = pw->P;
    int32_t r = kCoreOk;
    for (uint32_t p = 0; r >= 1 && p < P; ++p) r = pw->stores[p].result;
    // Layer 0's entities of the run, stripe by stripe, plane by plane.
    for (uint32_t k = 0; r >= 1 && k < run.stripes; ++k) {
        for (uint32_t p = 0; r >= 1 && p < P; ++p) {
            const uint64_t from = k == 0 ? 0 : pw->stripeEnds[p][k - 1];
            r = sinkPutBytes(pw->st->sink, pw->stores[p].data + from, pw->stripeEnds[p][k] - from);
        }
    }
    for (uint32_t p = 0; p < P; ++p) pw->stores[p].size = 0;
    pw->nextStripe += run.stripes;
    return r;
}

int32_t finishProgressiveWindows(ProgressiveWindows* pw) {
    if (pw->nextStripe != pw->stripes) return kCoreInvalidArgument;
    const uint32_t P = pw->P;
    int32_t r = kCoreOk;
    for (uint32_t d = 1; r >= 1 && d <= pw->D; ++d) {
        for (uint32_t s = 0; r >= 1 && s < pw->stripes; ++s) {
            for (uint32_t p = 0; r >= 1 && p < P; ++p) {
                const uint32_t slot = d * P + p;
                const uint64_t from = s == 0 ? 0 : pw->stripeEnds[slot][s - 1];
                r = sinkPutBytes(pw->st->sink, pw->stores[slot].data + from, pw->stripeEnds[slot][s] - from);
            }
        }
    }
    return r;
}

}  // namespace jbig
