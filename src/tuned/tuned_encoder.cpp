// The tuned encoder: see tuned_encoder.h.
#include "tuned/tuned_encoder.h"

#include "format/parallel_stripes.h"

#include <cstring>
#include <new>

#include "encoder/byte_sink.h"
#include "encoder/coding_params.h"
#include "encoder/encode_image.h"
#include "encoder/encode_request.h"
#include "encoder/encoder_memory.h"
#include "encoder/encoder_state.h"
#include "encoder/plane_parallel.h"
#include "format/bih.h"
#include "format/gray_code.h"
#include "format/meta_comment.h"
#include "format/row_size.h"
#include "format/core_result.h"
#include "jbig_host_kernel.h"
#include "tuned/palette_comment.h"
#include "tuned/plane_image.h"
#include "tuned/tuned_search.h"

namespace jbig {

namespace {

inline constexpr uint32_t kSmallestSide = 8;
inline constexpr uint32_t kLargestSide = 0xFFFF;

uint32_t packedRowBytes(uint32_t width, uint32_t bitsPerPixel) { return uint32_t(pixelRowBytes(width, bitsPerPixel)); }

bool grayAllowed(uint32_t P) { return P >= 2 && P <= 8; }

// The AT hook that replays the search's plan at the lowest layer.
struct PlanReplay {
    const TunedPlan* plan;
    uint32_t planes;
};

int32_t replayPlan(void* context, const AtStripeView* view, AtMove* move) {
    const PlanReplay* replay = static_cast<const PlanReplay*>(context);
    if (view->layer != 0 || view->stripe >= replay->plan->stripeCount) return 0;
    const uint8_t tx = replay->plan->tx[uint64_t(view->stripe) * replay->planes + view->plane];
    if (tx == view->currentTx) return 0;
    move->line = 0;
    move->tx = tx;
    return 1;
}

void reportPlan(const TunedPlan& plan, uint32_t planes, JbigTunedReport* report) {
    uint32_t histogram[128] = {};
    uint32_t moves = 0;
    for (uint32_t p = 0; p < planes; ++p) {
        uint8_t current = 0;
        for (uint32_t s = 0; s < plan.stripeCount; ++s) {
            const uint8_t tx = plan.tx[uint64_t(s) * planes + p];
            histogram[tx & 0x7F] += 1;
            if (tx != current) ++moves;
            current = tx;
        }
    }
    uint32_t common = 0;
    for (uint32_t t = 1; t < 128; ++t)
        if (histogram[t] > histogram[common]) common = t;
    report->atMoves = moves;
    report->commonTx = common;
}

// Rows in the layout the core reads from memory: the caller's rows when they
// already have it, else a copy.
struct CoreRows {
    const uint8_t* rows = nullptr;
    uint8_t* copy = nullptr;

