// Side-by-side plane decoding behind a decoding session.
#include "api/plane_split.h"

#include <cstring>

#include "api/pixel_limit.h"
#include "api/pixel_rows.h"
#include "api/plane_router.h"
#include "api/stripe_runs.h"
#include "decoder/decoder_state.h"
#include "decoder/row_delivery.h"
#include "format/bih.h"
#include "format/markers.h"
#include "format/row_size.h"
#include "parallel/worker_pool.h"

namespace jbig::api {

// Rows merged per task when the merge into a caller's buffer runs on the pool.
inline constexpr uint32_t kMergeRowsPerTask = 64;
// The planes' sessions are run once this many routed bytes wait (or the
// stream's end is routed): a stream pushed a few bytes at a time does not
// wake the pool for each piece.
inline constexpr uint64_t kDispatchBytes = 8192;

struct PlaneSplit {
    PlaneRouter router;
    WorkerPool* pool;
    uint32_t P;
    DecoderSession* planes[kMaxPlanes];
    GrowBuffer bytes[kMaxPlanes];  // routed, not yet pushed
    int results[kMaxPlanes];
    uint32_t nextRow;              // next row to merge
    uint8_t* merged;               // one merged row (P x plane row bytes)
    int mergeFailure;              // a merge task found no memory
};

namespace {

uint64_t planeRowBytes(const DecoderSession& s) { return rowBytesFor(s.image.width); }

void pushPlane(void* context, uint32_t p) {
    auto* split = static_cast<PlaneSplit*>(context);
    GrowBuffer& b = split->bytes[p];
    if (b.size == 0) return;
    uint64_t used = 0;
    split->results[p] = sessionPush(split->planes[p], b.data, b.size, &used);
    b.size = 0;
}

void finishPlane(void* context, uint32_t p) {
    auto* split = static_cast<PlaneSplit*>(context);
    split->results[p] = sessionFinish(split->planes[p]);
}

// Where plane p's row n lies in its session's pull queue.
const uint8_t* queuedRow(const DecoderSession& plane, uint32_t n) {
    return plane.queue.data + plane.queueHead + uint64_t(n - plane.queueFirstRow) * plane.image.row_bytes;
}

// Drops the first `rows` rows of a plane session's queue.
void dropQueued(DecoderSession* plane, uint32_t rows) {
    plane->queueHead += uint64_t(rows) * plane->image.row_bytes;
    plane->queueFirstRow += rows;
    plane->queueRows -= rows;
    if (plane->queueRows == 0) {
        plane->queue.size = 0;
        plane->queueHead = 0;
    } else if (plane->queueHead >= plane->queue.size / 2) {
        std::memmove(plane->queue.data, plane->queue.data + plane->queueHead, plane->queue.size - plane->queueHead);
        plane->queue.size -= plane->queueHead;
        plane->queueHead = 0;
    }
}

struct MergeJob {
    DecoderSession* s;
    PlaneSplit* split;
    uint32_t first;
    uint32_t rows;
};

void mergeIntoBuffer(void* context, uint32_t task) {
    auto* job = static_cast<MergeJob*>(context);
    DecoderSession* s = job->s;
    PlaneSplit* split = job->split;
    const uint32_t from = job->first + task * kMergeRowsPerTask;
    const uint32_t left = job->first + job->rows - from;
    const uint32_t rows = left < kMergeRowsPerTask ? left : kMergeRowsPerTask;
    uint8_t* merged = allocBytes(uint64_t(split->P) * planeRowBytes(*s));
    if (merged == nullptr) {
        split->mergeFailure = JBIG_ERR_NO_MEMORY;  // any task's store: the same value
        return;
    }
    const uint8_t* rowsOf[kMaxPlanes];
    const uint64_t bytes = s->image.row_bytes, bits = uint64_t(s->image.width) * s->image.planes;
    for (uint32_t n = from; n < from + rows; ++n) {
        for (uint32_t p = 0; p < split->P; ++p) rowsOf[p] = queuedRow(*split->planes[p], n);
        mergePlaneRows(rowsOf, split->P, s->image.width, s->image.plane_coding == JBIG_PLANES_GRAY, merged);
        copyPackedRow(s->out + uint64_t(n) * s->outStride, merged, bytes, bits);
    }
    freeBytes(merged);
}

// The rows every plane has completed leave the session, in order.
void deliverReady(DecoderSession* s) {
    PlaneSplit* split = s->split;
    uint64_t ready = UINT64_MAX;
    for (uint32_t p = 0; p < split->P; ++p) {
        const DecoderSession& plane = *split->planes[p];
        const uint64_t have = plane.queueRows == 0 ? split->nextRow : uint64_t(plane.queueFirstRow) + plane.queueRows;
        if (have < ready) ready = have;
    }
    if (ready > s->image.height) ready = s->image.height;
    if (ready <= split->nextRow) return;
    const uint32_t first = split->nextRow, rows = uint32_t(ready - first);
    if (s->mode == RowMode::buffer && rows > kMergeRowsPerTask && split->pool != nullptr) {
        // The buffer was checked for the image's height; a NEWLEN only lowers it.
        MergeJob job{s, split, first, rows};
        runWorkerTasks(split->pool, (rows + kMergeRowsPerTask - 1) / kMergeRowsPerTask, mergeIntoBuffer, &job);
        if (split->mergeFailure != JBIG_OK) {
            sessionFail(s, split->mergeFailure);
            return;
        }
        s->rowsOut = ready;
    } else {
        const uint8_t* rowsOf[kMaxPlanes];
        const uint64_t bytes = s->image.row_bytes, bits = uint64_t(s->image.width) * s->image.planes;
        for (uint32_t n = first; n < ready && s->failure == JBIG_OK; ++n) {
            for (uint32_t p = 0; p < split->P; ++p) rowsOf[p] = queuedRow(*split->planes[p], n);
            mergePlaneRows(rowsOf, split->P, s->image.width, s->image.plane_coding == JBIG_PLANES_GRAY,
                           split->merged);
            copyPackedRow(s->scratch, split->merged, bytes, bits);
            sessionEmitRow(s, n, s->scratch);
        }
    }
    for (uint32_t p = 0; p < split->P; ++p) dropQueued(split->planes[p], rows);
    split->nextRow = uint32_t(ready);
}

// The plane whose failure one decoder reading the planes in stream order
// would meet first, among the codes (JBIG_OK: none), or P when none failed.
// An ABORT is routed after every byte before it, and the stream's end
// after all of them, so any other failure comes first. With the plane loop
// outside the stripe loop the planes come one after the other; inside it,
// the plane that completed the fewest stripes of the delivered layer failed
// first (the lower plane at the same stripe).
uint32_t firstFailedPlane(const DecoderSession& s, const int* codes, bool planesOutside) {
    const PlaneSplit& split = *s.split;
    const uint64_t stripeRows = s.image.layer < 32 ? uint64_t(s.info.stripe_rows) << s.image.layer : UINT64_MAX;
    uint32_t first = split.P;
    uint64_t firstKey = UINT64_MAX;
    for (uint32_t p = 0; p < split.P; ++p) {
        if (codes[p] == JBIG_OK) continue;
        const DecoderSession& plane = *split.planes[p];
        const uint64_t rows = uint64_t(plane.queueFirstRow) + plane.queueRows;
        const uint64_t stripes = planesOutside || stripeRows == 0 ? 0 : rows / stripeRows;
        const bool atTheEnd = codes[p] == JBIG_ERR_ABORTED || codes[p] == JBIG_ERR_TRUNCATED;
        const uint64_t key = (atTheEnd ? uint64_t(1) << 62 : 0) + stripes;
        if (key < firstKey) {
            first = p;
            firstKey = key;
        }
    }
    return first;
}

// The session fails as one decoder would at the first of the planes'
// failures (codes): the runs of stripes the other planes still hold back
// are decoded first, as one decoder would have decoded every byte before
// the failure; a row is complete at its last plane's stripe, so with the
// plane loop outside the stripe loop a failure in any other plane comes
// before every row still to deliver.
int failAsOneDecoder(DecoderSession* s, int* codes) {
    PlaneSplit* split = s->split;
    for (uint32_t p = 0; p < split->P; ++p) {
        DecoderSession* plane = split->planes[p];
        if (plane->runs == nullptr || codes[p] != JBIG_OK) continue;
        // (The runs may hold a fault of their own, which may come first.)
        finishStripeRuns(plane);
        codes[p] = plane->failure;
    }
    uint8_t at[3];
    const bool planesOutside = counterPositions(s->bih.ORDER, at) && at[kPlaneCounter] < at[kStripeCounter];
    const uint32_t first = firstFailedPlane(*s, codes, planesOutside);
    if (!planesOutside || first == split->P - 1) deliverReady(s);
    if (s->failure != JBIG_OK) return s->failure;
    return sessionFail(s, codes[first]);
}

// After the planes took their bytes: a lowered height, the rows ready, the
// first failure in stream order, the end of the image.
int settle(DecoderSession* s) {
    PlaneSplit* split = s->split;
    const DecoderSession& lead = *split->planes[0];
    if (lead.headerKnown && lead.started && lead.info.height != s->info.height) {
        s->info.height = lead.info.height;
        s->info.stripes = lead.info.stripes;
        s->image.height = lead.image.height;
        if (s->rowsOut > s->image.height) return sessionFail(s, JBIG_ERR_CORRUPT);
    }
    int codes[kMaxPlanes];
    bool failed = false;
    for (uint32_t p = 0; p < split->P; ++p) {
        codes[p] = split->planes[p]->failure;
        failed = failed || codes[p] != JBIG_OK;
    }
    if (failed) return failAsOneDecoder(s, codes);
    deliverReady(s);
    if (s->failure != JBIG_OK) return s->failure;
    bool allDone = true;
    for (uint32_t p = 0; p < split->P; ++p) allDone = allDone && split->planes[p]->done;
    if (allDone) {
        s->done = true;
        return JBIG_DONE;
    }
    // The stream has no more entities for a plane that still waits for some,
    // or stopped at a marker its plane did not refuse.
    if (split->router.finished || split->router.stopped) return sessionFail(s, JBIG_ERR_CORRUPT);
    return JBIG_OK;
}

}  // namespace

// Planes side by side hold each plane's stripe in a session of its own and
// queue its rows until every plane has them: up to about four times the
// image's bits where one stripe holds the image or the planes are the outer
// loop. Images of more plane bytes than this decode their planes on the
// calling thread, as with one thread, so that the pixel limit also bounds
// memory as it does there.
constexpr uint64_t kMostSideBySidePlaneBytes = uint64_t(64) << 20;

bool wantsPlaneSplit(const DecoderSession& s) {
    // (Every-layer delivery keeps the one-thread path. So does a header that
    // lets a NEWLEN set the height: each plane's session would judge the
    // NEWLEN's place by its own rows, where one decoder judges it by the
    // rows of all planes.)
    if (mayHaveNewLen(s.bih)) return false;
    // (A header the router cannot follow is one decoder's to refuse.)
    PlaneRouter router;
    if (!startPlaneRouter(&router, s.bih, s.image.layer)) return false;
    const uint64_t planeBytes = uint64_t(planeLineBytes(s.image.width)) * s.image.height * s.info.planes;
    return s.mode != RowMode::layers && s.info.planes >= 2 && s.info.planes <= kMaxPlanes &&
           resolveThreadCount(s.options.threads) > 1 && planeBytes <= kMostSideBySidePlaneBytes;
}

int startPlaneSplit(DecoderSession* s) {
    auto* split = createObject<PlaneSplit>();
    if (split == nullptr) return sessionFail(s, JBIG_ERR_NO_MEMORY);
    s->split = split;
    split->P = s->info.planes;
    if (!startPlaneRouter(&split->router, s->bih, s->image.layer)) return sessionFail(s, JBIG_ERR_NOT_JBIG);
    // Every plane's session takes the header as this session parsed it.
    const Bih single = planeHeader(s->bih);
    jbig_decode_options options = s->options;
    options.plane_coding = JBIG_PLANES_PLAIN;
    options.max_pixels = 0;  // held to the limit here, at the header and row by row
    // Threads beyond one per plane go to each plane's stripe runs.
    const uint32_t share = resolveThreadCount(s->options.threads) / split->P;
    options.threads = share > 1 ? share : 1;
    options.layer = s->image.layer;
    options.max_width = options.max_height = 0;
    for (uint32_t p = 0; p < split->P; ++p) {
        DecoderSession* plane = createObject<DecoderSession>();
        if (plane == nullptr) return sessionFail(s, JBIG_ERR_NO_MEMORY);
        split->planes[p] = plane;
        plane->memory = s->memory;
        plane->options = options;
        plane->mode = RowMode::pull;
        const int r = sessionTakeHeader(plane, single);
        if (r != JBIG_OK) return sessionFail(s, r);
    }
    split->merged = allocBytes(uint64_t(split->P) * rowBytesFor(s->image.width));
    s->scratch = allocBytes(s->image.row_bytes);
    if (split->merged == nullptr || s->scratch == nullptr) return sessionFail(s, JBIG_ERR_NO_MEMORY);
    const uint32_t threads = resolveThreadCount(s->options.threads);
    split->pool = createWorkerPool(threads < split->P ? threads : split->P);
    s->started = true;
    return JBIG_OK;
}

int feedPlaneSplit(DecoderSession* s, const uint8_t* data, uint64_t size, uint64_t* consumed) {
    PlaneSplit* split = s->split;
    *consumed = 0;
    const int routed = routePlanes(&split->router, data, size, split->bytes, consumed);
    if (routed != JBIG_OK) return sessionFail(s, routed);
    uint64_t waiting = 0;
    for (uint32_t p = 0; p < split->P; ++p) waiting += split->bytes[p].size;
    if ((waiting < kDispatchBytes || s->moreFollows) && !split->router.finished && !split->router.stopped)
        return JBIG_OK;
    for (uint32_t p = 0; p < split->P; ++p) split->results[p] = JBIG_OK;
    runWorkerTasks(split->pool, split->P, pushPlane, split);
    return settle(s);
}

int finishPlaneSplit(DecoderSession* s) {
    PlaneSplit* split = s->split;
    // The bytes still waiting first; they may complete the image.
    for (uint32_t p = 0; p < split->P; ++p) split->results[p] = JBIG_OK;
    runWorkerTasks(split->pool, split->P, pushPlane, split);
    const int settled = settle(s);
    if (settled == JBIG_DONE) return JBIG_OK;
    if (settled != JBIG_OK) return settled;
    runWorkerTasks(split->pool, split->P, finishPlane, split);
    for (uint32_t p = 0; p < split->P; ++p)
        if (split->results[p] != JBIG_OK) return failAsOneDecoder(s, split->results);
    deliverReady(s);
    if (s->failure != JBIG_OK) return s->failure;
    s->done = true;
    return JBIG_OK;
}

void releasePlaneSplit(DecoderSession* s) {
    PlaneSplit* split = s->split;
    if (split == nullptr) return;
    destroyWorkerPool(split->pool);
    for (uint32_t p = 0; p < kMaxPlanes; ++p) {
        if (split->planes[p] != nullptr) {
            sessionRelease(split->planes[p]);
            destroyObject(split->planes[p]);
        }
        release(split->bytes[p]);
    }
    freeBytes(split->merged);
    destroyObject(split);
    s->split = nullptr;
}

uint64_t planeSplitWork(const DecoderSession& s) {
    if (s.split == nullptr) return 0;
    uint64_t work = 0;
    for (uint32_t p = 0; p < s.split->P; ++p)
        if (s.split->planes[p] != nullptr) work += s.split->planes[p]->st.work + stripeRunsWork(*s.split->planes[p]);
    return work;
}

}  // namespace jbig::api
