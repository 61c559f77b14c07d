// Side-by-side decoding of the stripe runs between SDRST markers.
#include "api/stripe_runs.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "api/api_result.h"
#include "decoder/stream_intake.h"
#include "decoder/stripe_restart.h"
#include "decoder/stripe_routines.h"
#include "format/stripe_end_scan.h"
#include "parallel/worker_pool.h"

namespace jbig::api {

namespace {

// The core takes blocks of at most this many bytes.
inline constexpr uint32_t kMaxBlock = 0xFFFF;
// Bytes that may wait for a run to complete before the session's own
// decoder takes them (and for complete runs before they are decoded).
inline constexpr uint64_t kMaxWaitingBytes = uint64_t(4) << 20;

// One run's decoder: set up once, placed at each run's first stripe.
struct RunJob {
    DecoderState st{};
    bool stLive = false;
    DecodeRequest request{};  // the session's layer; rows to the job
    // The run: pending bytes [begin, end), its layer and first stripe.
    uint64_t begin = 0, end = 0;
    uint32_t layer = 0, firstStripe = 0;
    // A progressive stream's run reads the session's complete layer below
    // and, below the delivered layer, writes into the session's buffer of
    // its own layer (lent for the run; null: none).
    uint8_t* lower = nullptr;
    uint8_t* own = nullptr;
    // Its rows as the core delivered them, packed one after the other.
    GrowBuffer rows;
    uint32_t firstRow = 0;
    uint32_t rowCount = 0;
    bool noMemory = false;
    CoreResult status = kCoreMoreData;
    uint64_t work = 0;
};

// A complete run waiting in pending: where it ends and the stripe after it
// (counted over the stream's stripes in order: a one-plane progressive
// stream holds every stripe of a layer before the next layer's).
struct RunEnd {
    uint64_t end;
    uint32_t nextStripe;
};

}  // namespace

struct StripeRuns {
    StripeEndScan scan;
    uint32_t threads = 0;
    WorkerPool* pool = nullptr;   // made at the first batch of two runs or more
    RunJob* jobs = nullptr;       // threads of them, made with the pool
    RunEnd* ends = nullptr;       // threads of them
    uint32_t endCount = 0;        // complete runs in pending
    GrowBuffer pending;           // bytes from the start of a run on, not yet decoded
    uint32_t pendingStripe = 0;   // the stripe pending begins with (over all layers)
    uint32_t stripesScanned = 0;  // stripe ends the scan has passed
    uint32_t layerStripes = 0;    // stripes of each layer
    uint32_t target = 0;          // the delivered layer (0 for a single layer)
    bool sawReset = false;        // an SDRST was met in the current layer
    bool mainMidRun = false;      // the session's decoder holds part of the current run
    bool sequential = false;      // nothing more is split: every byte to the session's decoder
    uint64_t work = 0;
    DecoderSession* session = nullptr;