    int32_t prepare(const TunedImage& image) {
        const uint64_t stride = ((uint64_t(image.bitsPerPixel) * image.width + 31) / 32) * 4;
        if (stride == image.stride) {
            rows = image.pixels;
            return kCoreOk;
        }
        copy = allocArray<uint8_t>(stride * image.height);
        if (copy == nullptr) return kCoreNoMemory;
        const uint32_t used = packedRowBytes(image.width, image.bitsPerPixel);
        for (uint32_t y = 0; y < image.height; ++y) {
            uint8_t* to = copy + stride * y;
            std::memcpy(to, image.pixels + uint64_t(y) * image.stride, used);
            std::memset(to + used, 0, stride - used);
        }
        rows = copy;
        return kCoreOk;
    }
    ~CoreRows() { freeBlock(copy); }
};

// Our private comment saying that the planes are Gray-coded, so that no
// reader has to guess (other decoders skip it as any COMMENT). Returns its
// length; writes it when out is not null.
uint32_t grayPlanesComment(uint8_t* out, uint32_t capacity) {
    MetaComment meta;
    meta.planes = PlaneCoding::kGray;
    return writeMetaComment(meta, out, capacity);
}

// Lines of the planes the search chose, handed to the side-by-side coder.
void chosenPlaneLines(const void* context, uint32_t plane, uint64_t row, uint32_t count, uint8_t* lines,
                      uint32_t lineBytes) {
    const auto* planes = static_cast<const PlaneImage*>(context);
    const uint32_t bpl = planes->bytesPerLine;
    const uint8_t* from = planes->planes[plane] + row * bpl;
    if (lineBytes == bpl) {
        std::memcpy(lines, from, uint64_t(count) * bpl);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) std::memcpy(lines + uint64_t(i) * lineBytes, from + uint64_t(i) * bpl, bpl);
}

// Codes every stripe of a single-layer encoding from the chosen planes, each
// plane on a thread of its own (and, where every stripe ends with SDRST,
// runs of a plane's stripes too); the bytes are the driver's (encodeImage),
// which this replaces. Releases the encoder's buffers, as encodeImage does.
int32_t codePlanesSideBySide(EncoderState* st, const PlaneImage& planes, uint32_t threads) {
    ParallelPlanes pp;
    int32_t r = openParallelPlanes(&pp, st->P, threads, st->params.stripeEnd == StripeEnd::sdrst);
    if (r == kCoreOk) {
        const PlaneRun run{0, st->stripeCount, 0, st->height, chosenPlaneLines, &planes};
        r = codeStripeRunInParallel(st, &pp, run);
        closeParallelPlanes(&pp);
    }
    freeEncoderBuffers(st);
    return r;
}

// Codes the stream with the core into buffer[0 .. capacity): header,
// optional palette comment, our comment for Gray-coded planes, data. *total
// receives the stream's length when it fitted; kCoreWriteFailed says it did not.
// With planes not null the stripes are coded from them side by side.
int32_t codeStream(const TunedImage& image, const uint8_t* rows, const PlaneImage* planes, uint32_t threads,
                   const CodingParams& cp, const JbigTunedParams& params, bool withComment, uint8_t* buffer,
                   uint32_t capacity, uint32_t* total) {
    EncodeRequest rq{};
    rq.width = image.width;
    rq.height = image.height;
    rq.planes = image.bitsPerPixel;
    EncoderState st{};
    int32_t r = setupMemoryEncoder(&st, rq, &cp);
    if (r != kCoreOk) return r;
    const uint32_t palette = withComment ? paletteComment(image.bitsPerPixel, params, nullptr) : 0;
    const uint32_t gray = cp.grayPlanes ? grayPlanesComment(nullptr, 0) : 0;
    const uint32_t prefix = kBihSize + palette + gray;
    if (capacity < prefix) {
        releaseEncoder(&st);
        freeBlock(st.sink);
        return kCoreWriteFailed;
    }
    const BihParams bih{st.DL, st.D, st.P, st.width, st.height, st.halvings, st.L0,
                        st.MX, st.MY, st.ORDER, st.OPTIONS};
    writeBihMemory(buffer, bih);
    if (withComment) paletteComment(image.bitsPerPixel, params, buffer + kBihSize);
    if (gray != 0) grayPlanesComment(buffer + kBihSize + palette, gray);
    uint32_t room = capacity - prefix;
    r = sinkOpenMemory(st.sink, buffer + prefix, &room);
    if (r == kCoreOk)
        r = planes != nullptr ? codePlanesSideBySide(&st, *planes, threads)
                              : encodeRows(&st, rows);
    else releaseEncoder(&st);
    const int32_t finish = sinkFinishMemory(st.sink);
    freeBlock(st.sink);
    if (r == kCoreOk) r = finish;
    if (r == kCoreOk) *total = prefix + room;
    return r;
}

// Codes into a buffer of its own, larger than any stream of ordinary data,
// growing it on the rare image whose stream is larger still; then hands the
// stream over: the buffer itself through *owned, or a copy into output, or
// only its length.
int32_t codeAndDeliver(const TunedImage& image, const PlaneImage* planes, uint32_t threads, const CodingParams& cp,
                       const JbigTunedParams& params, bool withComment, uint8_t* output, uint32_t* length,
                       uint8_t** owned) {
    CoreRows rows;
    int32_t r = planes != nullptr ? kCoreOk : rows.prepare(image);
    if (r != kCoreOk) return r;
    uint64_t capacity = uint64_t(bytesForPixels(image.width)) * image.bitsPerPixel * image.height +
                        uint64_t(image.height) * 8 + 4096 + (1u << 12);
    for (;;) {
        if (capacity > 0xFFFFFFFFu) return kCoreInvalidArgument;
        uint8_t* buffer = allocArray<uint8_t>(capacity);
        if (buffer == nullptr) return kCoreNoMemory;
        uint32_t total = 0;
        r = codeStream(image, rows.rows, planes, threads, cp, params, withComment, buffer, uint32_t(capacity),
                       &total);
        if (r == kCoreOk && owned != nullptr) {
            *owned = buffer;
            *length = total;
            return kCoreOk;
        }
        if (r == kCoreOk) {
            const bool fits = output != nullptr && *length >= total;
            if (fits) std::memcpy(output, buffer, total);
            freeBlock(buffer);
            const bool query = output == nullptr;
            *length = total;
            return query || fits ? kCoreOk : kCoreWriteFailed;
        }
        freeBlock(buffer);
        if (r != kCoreWriteFailed) return r;
        capacity *= 2;
    }
}

}  // namespace

int32_t checkTunedRequest(const TunedImage& image, const JbigTunedParams& p) {
    const uint32_t P = image.bitsPerPixel;
    if (image.pixels == nullptr || !isSupportedPlaneCount(P)) return kCoreInvalidArgument;
    if (image.width < kSmallestSide || image.height < kSmallestSide || image.width > kLargestSide ||
        image.height > kLargestSide || image.stride < packedRowBytes(image.width, P) ||
        uint64_t(bytesForPixels(image.width)) * P > kMaxRowBytes)
        return kCoreInvalidArgument;
    if (p.lowTemplate < jbigTunedTemplateAuto || p.lowTemplate > jbigTunedTemplateTwoLine)
        return kCoreInvalidArgument;
    if (p.maxTx > 127) return kCoreInvalidArgument;
    if (p.atOffset != jbigTunedAtSearch && p.atOffset != jbigTunedAtStatistics && p.atOffset != 0) {
        const int32_t lowest = p.lowTemplate == jbigTunedTemplateTwoLine ? 5 : 3;
        if (p.atOffset < lowest || uint32_t(p.atOffset) > p.maxTx) return kCoreInvalidArgument;
    }
    if (p.stripeLines > 0xFFFF) return kCoreInvalidArgument;
    if ((p.options & ~uint32_t(jbigTunedTpbOn | jbigTunedTpdOn | jbigTunedDpOn)) != 0)
        return kCoreInvalidArgument;
    if (p.layers < 1 || p.layers > 28) return kCoreInvalidArgument;
    if (p.grayPlanes < jbigTunedGrayAuto || p.grayPlanes > jbigTunedGrayOn) return kCoreInvalidArgument;
    if (p.grayPlanes == jbigTunedGrayOn && !grayAllowed(P)) return kCoreInvalidArgument;
    if (p.stripeReset > jbigTunedStripeResetParallel) return kCoreInvalidArgument;
    if (p.palette != nullptr &&
        (P > 8 || p.paletteCount == 0 || p.paletteCount > (1u << P) || p.grayPlanes == jbigTunedGrayOn))
        return kCoreInvalidArgument;
    return kCoreOk;
}

namespace {

// Everything decided before coding: the core's parameters, the plan its AT
// hook replays, the plane coding and, for a single layer coded on several
// threads (several planes, or SDRST stripe ends), the chosen planes themselves.
struct PreparedCoding {
    CodingParams cp{};
    TunedPlan plan{};
    PlanReplay replay{};
    bool useGray = false;
    bool withComment = false;
    uint32_t threads = 1;
    PlaneImage planes;  // empty unless the planes are coded side by side

