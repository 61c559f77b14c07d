// Row intake of the encoder: stripe windows with the optional row cache,
// plane separation and the reduction of the top layer into the
// half-resolution image while the windows go by.
#include "encoder/stripe_window.h"

#include <array>
#include <cstring>

#include "encoder/encode_request.h"
#include "encoder/encoder_memory.h"
#include "encoder/encoder_state.h"
#include "encoder/resolution_reduction.h"
#include "encoder/split_planes.h"
#include "format/layers.h"
#include "format/core_result.h"

namespace jbig {

namespace {


// Copies min(want, have) bytes and clears the rest of the `want` bytes.
void copyRow(uint8_t* to, const uint8_t* from, uint32_t want, uint32_t have) {
    // A source row shorter than wanted is filled up with zeros and a longer one is cut off.
    const uint32_t n = want < have ? want : have;
    std::memcpy(to, from, n);
    if (n < want) std::memset(to + n, 0, want - n);
}

// The same with the copied bytes inverted, in one pass over the row.
void copyRowInverted(uint8_t* to, const uint8_t* from, uint32_t want, uint32_t have) {
    const uint32_t n = want < have ? want : have;
    for (uint32_t i = 0; i < n; ++i) to[i] = uint8_t(~from[i]);
    if (n < want) std::memset(to + n, 0, want - n);
}

// Brings row r (window row k) of the image from the request, or from the
// row cache; *row and *have say where its bytes are. Returns kCoreOk or the
// request's failing result.
int32_t fetchRow(RowIntake* in, uint32_t r, uint32_t k, const uint8_t** row, uint32_t* have) {
    const EncodeRequest* rq = in->request;
    const uint32_t bytes = rq->rowBytes;
    uint8_t* cached = in->rowCache ? in->cache + uint64_t(k) * bytes : nullptr;
    if (cached != nullptr && int64_t(r) <= in->lastFetched) {
        *row = cached;
        *have = bytes;
        return kCoreOk;
    }
    const int32_t result = rq->rowIn(rq->context, r, row, have);
    if (result != kCoreOk) return result;
    if (cached != nullptr) {
        copyRow(cached, *row, bytes, *have);
        in->lastFetched = r;
        *row = cached;
        *have = bytes;
    }
    return kCoreOk;
}

// Keeps the rows the new window shares with the previous one at the front of
// the cache (allocating the cache with the first window).
int32_t prepareCache(const EncoderState& st, RowIntake* in, StripeWindow win) {
    const uint32_t bytes = in->request->rowBytes;
    if (in->cache == nullptr) {
        uint64_t rows = bitmapStripeRows(st) + 3;
        if (rows > st.height) rows = st.height;
        if (uint64_t(bytes) * rows > 0xFFFFFFFFu) return kCoreInvalidArgument;
        in->cache = allocArray<uint8_t>(uint64_t(bytes) * rows + (bytes == 0));
        if (in->cache == nullptr) return kCoreNoMemory;
        in->cacheFirst = win.first;
        in->cacheRows = 0;
        return kCoreOk;
    }
    const uint64_t end = uint64_t(in->cacheFirst) + in->cacheRows;
    if (win.first >= in->cacheFirst && win.first < end) {
        const uint32_t m = win.first - in->cacheFirst;
        std::memmove(in->cache, in->cache + uint64_t(m) * bytes, uint64_t(in->cacheRows - m) * bytes);
        in->cacheRows -= m;
    } else {
        in->cacheRows = 0;
    }
    in->cacheFirst = win.first;
    return kCoreOk;
}

void reduceWindow(const EncoderState& st, const RowIntake& in, uint32_t s, StripeWindow win) {
    // Handles only the stripe's own rows; the neighbouring rows in the window serve as context for
    // the first and last pair.
    const uint64_t S = bitmapStripeRows(st);
    const uint32_t bpr = bytesForPixels(st.width);
    const uint32_t lowBpl = bytesForPixels(ceilShift(st.width, 1));
    const uint64_t start = s * S;
    // A coded top layer whose stripes end with SDRST sees white above every
    // stripe; its reduction must too (deterministic prediction relies on it).
    const bool restart = st.params.stripeEnd == StripeEnd::sdrst && st.halvings <= st.D;
    uint64_t stop = start + S;
    if (stop > st.height) stop = st.height;
    for (uint32_t p = 0; p < st.P; ++p) {
        const uint8_t* window = st.stripeRows[s][st.halvings][p];
        uint8_t* half = in.halfImages[p];
        // Maps a bitmap row to its place in the window, past any blank lead rows: with first = 126
        // and no lead, row 128 is window row 2.
        auto row = [&](uint64_t r) { return window + (r - win.first + win.lead) * bpr; };
        for (uint64_t r = start; r < stop; r += 2) {
            const uint64_t i = r >> 1;
            RowPairReduction job;
            job.upper = row(r);
            // The last row of an odd height has no partner and stands in for the row below it.
            job.below = r + 1 < st.height ? row(r + 1) : job.upper;
            const bool top = r == 0 || (restart && r == start);
            job.above = top ? nullptr : row(r - 1);
            // For the first pair of a later stripe this row was written by the previous stripe's
            // call, which is why stripes cannot be reduced out of order.
            job.lowAbove = top ? nullptr : half + (i - 1) * lowBpl;
            job.low = half + i * lowBpl;
            job.width = st.width;
            reduceRowPair(job);
        }
    }
}

}  // namespace

StripeWindow stripeWindowOf(const EncoderState& st, uint32_t s) {
    const uint64_t S = bitmapStripeRows(st);
    const uint64_t height = st.height;
    if (s == 0) return {0, uint32_t(S + 3 < height ? S + 3 : height), 0};
    // Two rows are wanted above each later stripe. With one-row stripes, stripe 1 starts at row 1
    // and has only row 0 above it, so lead becomes 1 and the window is one blank row followed by
    // rows 0 to 2.
    const uint64_t start = s * S;
    const uint32_t lead = start < 2 ? uint32_t(2 - start) : 0;
    const uint64_t f = start + lead - 2;
    const uint64_t left = height - f;
    const bool last = s + 1 == st.stripeCount;
    // The last stripe takes whatever is left, and others are cut at the bottom of the image.
    const uint64_t rows = last || S + 3 - lead > left ? left : S + 3 - lead;
    return {uint32_t(f), uint32_t(rows + lead), lead};
}

int32_t readStripeWindow(EncoderState* st, RowIntake* in, uint32_t s) {
    const StripeWindow win = stripeWindowOf(*st, s);
    if (uint64_t(win.first) + win.rows - win.lead > st->height || s >= st->stripeCount)
        return kCoreInvalidArgument;
    if (in->request == nullptr || in->request->rowIn == nullptr) return kCoreInvalidArgument;

    const uint32_t P = st->P, H = st->halvings;
    const uint32_t bpr = bytesForPixels(st->width), prb = P * bpr;
    uint8_t** planes = st->stripeRows[s][H];
    for (uint32_t p = 0; p < P; ++p) {
        planes[p] = allocArray<uint8_t>(uint64_t(bpr) * win.rows);
        if (planes[p] == nullptr) return kCoreNoMemory;
    }
    if (P > 1) {
        in->packed = allocArray<uint8_t>(uint64_t(prb) * win.rows);
        if (in->packed == nullptr) return kCoreNoMemory;
    }
    if (in->rowCache) {
        const int32_t r = prepareCache(*st, in, win);
        if (r != kCoreOk) return r;
    }

    const uint8_t mask = uint8_t(0xFFu << (8 * bpr - st->width));
    for (uint32_t k = 0; k < win.lead; ++k) {
        for (uint32_t p = 0; p < P; ++p) std::memset(planes[p] + uint64_t(k) * bpr, 0, bpr);
        if (P > 1) std::memset(in->packed + uint64_t(k) * prb, 0, prb);
    }
    for (uint32_t k = win.lead; k < win.rows; ++k) {
        const uint32_t r = win.first + k - win.lead;
        const uint8_t* row = nullptr;
        uint32_t have = 0;
        const int32_t fetched = fetchRow(in, r, k - win.lead, &row, &have);
        if (fetched != kCoreOk) return fetched;
        if (P > 1) {
            copyRow(in->packed + uint64_t(k) * prb, row, prb, have);
        } else {
            uint8_t* target = planes[0] + uint64_t(k) * bpr;
            if (st->invertRows != 0) copyRowInverted(target, row, bpr, have);
            else copyRow(target, row, bpr, have);
            target[bpr - 1] &= mask;
        }
    }
    if (in->rowCache) in->cacheRows = win.rows - win.lead;
    if (P > 1) {
        splitPlanes(P, in->packed, prb, planes, bpr, win.rows);
        for (uint32_t p = 0; p < P; ++p)
            for (uint32_t k = 0; k < win.rows; ++k) planes[p][uint64_t(k) * bpr + bpr - 1] &= mask;
        if (st->params.grayPlanes) grayCodePlanes(P, planes, uint64_t(bpr) * win.rows);
        freeBlock(in->packed);
    }
    if (H > 0) reduceWindow(*st, *in, s, win);
    return kCoreOk;
}

void releaseRowIntake(RowIntake* in) {
    // The cache lives across windows and is freed only here. The packed buffer is usually gone by
    // now, but remains after a read that returned early.
    freeBlock(in->cache);
    freeBlock(in->packed);
}

}  // namespace jbig