    // A batch on the pool: its runs in the order they are handed out (the
    // calling thread's first, then the most coded bytes first), and how
    // their rows leave.
    uint32_t* order = nullptr;      // threads of them
    uint32_t batchLayer = 0;        // the layer of the batch's runs
    bool halted = false;            // the batch's rows stopped leaving (a failure, or the image's end)
    bool finalBatch = false;        // the batch ends the image: each run's decoder is freed as it ends
    std::atomic<bool> skip{false};  // runs of the batch not yet begun need not be decoded
};

namespace {

// The layer and the stripe within it of a stripe counted over all layers.
uint32_t layerOf(const StripeRuns& runs, uint32_t stripe) { return stripe / runs.layerStripes; }
uint32_t stripeInLayer(const StripeRuns& runs, uint32_t stripe) { return stripe % runs.layerStripes; }

// Places the session's decoder at the start of a stripe (over all layers)
// unless it stands there already (it read on to it itself).
void placeSession(DecoderSession* s, uint32_t stripe) {
    const StripeRuns& runs = *s->runs;
    if (s->st.D == 0) {
        if (stripeCounter(&s->st) != stripe) restartAtStripe(&s->st, 0, stripe);
        return;
    }
    const uint32_t layer = layerOf(runs, stripe), within = stripeInLayer(runs, stripe);
    if (layer >= s->st.layersHeld) return;  // past the delivered layer: nothing is decoded there
    if (stripeCounter(&s->st) != within || layerCounter(&s->st) != layer) restartAtStripe(&s->st, layer, within);
}

// The run decoder's rowOut: the job is its context.
bool runRow(void* context, const uint8_t* row, uint32_t n, uint32_t layer, uint32_t) {
    RunJob* job = static_cast<RunJob*>(context);
    if (job->noMemory) return false;
    if (job->rowCount == 0) job->firstRow = n;
    if (!append(job->rows, row, rowBytesFor(layerWidth(&job->st, layer)))) {
        job->noMemory = true;
        return false;
    }
    ++job->rowCount;
    return true;
}

// Decodes one run's bytes with a decoder of its own (on a thread of the pool).
void decodeRun(void* context, uint32_t index) {
    auto* runs = static_cast<StripeRuns*>(context);
    const DecoderSession* s = runs->session;
    RunJob& job = runs->jobs[index];
    job.rows.size = 0;
    job.rowCount = 0;
    job.noMemory = false;
    job.work = 0;
    job.status = kCoreMoreData;
    // Rows before this run's stopped leaving the session: nothing of it is wanted.
    if (runs->skip.load(std::memory_order_relaxed)) return;
    if (!job.stLive) {
        job.request = s->request;
        job.request.rowOut = runRow;
        job.request.context = &job;
        const CoreResult set = setupDecoder(&job.st, s->bih, &job.request, 0, 0);
        if (set != kCoreOk) {
            job.status = set;
            return;
        }
        job.stLive = true;
        // The session's layer; the layers below it are the session's buffers.
        job.st.targetLayer = uint8_t(runs->target);
        job.st.lentLayers = 1;
    }
    const bool layered = job.st.D > 0;
    if (layered) {
        // Lent for the run: nothing else writes these rows meanwhile.
        if (job.layer > 0) job.st.layerBuf[0][job.layer - 1] = job.lower;
        if (job.layer < runs->target) job.st.layerBuf[0][job.layer] = job.own;
    }
    restartAtStripe(&job.st, job.layer, job.firstStripe);
    const StripeRoutine routine = layered ? decodeStripeLayered : decodeStripeFast;
    const uint64_t workBefore = job.st.work;
    const uint8_t* data = runs->pending.data + job.begin;
    const uint64_t size = job.end - job.begin;
    CoreResult status = kCoreMoreData;
    for (uint64_t done = 0; done < size && status == kCoreMoreData && !job.noMemory;) {
        const uint32_t piece = uint32_t(size - done < kMaxBlock ? size - done : kMaxBlock);
        uint16_t used = 0;
        while (status == kCoreMoreData && used < piece && !job.noMemory)
            status = feedDecoder(&job.st, data + done, piece, &used, &job.request, nullptr, routine);
        done += used;
    }
    if (layered) {
        if (job.layer > 0) job.st.layerBuf[0][job.layer - 1] = nullptr;
        if (job.layer < runs->target) job.st.layerBuf[0][job.layer] = nullptr;
    }
    job.status = job.noMemory ? kCoreNoMemory : status;
    job.work = job.st.work - workBefore;
    if (runs->finalBatch) {
        // No run follows: the decoder goes now, on this thread, not at the session's end.
        releaseDecoder(&job.st);
        job.stLive = false;
    }
}

// The session's decoder takes the waiting bytes (placed first at the
// stripe they begin with) and holds the run from then on.
int handToSession(DecoderSession* s) {
    StripeRuns* runs = s->runs;
    runs->mainMidRun = true;
    if (runs->pending.size == 0) return JBIG_OK;
    placeSession(s, runs->pendingStripe);
    uint64_t used = 0;
    const int r = sessionFeedDecoder(s, runs->pending.data, runs->pending.size, &used);
    runs->pending.size = 0;
    return r < 0 ? r : JBIG_OK;
}

// On the calling thread, in the runs' order, each once it is decoded: the
// run's rows leave the session while later runs may still be decoding; up
// to the first run that failed (its rows before the fault included, as a
// decoder reading on from the run before would have delivered them), or the
// one that ended the image.
void deliverRun(void* context, uint32_t k) {
    auto* runs = static_cast<StripeRuns*>(context);
    if (runs->halted) return;
    DecoderSession* s = runs->session;
    const RunJob& job = runs->jobs[k];
    const uint32_t layer = runs->batchLayer;
    const uint64_t rowBytes = rowBytesFor(s->st.D == 0 ? s->st.XD : layerWidth(&s->st, layer));
    for (uint32_t i = 0; i < job.rowCount && s->failure == JBIG_OK; ++i)
        sessionTakeRow(s, layer, job.firstRow + i, job.rows.data + uint64_t(i) * rowBytes);
    runs->work += job.work;
    if (runs->finalBatch) release(runs->jobs[k].rows);  // no run follows
    if (s->failure == JBIG_OK && job.status == kCoreOk) {
        s->done = true;
    } else if (s->failure == JBIG_OK && job.status != kCoreMoreData) {
        sessionFail(s, fromCoreResult(job.status, JBIG_ERR_CORRUPT));
    } else if (s->failure == JBIG_OK) {
        return;
    }
    runs->halted = true;
    runs->skip.store(true, std::memory_order_relaxed);
}

bool makeJobs(StripeRuns* runs) {
    if (runs->jobs != nullptr) return true;
    auto* block = allocBytes(uint64_t(runs->threads) * sizeof(RunJob));
    if (block == nullptr) return false;
    runs->jobs = reinterpret_cast<RunJob*>(block);
    for (uint32_t i = 0; i < runs->threads; ++i) new (&runs->jobs[i]) RunJob{};
    runs->pool = createWorkerPool(runs->threads);
    return true;
}

// Decodes the complete runs waiting: one alone by the session's decoder,
// two or more side by side (the calling thread decoding too); their rows
// leave in order as each run is done (deliverRun).
int decodeWaitingRuns(DecoderSession* s) {
    StripeRuns* runs = s->runs;
    const uint32_t count = runs->endCount;
    if (count == 0) return JBIG_OK;
    const RunEnd last = runs->ends[count - 1];
    if (count == 1) {
        placeSession(s, runs->pendingStripe);
        uint64_t used = 0;
        const int r = sessionFeedDecoder(s, runs->pending.data, last.end, &used);
        if (r < 0) return r;
    } else {
        if (!makeJobs(runs)) return sessionFail(s, JBIG_ERR_NO_MEMORY);
        // A batch holds runs of one layer: each layer's last stripe ends one.
        const uint32_t layer = s->st.D == 0 ? 0 : layerOf(*runs, runs->pendingStripe);
        uint8_t* lower = nullptr;
        uint8_t* own = nullptr;
        if (s->st.D > 0) {
            if (layer < runs->target) {
                // Below the delivered layer the runs write the session's
                // buffer of their layer, which it obtains as it would at
                // the layer's first stripe.
                placeSession(s, runs->pendingStripe);
                if (prepareLayerBuffer(&s->st) != kCoreOk) return sessionFail(s, JBIG_ERR_NO_MEMORY);
                own = s->st.layerBuf[0][layer];
            }
            if (layer > 0) lower = s->st.layerBuf[0][layer - 1];
        }
        uint64_t begin = 0;
        uint32_t stripe = runs->pendingStripe;
        runs->batchLayer = layer;
        // Rows leave only from the delivered layer: a stripe of it holds L0
        // rows at the lowest layer, twice as many a layer up.
        const uint64_t rowBytes = rowBytesFor(s->st.D == 0 ? s->st.XD : layerWidth(&s->st, layer));
        const uint64_t stripeRows = layer == runs->target ? uint64_t(s->st.L0) << layer : 0;
        const uint64_t layerRows = s->st.D == 0 ? s->st.YD : layerHeight(&s->st, layer);
        for (uint32_t k = 0; k < count; ++k) {
            RunJob& job = runs->jobs[k];
            job.begin = begin;
            job.end = runs->ends[k].end;
            job.layer = layer;
            job.firstStripe = s->st.D == 0 ? stripe : stripeInLayer(*runs, stripe);
            job.lower = lower;
            job.own = own;
            begin = job.end;
            stripe = runs->ends[k].nextStripe;
            // Room for every row of the run, taken here once: the run's
            // thread then only writes into it.
            const uint32_t nextInLayer = s->st.D == 0 ? stripe : stripeInLayer(*runs, stripe - 1) + 1;
            const uint64_t first = uint64_t(job.firstStripe) * stripeRows;
            const uint64_t past = std::min(uint64_t(nextInLayer) * stripeRows, layerRows);
            job.rows.size = 0;
            if (past > first && !reserveMore(job.rows, (past - first) * rowBytes))
                return sessionFail(s, JBIG_ERR_NO_MEMORY);
            // The runs with the most coded bytes (the longest to decode) are handed out first.
            uint32_t at = k;
            for (; at > 0 &&
                   runs->jobs[runs->order[at - 1]].end - runs->jobs[runs->order[at - 1]].begin < job.end - job.begin;
                 --at)
                runs->order[at] = runs->order[at - 1];
            runs->order[at] = k;
        }
        // The first run handed out is the calling thread's (it starts the
        // workers, then takes a task at once): the one with the fewest coded
        // bytes, so that it is soon free to hand on the rows of runs as they
        // end, while the workers take the rest, the most coded bytes first.
        const uint32_t fewest = runs->order[count - 1];
        std::memmove(runs->order + 1, runs->order, (count - 1) * sizeof *runs->order);
        runs->order[0] = fewest;
        runs->halted = false;
        runs->skip.store(false, std::memory_order_relaxed);
        // The batch that ends the image (the delivered layer's last stripe)
        // is the pool's last: its threads end while the calling thread still
        // hands on the rows.
        runs->finalBatch = last.nextStripe >= (runs->target + 1) * runs->layerStripes;
        if (runs->finalBatch) retireWorkerPoolAfterNextRun(runs->pool);
        runWorkerTasksInOrder(runs->pool, count, runs->order, decodeRun, deliverRun, runs);
        if (s->failure != JBIG_OK) return s->failure;
        // The runs completed a layer: the one below it is read no more.
        if (!s->done && s->st.D > 0 && stripeInLayer(*runs, last.nextStripe) == 0) spentLayerDone(&s->st, 0, layer);
        if (!s->done) placeSession(s, last.nextStripe);
    }
    // The bytes decoded go; a run begun stays.
    const uint64_t rest = runs->pending.size - last.end;
    if (rest > 0) std::memmove(runs->pending.data, runs->pending.data + last.end, rest);
    runs->pending.size = rest;
    runs->pendingStripe = last.nextStripe;
    runs->endCount = 0;
    const int r = sessionSettle(s);
    return r < 0 ? r : JBIG_OK;
}

}  // namespace

bool wantsStripeRuns(const DecoderSession& s) {
    if (!s.stLive || s.mode == RowMode::layers || s.st.P != 1 || s.st.stripeCount < 2 ||
        resolveThreadCount(s.options.threads) <= 1 || !canRestartAtStripe(&s.st))
        return false;
    // A progressive stream: only the delivered layer's rows leave (no
    // previews), and every stripe of a layer comes before the next layer's.
    return s.st.D == 0 || (s.st.targetLayer != kNoTargetLayer && s.st.previewInitial == 0 && s.st.everyLayer == 0 &&
                           s.st.counterAt[kLayerCounter] < s.st.counterAt[kStripeCounter]);
}

int startStripeRuns(DecoderSession* s) {
    auto* runs = createObject<StripeRuns>();
    if (runs == nullptr) return sessionFail(s, JBIG_ERR_NO_MEMORY);
    s->runs = runs;
    runs->session = s;
    runs->threads = resolveThreadCount(s->options.threads);
    runs->ends = reinterpret_cast<RunEnd*>(allocBytes(uint64_t(runs->threads) * sizeof(RunEnd)));
    runs->order = reinterpret_cast<uint32_t*>(allocBytes(uint64_t(runs->threads) * sizeof(uint32_t)));
    if (runs->ends == nullptr || runs->order == nullptr) return sessionFail(s, JBIG_ERR_NO_MEMORY);
    startStripeEndScan(&runs->scan, s->st.OPTIONS);
    runs->layerStripes = s->st.stripeCount;
    runs->target = s->st.D == 0 ? 0 : s->st.targetLayer;
    return JBIG_OK;
}

int feedStripeRuns(DecoderSession* s, const uint8_t* data, uint64_t size, uint64_t* consumed) {
    StripeRuns* runs = s->runs;
    *consumed = 0;
    uint64_t i = 0;
    while (i < size && !s->done) {
        if (runs->sequential || runs->mainMidRun) {
            // The session's decoder takes the bytes to the end of its run.
            ScannedEnd end = ScannedEnd::none;
            const uint64_t n = runs->sequential ? size - i : scanStripeEnd(&runs->scan, data + i, size - i, &end);
            uint64_t used = 0;
            const int r = sessionFeedDecoder(s, data + i, n, &used);
            i += used;
            if (r < 0) return r;
            if (r == JBIG_DONE) break;
            if (runs->scan.stopped) runs->sequential = true;
            if (end != ScannedEnd::none) {
                ++runs->stripesScanned;
                const bool layerEnd = stripeInLayer(*runs, runs->stripesScanned) == 0;
                if (end == ScannedEnd::reset || layerEnd) {
                    runs->sawReset = !layerEnd;
                    runs->mainMidRun = false;
                    runs->pendingStripe = runs->stripesScanned;
                }
            }
            continue;
        }
        ScannedEnd end = ScannedEnd::none;
        const uint64_t n = scanStripeEnd(&runs->scan, data + i, size - i, &end);
        if (!append(runs->pending, data + i, n)) return sessionFail(s, JBIG_ERR_NO_MEMORY);
        i += n;
        if (runs->scan.stopped) {
            // From the last run's end on, the stream is the decoder's to judge.
            int r = decodeWaitingRuns(s);
            if (r == JBIG_OK && !s->done) r = handToSession(s);
            if (r < 0) return r;
            runs->sequential = true;
            continue;
        }
        if (end == ScannedEnd::none) break;
        ++runs->stripesScanned;
        // A layer's last stripe ends a run, whatever its marker (the next
        // layer's first stripe starts afresh); the delivered layer's ends the
        // image (what follows is not decoded).
        const bool layerEnd = stripeInLayer(*runs, runs->stripesScanned) == 0;
        if (end == ScannedEnd::reset) runs->sawReset = true;
        if (end == ScannedEnd::reset || layerEnd) {
            runs->ends[runs->endCount++] = RunEnd{runs->pending.size, runs->stripesScanned};
            if (layerEnd) runs->sawReset = false;
        } else if (!runs->sawReset && runs->endCount == 0) {
            // The layer's first stripe ended with SDNORM: nothing to split so far.
            const int r = handToSession(s);
            if (r < 0) return r;
            continue;
        }
        if (layerEnd || runs->endCount >= runs->threads || runs->pending.size > kMaxWaitingBytes) {
            const int r = decodeWaitingRuns(s);
            if (r < 0) return r;
        }
    }
    *consumed = i;
    if (!s->done && !runs->sequential && !runs->mainMidRun && runs->pending.size > kMaxWaitingBytes) {
        int r = decodeWaitingRuns(s);
        if (r == JBIG_OK && !s->done && runs->pending.size > kMaxWaitingBytes) r = handToSession(s);
        if (r < 0) return r;
    }
    if (s->failure != JBIG_OK) return s->failure;
    return s->done ? JBIG_DONE : JBIG_OK;
}

int finishStripeRuns(DecoderSession* s) {
    StripeRuns* runs = s->runs;
    if (s->done || runs->sequential || runs->mainMidRun) return JBIG_OK;
    int r = decodeWaitingRuns(s);
    if (r == JBIG_OK && !s->done) r = handToSession(s);
    return r < 0 ? r : JBIG_OK;
}

void releaseStripeRuns(DecoderSession* s) {
    StripeRuns* runs = s->runs;
    if (runs == nullptr) return;
    destroyWorkerPool(runs->pool);
    if (runs->jobs != nullptr) {
        for (uint32_t i = 0; i < runs->threads; ++i) {
            RunJob& job = runs->jobs[i];
            if (job.stLive) releaseDecoder(&job.st);
            release(job.rows);
            job.~RunJob();
        }
        auto* block = reinterpret_cast<uint8_t*>(runs->jobs);
        freeBytes(block);
    }
    auto* ends = reinterpret_cast<uint8_t*>(runs->ends);
    freeBytes(ends);
    auto* order = reinterpret_cast<uint8_t*>(runs->order);
    freeBytes(order);
    release(runs->pending);
    destroyObject(runs);
    s->runs = nullptr;
}

uint64_t stripeRunsWork(const DecoderSession& s) { return s.runs != nullptr ? s.runs->work : 0; }

}  // namespace jbig::api