    ~PreparedCoding() { releasePlan(&plan); }
};

// The search's pool, for the whole of one encode's choices.
struct PoolScope {
    WorkerPool* pool;
    explicit PoolScope(uint32_t threads) : pool(threads > 1 ? createWorkerPool(threads) : nullptr) {}
    ~PoolScope() { destroyWorkerPool(pool); }
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;
};

// Splits the image, decides the plane coding, runs the search on the lowest
// layer (D halvings down) and fills the core's parameters. Every step runs
// its independent scans side by side when image.threads allows.
int32_t prepareCoding(const TunedImage& image, const JbigTunedParams& params, uint32_t D,
                      PreparedCoding* out) {
    const uint32_t P = image.bitsPerPixel;
    const bool tpbon = (params.options & jbigTunedTpbOn) != 0;
    const uint32_t threads = resolveThreadCount(image.threads);
    const PoolScope scope(threads);
    WorkerPool* pool = scope.pool;
    PlaneImage plain, gray, lowest;
    int32_t r = plain.allocate(P, image.width, image.height);
    if (r != kCoreOk) return r;
    splitImage(image, &plain, pool);
    bool useGray = params.grayPlanes == jbigTunedGrayOn;
    uint64_t quick[64] = {};  // the quick estimate per plane: plain, then Gray-coded
    bool estimated = false;
    if (params.grayPlanes == jbigTunedGrayAuto && grayAllowed(P) && params.palette == nullptr) {
        r = copyAsGray(plain, &gray);
        const PlaneSet both[2] = {plain.view(), gray.view()};
        if (r == kCoreOk) r = quickPlaneBits(both, 2, 3, tpbon, pool, quick);
        if (r != kCoreOk) return r;
        uint64_t plainBits = 0, grayBits = 0;
        for (uint32_t p = 0; p < P; ++p) {
            plainBits += quick[p];
            grayBits += quick[P + p];
        }
        // The plain stream also carries the palette comment, the Gray one our comment.
        useGray = grayBits + 8 * uint64_t(grayPlanesComment(nullptr, 0)) <
                  plainBits + 8 * uint64_t(paletteComment(P, params, nullptr));
        estimated = true;
    } else if (useGray) {
        r = copyAsGray(plain, &gray);
        if (r != kCoreOk) return r;
    }
    PlaneImage* chosen = useGray ? &gray : &plain;
    if (D > 0) {
        r = reduceTo(*chosen, D, &lowest);
        if (r != kCoreOk) return r;
        chosen = &lowest;
    }

    // A two-line template cannot take TX 3 or 4.
    int32_t lowTemplate = params.lowTemplate;
    if (lowTemplate == jbigTunedTemplateAuto && params.atOffset > 0 && params.atOffset < 5)
        lowTemplate = jbigTunedTemplateThreeLine;
    // Runs for parallel decoding: a one-plane, one-layer page's stripe height
    // is the search's choice among heights that give enough runs; any other
    // image takes the equal runs of at most kParallelRunRows rows.
    uint32_t L0 = params.stripeLines;
    ParallelRowProfile parallelRows;
    struct ProfileScope {
        ParallelRowProfile* profile;
        ~ProfileScope() { releaseParallelRowProfile(profile); }
    } profileScope{&parallelRows};
    bool heightForRuns = false;
    if (params.stripeReset == jbigTunedStripeResetParallel && L0 == jbigTunedStripeLinesAuto) {
        if (P == 1 && D == 0 && parallelRowsFromContent(chosen->height)) {
            if (!buildParallelRowProfile(chosen->planes[0], chosen->bytesPerLine, chosen->width, chosen->height,
                                         &parallelRows))
                return kCoreNoMemory;
            heightForRuns = true;
        } else {
            L0 = parallelStripeRows(chosen->height);
        }
    }
    // A stripe of the top layer holds L0 x 2^D lines, at most 65535.
    if (D > 0 && (L0 == 0 || (uint64_t(L0) << D) > 0xFFFF)) L0 = 0xFFFFu >> D;
    TunedSearchRequest request{lowTemplate, params.maxTx,
                               params.atOffset == jbigTunedAtStatistics ? kAtStatistics : params.atOffset, L0,
                               tpbon};
    request.pool = pool;
    request.planeWeight = estimated ? quick + (useGray ? P : 0) : nullptr;
    request.parallelRows = heightForRuns ? &parallelRows : nullptr;
    r = searchPlan(chosen->view(), request, &out->plan);
    if (r != kCoreOk) return r;

    out->replay = PlanReplay{&out->plan, P};
    CodingParams& cp = out->cp;
    cp = modulePreset();
    cp.lowTemplate = out->plan.lowTemplate;
    cp.MX = uint8_t(params.maxTx);
    if (params.atOffset == jbigTunedAtSearch) {
        cp.atPolicy = AtPolicy::hook;
        cp.atHook = replayPlan;
        cp.atHookContext = &out->replay;
    } else if (params.atOffset == jbigTunedAtStatistics) {
        cp.atPolicy = AtPolicy::statistics;
    } else {
        cp.atPolicy = AtPolicy::fixedOffset;
        cp.fixedTx = uint8_t(params.atOffset);
    }
    cp.L0 = out->plan.L0;
    cp.options = uint8_t(params.options);
    cp.layerSetting = int32_t(params.layers);
    cp.grayPlanes = useGray;
    cp.stripeEnd = params.stripeReset != 0 ? StripeEnd::sdrst : StripeEnd::sdnorm;
    out->useGray = useGray;
    out->withComment = (!useGray && grayAllowed(P)) || (params.palette != nullptr && P <= 8);
    out->threads = threads;
    // One layer of several planes, or of stripes that stand alone: the planes
    // searched are the planes coded, side by side.
    if (D == 0 && (P > 1 || cp.stripeEnd == StripeEnd::sdrst) && threads > 1) chosen->moveTo(&out->planes);
    return kCoreOk;
}

void fillReport(const PreparedCoding& prepared, const JbigTunedParams& params, uint32_t P, uint32_t bytes,
                uint32_t layers, JbigTunedReport* report) {
    *report = JbigTunedReport{};
    report->bytes = bytes;
    report->lowTemplate = prepared.plan.lowTemplate == LowTemplate::twoLine ? 1 : 0;
    report->maxTx = params.maxTx;
    report->stripeLines = prepared.plan.L0;
    report->stripeCount = prepared.plan.stripeCount;
    report->grayPlanes = prepared.useGray ? 1 : 0;
    report->layers = layers;
    if (params.atOffset == jbigTunedAtSearch) {
        reportPlan(prepared.plan, P, report);
    } else if (params.atOffset > 0) {
        report->atMoves = P;  // each plane moves once, at its first stripe
        report->commonTx = uint32_t(params.atOffset);
    }
}

// Rows for a file save, handed to the core's row intake from the caller's
// memory.
struct RowSource {
    const TunedImage* image;
    uint32_t rowBytes;
};

int32_t serveRow(void* context, uint32_t row, const uint8_t** bytes, uint32_t* length) {
    const RowSource* src = static_cast<const RowSource*>(context);
    if (row >= src->image->height) return kCoreInvalidArgument;
    *bytes = src->image->pixels + uint64_t(row) * src->image->stride;
    *length = src->rowBytes;
    return kCoreOk;
}

// The file save of the core, for any number of layers.
int32_t codeFile(const char* path, const TunedImage& image, const JbigTunedParams& params,
                 JbigTunedReport* report) {
    RowSource source{&image, packedRowBytes(image.width, image.bitsPerPixel)};
    EncodeRequest rq{};
    rq.width = image.width;
    rq.height = image.height;
    rq.planes = image.bitsPerPixel;
    rq.rowIn = serveRow;
    rq.context = &source;
    rq.rowBytes = source.rowBytes;
    rq.layerSetting = int32_t(params.layers);

    // The set-up settles how many layers the size allows; ask it first.
    CodingParams probe = modulePreset();
    probe.layerSetting = int32_t(params.layers);
    EncoderState st{};
    int32_t r = setupFileEncoder(&st, &rq, &probe);
    if (r != kCoreOk) return r;
    const uint32_t D = st.D;
    releaseEncoder(&st);
    freeBlock(st.sink);

    PreparedCoding prepared;
    r = prepareCoding(image, params, D, &prepared);
    if (r != kCoreOk) return r;
    st = EncoderState{};
    r = setupFileEncoder(&st, &rq, &prepared.cp);
    if (r != kCoreOk) return r;
    r = sinkOpenFile(&rq, st.sink, path);
    if (r == kCoreOk) {
        const BihParams bih{st.DL, st.D, st.P, st.width, st.height, st.halvings, st.L0,
                            st.MX, st.MY, st.ORDER, st.OPTIONS};
        r = writeBihFile(st.sink->handle, bih);
    }
    if (r == kCoreOk && prepared.withComment) {
        const uint32_t n = paletteComment(image.bitsPerPixel, params, nullptr);
        uint8_t* comment = allocArray<uint8_t>(n);
        if (comment == nullptr) {
            r = kCoreNoMemory;
        } else {
            paletteComment(image.bitsPerPixel, params, comment);
            if (hostWrite(st.sink->handle, comment, int32_t(n)) != int32_t(n)) r = kCoreWriteFailed;
            freeBlock(comment);
        }
    }
    if (r == kCoreOk && prepared.useGray) {
        uint8_t comment[kMetaMaxPayload + 6];
        const uint32_t n = grayPlanesComment(comment, sizeof comment);
        if (hostWrite(st.sink->handle, comment, int32_t(n)) != int32_t(n)) r = kCoreWriteFailed;
    }
    const uint32_t layers = uint32_t(st.D) + 1;
    const bool sideBySide = prepared.planes.block != nullptr && st.halvings == 0;
    if (r == kCoreOk)
        r = sideBySide ? codePlanesSideBySide(&st, prepared.planes, prepared.threads)
                       : encodeImage(&st, &rq);
    else releaseEncoder(&st);
    const int32_t finish = sinkFinishFile(&rq, st.sink);
    freeBlock(st.sink);
    if (r == kCoreOk) r = finish;
    if (r == kCoreOk && report != nullptr) {
        const int32_t handle = hostOpen(path, hostOpenReadOnly, hostModeRead);
        const int32_t size = handle == -1 ? 0 : hostSeek(handle, 0, hostSeekEnd);
        if (handle != -1) hostClose(handle);
        fillReport(prepared, params, image.bitsPerPixel, size > 0 ? uint32_t(size) : 0, layers, report);
    }
    return r;
}

}  // namespace

struct TunedLayers {
    PreparedCoding prepared;
};

int32_t chooseTunedLayers(const TunedImage& image, const JbigTunedParams& params, uint32_t layers,
                          TunedLayers** out) {
    *out = nullptr;
    int32_t r = checkTunedRequest(image, params);
    if (r != kCoreOk) return r;
    if (layers < 2 || layers > 28) return kCoreInvalidArgument;
    void* block = allocArray<TunedLayers>(1);
    if (block == nullptr) return kCoreNoMemory;
    TunedLayers* choice = new (block) TunedLayers{};
    r = prepareCoding(image, params, layers - 1, &choice->prepared);
    if (r != kCoreOk) {
        releaseTunedLayers(choice);
        return r;
    }
    *out = choice;
    return kCoreOk;
}

const CodingParams& tunedLayersParams(const TunedLayers* choice) { return choice->prepared.cp; }

bool tunedLayersGray(const TunedLayers* choice) { return choice->prepared.useGray; }

void releaseTunedLayers(TunedLayers* choice) {
    if (choice == nullptr) return;
    choice->~TunedLayers();
    coreFree(choice);
}

int32_t tunedEncode(const TunedImage& image, const JbigTunedParams& params, uint8_t* output,
                    uint32_t* length, JbigTunedReport* report, uint8_t** owned) {
    if (length == nullptr) return kCoreInvalidArgument;
    int32_t r = checkTunedRequest(image, params);
    if (r != kCoreOk) return r;
    // Memory streams hold one layer: the core orders the layers of a
    // progressive stream inside its file.
    if (params.layers != 1) return kCoreInvalidArgument;
    PreparedCoding prepared;
    r = prepareCoding(image, params, 0, &prepared);
    if (r != kCoreOk) return r;
    prepared.cp.layerSetting = 0;
    const PlaneImage* planes = prepared.planes.block != nullptr ? &prepared.planes : nullptr;
    r = codeAndDeliver(image, planes, prepared.threads, prepared.cp, params, prepared.withComment, output, length,
                       owned);
    if (report != nullptr && (r == kCoreOk || r == kCoreWriteFailed))
        fillReport(prepared, params, image.bitsPerPixel, *length, 1, report);
    return r;
}

int32_t tunedEncodeFile(const char* path, const TunedImage& image, const JbigTunedParams& params,
                        JbigTunedReport* report) {
    if (path == nullptr) return kCoreInvalidArgument;
    const int32_t r = checkTunedRequest(image, params);
    if (r != kCoreOk) return r;
    return codeFile(path, image, params, report);
}

void ungrayRows(uint8_t* rows, uint32_t width, uint32_t height, uint32_t P, uint32_t stride) {
    // Value delivered (plainly merged) -> pixel value, for every value.
    uint8_t table[256];
    for (uint32_t v = 0; v < (1u << P); ++v) table[v] = uint8_t(valueOfPlainMergedGray(v, P));
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = rows + uint64_t(y) * stride;
        for (uint64_t x = 0; x < width; ++x) {
            uint64_t bit = x * P;
            uint32_t v = 0;
            for (uint32_t j = 0; j < P; ++j, ++bit) v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
            v = table[v];
            bit = x * P;
            for (uint32_t j = 0; j < P; ++j, ++bit) {
                const uint8_t m = uint8_t(0x80u >> (bit & 7));
                if ((v >> (P - 1 - j)) & 1) row[bit >> 3] |= m;
                else row[bit >> 3] &= uint8_t(~m);
            }
        }
    }
}

}  // namespace jbig
