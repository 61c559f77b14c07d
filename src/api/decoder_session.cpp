// The decoding session behind jbig_decoder and jbig_decode.
#include "api/decoder_session.h"

#include <cstring>

#include "api/api_result.h"
#include "api/pixel_limit.h"
#include "api/pixel_rows.h"
#include "api/plane_split.h"
#include "api/stream_facts.h"
#include "api/stripe_runs.h"
#include "decoder/stream_intake.h"
#include "decoder/stripe_routines.h"
#include "format/bih.h"

namespace jbig::api {

namespace {

// Leading comments are looked for in at most this many bytes of the stream;
// a stream whose comments run on further is decoded with what they told so far.
inline constexpr uint64_t kMaxPrefix = 1u << 16;
// The core takes blocks of at most this many bytes.
inline constexpr uint32_t kMaxBlock = 0xFFFF;

// Height, width and packed row of layer `layer` as the stream stands now
// (a NEWLEN lowers the heights); for D = 0 the single layer.
// (Planes decoded side by side deliver only the image's layer, whose size
// the session keeps as the planes' sessions state it.)
uint32_t layerRows(const DecoderSession& s, uint32_t layer) {
    if (s.split != nullptr) return s.image.height;
    return s.st.D == 0 ? s.st.YD : layerHeight(&s.st, layer);
}
uint32_t layerColumns(const DecoderSession& s, uint32_t layer) {
    if (s.split != nullptr) return s.image.width;
    return s.st.D == 0 ? s.st.XD : layerWidth(&s.st, layer);
}
uint32_t deliveredLayerHeight(const DecoderSession& s) { return layerRows(s, s.image.layer); }

HeldStripe& heldFor(DecoderSession* s, uint32_t layer) { return s->held[s->mode == RowMode::layers ? layer : 0]; }

int fail(DecoderSession* s, int code) { return sessionFail(s, code); }

// A final row of layer `layer` leaves the session.
void emitRow(DecoderSession* s, uint32_t layer, uint32_t n, const uint8_t* row) {
    if (layer == s->image.layer && n >= s->rowCap) {
        // The NEWLEN will come too late for this row: it is not taken, and
        // the height stays the header's, as a streaming decode reports it.
        fail(s, JBIG_ERR_CORRUPT);
        return;
    }
    const uint32_t width = layerColumns(*s, layer);
    // An open height is held to the limit row by row (a known one was checked
    // at the header, and a NEWLEN only lowers it). The rows held back beyond
    // it are one stripe at most, which the header check counted.
    if (passesPixelLimit(s->options.max_pixels, width, uint64_t(n) + 1, s->image.planes)) {
        fail(s, JBIG_ERR_TOO_LARGE);
        return;
    }
    const uint64_t bytes = packedRowBytes(width, s->image.planes);
    if (layer == s->image.layer) s->rowsOut = uint64_t(n) + 1;
    switch (s->mode) {
        case RowMode::callback:
            if (s->rowFn(s->user, n, row, size_t(bytes)) != 0) fail(s, JBIG_ERR_CALLBACK);
            return;
        case RowMode::layers:
            if (s->layerRowFn(s->user, layer, n, row, size_t(bytes)) != 0) fail(s, JBIG_ERR_CALLBACK);
            return;
        case RowMode::pull:
            if (s->queueRows == 0) {
                s->queue.size = 0;
                s->queueHead = 0;
                s->queueFirstRow = n;
            }
            if (!append(s->queue, row, bytes)) {
                fail(s, JBIG_ERR_NO_MEMORY);
                return;
            }
            ++s->queueRows;
            return;
        case RowMode::buffer:
            // The buffer was checked for the image's height, which a NEWLEN only lowers.
            if (n < s->image.height && uint64_t(n) * s->outStride + bytes <= s->outSize)
                std::memcpy(s->out + uint64_t(n) * s->outStride, row, bytes);
            return;
    }
}

// Delivers a layer's held rows that lie inside the image as it stands now.
void flushHeld(DecoderSession* s, uint32_t layer) {
    HeldStripe& h = heldFor(s, layer);
    const uint32_t limit = layerRows(*s, layer);
    const uint64_t bytes = packedRowBytes(layerColumns(*s, layer), s->image.planes);
    for (uint32_t i = 0; i < h.count && s->failure == JBIG_OK; ++i) {
        const uint32_t n = h.first + i;
        if (n >= limit) break;
        emitRow(s, layer, n, h.rows.data + uint64_t(i) * bytes);
    }
    h.count = 0;
    h.rows.size = 0;
}

// Every layer's held rows, lowest layer first.
void flushAllHeld(DecoderSession* s) {
    if (s->held == nullptr) return;
    const uint32_t first = s->mode == RowMode::layers ? 0 : s->image.layer;
    for (uint32_t layer = first; layer <= s->image.layer && s->failure == JBIG_OK; ++layer) flushHeld(s, layer);
}

// A row of layer `layer` the core delivered at the end of a stripe.
bool takeCoreRow(DecoderSession* s, uint32_t n, uint32_t layer, const uint8_t* row) {
    if (s->failure != JBIG_OK) return false;
    if (layer > s->image.layer || n >= layerRows(*s, layer)) return true;
    const uint64_t bytes = packedRowBytes(layerColumns(*s, layer), s->image.planes);
    copyPackedRow(s->scratch, row, bytes, uint64_t(layerColumns(*s, layer)) * s->image.planes);
    if (!s->holdBack) {
        emitRow(s, layer, n, s->scratch);
        return s->failure == JBIG_OK;
    }
    // A row of a higher layer shows that the stripes held for the layers
    // below are final; a row of a later stripe, that the layer's own is.
    if (s->mode == RowMode::layers)
        for (uint32_t below = 0; below < layer && s->failure == JBIG_OK; ++below) flushHeld(s, below);
    HeldStripe& h = heldFor(s, layer);
    const uint32_t stripeRows = stripeRowsAt(&s->st, s->st.D == 0 ? 0 : layer);
    if (h.count != 0 && stripeRows != 0 && n / stripeRows != h.first / stripeRows) flushHeld(s, layer);
    if (s->failure != JBIG_OK) return false;
    if (h.count == 0) h.first = n;
    if (!append(h.rows, s->scratch, bytes))
        fail(s, JBIG_ERR_NO_MEMORY);
    else
        ++h.count;
    return s->failure == JBIG_OK;
}

// The core's rowOut: the session is its context.
bool coreRow(void* context, const uint8_t* row, uint32_t n, uint32_t layer, uint32_t) {
    return takeCoreRow(static_cast<DecoderSession*>(context), n, layer, row);
}

// The stripe routine the core is fed with: the codec's, until the session
// has failed (a row refused by the caller's callback, the pixel limit, no
// memory for held rows). The core goes on through the rest of the block it
// was given whatever its row callback answers; from then on the routine
// takes every byte unread, so that no stripe is decoded for nothing.
template <StripeRoutine codecRoutine>
uint32_t untilFailed(DecoderState* st, const uint8_t* bytes, uint32_t count, const DecodeRequest* request) {
    const DecoderSession* s = static_cast<const DecoderSession*>(request->context);
    if (s->failure != JBIG_OK) return count;
    return codecRoutine(st, bytes, count, request);
}

// Sets the core up from the header and the plane coding the comments gave.
int startCore(DecoderSession* s) {
    if (wantsPlaneSplit(*s)) return startPlaneSplit(s);
    // The layer the image's size chooses; rows as merged, bit order unchanged.
    s->request = DecodeRequest{};
    s->request.fitWidth = s->image.width;
    s->request.fitHeight = s->image.height;
    s->request.rowOut = coreRow;
    s->request.context = s;
    const CoreResult set = setupDecoder(&s->st, s->bih, &s->request, 0, 0);
    if (set != kCoreOk) return fail(s, fromCoreResult(set, JBIG_ERR_CORRUPT));
    s->stLive = true;
    if (s->st.D > 0) {
        // The core picks the layer from the wanted size and never below the
        // one asked for; equal sizes of neighbouring layers may leave it
        // higher, which only means more layers are held.
        if (s->st.targetLayer < s->image.layer) return fail(s, JBIG_ERR_UNSUPPORTED);
        s->st.targetLayer = uint8_t(s->image.layer);
    }
    s->st.grayCoded = s->image.plane_coding == JBIG_PLANES_GRAY ? 1 : 0;
    if (s->mode == RowMode::layers) s->st.everyLayer = 1;
    s->scratch = allocBytes(s->image.row_bytes);
    if (s->scratch == nullptr) return fail(s, JBIG_ERR_NO_MEMORY);
    s->holdBack = (s->info.options & JBIG_OPT_VLENGTH) != 0;
    if (s->holdBack) {
        const uint32_t count = s->mode == RowMode::layers ? s->image.layer + 1 : 1;
        s->held = reinterpret_cast<HeldStripe*>(allocBytes(uint64_t(count) * sizeof(HeldStripe)));
        if (s->held == nullptr) return fail(s, JBIG_ERR_NO_MEMORY);
        for (uint32_t i = 0; i < count; ++i) new (&s->held[i]) HeldStripe{};
        s->heldLayers = count;
    }
    if (wantsStripeRuns(*s) && startStripeRuns(s) != JBIG_OK) return s->failure;
    s->started = true;
    return JBIG_OK;
}

// A NEWLEN may have lowered the height: held rows beyond it go. One that
// cuts rows of an earlier stripe, delivered already, is a fault and is not
// taken (the height stays as it was): it belongs right after the stripe that
// holds the new last row. Taken after every block the core was fed, whatever
// came after the NEWLEN in it, so that where the pieces end changes nothing.
void takeNewHeight(DecoderSession* s) {
    if (s->info.height == s->st.YD) return;
    if (s->rowsOut > deliveredLayerHeight(*s)) {
        fail(s, JBIG_ERR_CORRUPT);
        return;
    }
    s->info.height = s->st.YD;
    s->info.stripes = s->st.stripeCount;
    s->image.height = deliveredLayerHeight(*s);
}

// Feeds bytes of the stream after the header to the core: the planes side
// by side, the stripe runs side by side, or the one decoder.
int feedCore(DecoderSession* s, const uint8_t* data, uint64_t size, uint64_t* consumed) {
    if (s->split != nullptr) return feedPlaneSplit(s, data, size, consumed);
    if (s->runs != nullptr) return feedStripeRuns(s, data, size, consumed);
    return sessionFeedDecoder(s, data, size, consumed);
}

// The header is in, parsed once by the caller: its facts, the layer and
// image, checks before any memory.
int takeHeader(DecoderSession* s, const Bih& bih) {
    s->bih = bih;
    int r = headerFacts(bih, &s->info);
    if (r != JBIG_OK) return fail(s, r);
    if (s->info.planes > kMaxPlanes) return fail(s, JBIG_ERR_UNSUPPORTED);
    uint32_t layer = 0;
    r = chooseDeliveredLayer(s->info, s->options, &layer);
    if (r != JBIG_OK) return fail(s, r);
    s->image = imageAt(s->info, layer, planeCodingFor(s->info, s->options.plane_coding));
    s->headerKnown = true;
    // Before the core allocates anything (the image stays known, so that the
    // caller can tell the size the stream asks for).
    if (passesPixelLimit(s->options.max_pixels, s->image.width, rowsCharged(s->info, s->image), s->image.planes))
        return fail(s, JBIG_ERR_TOO_LARGE);
    return JBIG_OK;
}

// Leading comments complete (or given up on): the core starts and takes the
// bytes held so far. *unused: held bytes after the image's end (only the
// latest push can have brought any: the earlier ones ended inside the
// comments or right after them).
int startWithPrefix(DecoderSession* s, uint64_t* unused) {
    *unused = 0;
    readLeadingComments(s->prefix.data, s->prefix.size, &s->info);
    s->image.plane_coding = planeCodingFor(s->info, s->options.plane_coding);
    int r = startCore(s);
    if (r != JBIG_OK) return r;
    if (s->prefix.size > kHeaderBytes) {
        const uint64_t held = s->prefix.size - kHeaderBytes;
        uint64_t used = 0;
        r = feedCore(s, s->prefix.data + kHeaderBytes, held, &used);
        *unused = held - used;
    }
    release(s->prefix);
    return r;
}

}  // namespace

int sessionFeedDecoder(DecoderSession* s, const uint8_t* data, uint64_t size, uint64_t* consumed) {
    *consumed = 0;
    const StripeRoutine routine = s->st.D == 0 ? untilFailed<decodeStripeFast> : untilFailed<decodeStripeLayered>;
    while (*consumed < size) {
        const uint32_t piece = uint32_t(size - *consumed < kMaxBlock ? size - *consumed : kMaxBlock);
        const uint8_t* block = data + *consumed;
        uint16_t used = 0;
        CoreResult status = kCoreMoreData;
        while (status == kCoreMoreData && used < piece && s->failure == JBIG_OK)
            status = feedDecoder(&s->st, block, piece, &used, &s->request, nullptr, routine);
        *consumed += used;
        takeNewHeight(s);
        if (s->failure != JBIG_OK) return s->failure;
        if (status == kCoreOk) {
            s->done = true;
            break;
        }
        if (status != kCoreMoreData) return fail(s, fromCoreResult(status, JBIG_ERR_CORRUPT));
    }
    return sessionSettle(s);
}

int sessionSettle(DecoderSession* s) {
    takeNewHeight(s);
    if (s->done) flushAllHeld(s);
    if (s->failure != JBIG_OK) return s->failure;
    return s->done ? JBIG_DONE : JBIG_OK;
}

int sessionTakeRow(DecoderSession* s, uint32_t layer, uint32_t n, const uint8_t* row) {
    return takeCoreRow(s, n, layer, row) ? 1 : 0;
}

int sessionFail(DecoderSession* s, int code) {
    if (s->failure == JBIG_OK) s->failure = code;
    return s->failure;
}

void sessionEmitRow(DecoderSession* s, uint32_t n, const uint8_t* row) { emitRow(s, s->image.layer, n, row); }

int chooseDeliveredLayer(const jbig_info& info, const jbig_decode_options& options, uint32_t* layer) {
    uint32_t t = options.layer == JBIG_LAYER_FULL ? info.highest_layer : options.layer;
    if (t > info.highest_layer) return JBIG_ERR_INVALID_ARGUMENT;
    if (options.max_width != 0 || options.max_height != 0) {
        auto tooLarge = [&](uint32_t d) {
            const uint32_t halvings = info.highest_layer - d;
            if (options.max_width != 0 && layerSize(info.width, halvings) > options.max_width) return true;
            return options.max_height != 0 && info.height != JBIG_HEIGHT_UNKNOWN &&
                   layerSize(info.height, halvings) > options.max_height;
        };
        while (t > 0 && tooLarge(t)) --t;
    }
    *layer = t;
    return JBIG_OK;
}

jbig_image imageAt(const jbig_info& info, uint32_t layer, int32_t planeCoding) {
    jbig_image image{};
    const uint32_t halvings = info.highest_layer - layer;
    image.width = layerSize(info.width, halvings);
    image.height = info.height == JBIG_HEIGHT_UNKNOWN ? JBIG_HEIGHT_UNKNOWN : layerSize(info.height, halvings);
    image.planes = info.planes;
    image.layer = layer;
    image.row_bytes = size_t(packedRowBytes(image.width, info.planes));
    image.plane_coding = planeCoding;
    return image;
}

int sessionPush(DecoderSession* s, const uint8_t* data, uint64_t size, uint64_t* consumed) {
    *consumed = 0;
    if (s->failure != JBIG_OK) return JBIG_ERR_STATE;
    if (s->done) return JBIG_DONE;
    if (size == 0) return JBIG_OK;
    if (data == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    if (s->started) return feedCore(s, data, size, consumed);

    // Collecting the stream's start: header, then the leading comments.
    uint64_t take = size;
    if (!s->headerKnown) {
        const uint64_t need = kHeaderBytes - s->prefix.size;
        take = size < need ? size : need;
        if (!append(s->prefix, data, take)) return fail(s, JBIG_ERR_NO_MEMORY);
        *consumed = take;
        if (s->prefix.size < kHeaderBytes) return JBIG_OK;
        const int r = takeHeader(s, parseBih(s->prefix.data));  // the session's one parse
        if (r != JBIG_OK) return r;
        data += take;
        size -= take;
    }
    const uint64_t room = kMaxPrefix > s->prefix.size ? kMaxPrefix - s->prefix.size : 0;
    take = size < room ? size : room;
    if (!append(s->prefix, data, take)) return fail(s, JBIG_ERR_NO_MEMORY);
    *consumed += take;
    readLeadingComments(s->prefix.data, s->prefix.size, &s->info);
    if (!s->info.comments_complete && s->prefix.size < kMaxPrefix) return JBIG_OK;
    uint64_t unused = 0;
    s->moreFollows = take < size;
    int r = startWithPrefix(s, &unused);
    s->moreFollows = false;
    *consumed -= unused < take ? unused : take;
    if (r < 0 || r == JBIG_DONE || take == size) return r;
    uint64_t more = 0;
    r = feedCore(s, data + take, size - take, &more);
    *consumed += more;
    return r;
}

int sessionTakeHeader(DecoderSession* s, const Bih& bih) {
    if (s->failure != JBIG_OK) return JBIG_ERR_STATE;
    if (s->headerKnown || s->prefix.size != 0) return sessionFail(s, JBIG_ERR_STATE);
    // The stream's start as the session keeps it (its comments follow).
    uint8_t bytes[kHeaderBytes];
    serializeBih(bih, bytes);
    if (!append(s->prefix, bytes, kHeaderBytes)) return fail(s, JBIG_ERR_NO_MEMORY);
    return takeHeader(s, bih);
}

int sessionFinish(DecoderSession* s) {
    if (s->failure != JBIG_OK) return s->failure;
    if (!s->headerKnown) return JBIG_ERR_NEED_MORE;
    if (!s->started) {
        uint64_t unused = 0;
        const int r = startWithPrefix(s, &unused);
        if (r < 0) return r;
    }
    if (s->done) return JBIG_OK;
    if (s->split != nullptr) return finishPlaneSplit(s);
    if (s->runs != nullptr) {
        const int r = finishStripeRuns(s);
        if (r < 0) return r;
        if (s->done) return JBIG_OK;
    }
    flushAllHeld(s);
    if (s->failure != JBIG_OK) return s->failure;
    return JBIG_ERR_TRUNCATED;
}

void sessionRelease(DecoderSession* s) {
    releasePlaneSplit(s);
    releaseStripeRuns(s);
    if (s->stLive) releaseDecoder(&s->st);
    s->stLive = false;
    freeBytes(s->scratch);
    release(s->prefix);
    for (uint32_t i = 0; i < s->heldLayers; ++i) release(s->held[i].rows);
    uint8_t* held = reinterpret_cast<uint8_t*>(s->held);
    freeBytes(held);
    s->held = nullptr;
    s->heldLayers = 0;
    release(s->queue);
}

}  // namespace jbig::api
