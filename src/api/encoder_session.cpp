// The encoding session behind jbig_encoder, jbig_encode and jbig_encode_to.
#include "api/encoder_session.h"

#include <cstring>

#include "api/api_result.h"
#include "api/pixel_rows.h"
#include "encoder/encoder_memory.h"
#include "encoder/stripe_driver.h"
#include "format/bih.h"
#include "format/core_result.h"
#include "format/markers.h"
#include "format/meta_comment.h"
#include "format/parallel_stripes.h"
#include "format/row_size.h"
#include "tuned/palette_comment.h"
#include "tuned/tuned_encoder.h"

namespace jbig::api {

namespace {

// What an emitting sink records when the caller's write function refused bytes.
inline constexpr int32_t kWriteRefused = -1000;
// Windows start at this size and double on demand, so a very tall stripe costs memory only as its
// rows arrive.
inline constexpr uint32_t kFirstWindowRows = 256;
// This and kMaxMetaComment size the stack buffer in writeLeadingSegments, so they must cover the
// longest comments that can be written there.
inline constexpr uint32_t kMaxPaletteComment = kPaletteHeadSize + 4 * 256;
inline constexpr uint32_t kMaxMetaComment = 6 + kMetaMaxPayload;

// The first failure is kept and returned, even if a later step fails with another code.
int fail(EncoderSession* s, int code) {
    if (s->failure == JBIG_OK) s->failure = code;
    return s->failure;
}

int32_t emitToCaller(void* context, const uint8_t* bytes, uint32_t count) {
    auto* s = static_cast<EncoderSession*>(context);
    return s->write(s->user, bytes, count) == 0 ? kCoreOk : kWriteRefused;
}

// Goes straight to the caller, past the sink, so it may only be used while the sink holds no coded
// bytes. A count of 0 makes no call, which finishTuned relies on when there is no private comment.
int writeBytes(EncoderSession* s, const uint8_t* bytes, uint64_t count) {
    if (count == 0) return JBIG_OK;
    return s->write(s->user, bytes, size_t(count)) == 0 ? JBIG_OK : fail(s, JBIG_ERR_CALLBACK);
}

// A failure of the stripe coders: the write function's refusal, or the core's code.
int codingFailure(EncoderSession* s, int32_t r) {
    if (s->sink.failure == kWriteRefused) return fail(s, JBIG_ERR_CALLBACK);
    return fail(s, fromCoreResult(r, JBIG_ERR_CALLBACK));
}

// Our private comment (nothing when it has nothing to say); its length.
uint32_t writeMeta(const EncoderSession& s, bool gray, uint8_t out[kMaxMetaComment]) {
    if (!s.plan.metaComment) return 0;
    MetaComment meta;
    if (s.planes >= 2) meta.planes = gray ? PlaneCoding::kGray : PlaneCoding::kPlain;
    meta.maxval = s.plan.maxval;
    std::memcpy(meta.pnmKind, s.plan.sourceKind, sizeof meta.pnmKind);
    meta.dpiX = s.plan.dpiX;
    meta.dpiY = s.plan.dpiY;
    meta.alpha = s.plan.alpha;
    return writeMetaComment(meta, out, kMaxMetaComment);
}

// Header, palette comment (plain planes of up to 8 planes that need one) and
// our private comment (the plane coding of 2 or more planes).
int writeLeadingSegments(EncoderSession* s, const EncoderState& st, bool gray) {
    uint8_t bytes[kBihSize + kMaxPaletteComment + kMaxMetaComment];
    drivenHeader(st, bytes);
    uint32_t n = kBihSize;
    const uint32_t P = s->planes;
    // A single plane gets here only with a palette; with 2 to 8 plain planes paletteComment is
    // asked even without one.
    if (P <= 8 && !gray && (s->plan.palette != nullptr || P >= 2)) {
        JbigTunedParams palette{};
        palette.palette = s->plan.palette;
        palette.paletteCount = s->plan.paletteCount;
        n += paletteComment(P, palette, bytes + n);
    }
    n += writeMeta(*s, gray, bytes + n);
    return writeBytes(s, bytes, n);
}

// Makes room for at least the given number of window rows, context rows included. With stripes of
// 1000 lines and two rows above, the windows go from 258 to 516 to 1002 rows: the last doubling,
// 1032, is cut to a full stripe plus its context.
bool growWindows(EncoderSession* s, uint64_t rows) {
    const uint64_t most = uint64_t(s->st.stripeLines) + kRowsAboveStripe;
    uint64_t want = s->windowRows == 0 ? kFirstWindowRows + kRowsAboveStripe : s->windowRows * 2;
    if (want < rows) want = rows;
    if (want > most) want = most;
    const uint64_t bytes = want * s->lineBytes;
    // windowRows changes only after every plane has grown. If memory runs out half way, the planes
    // already replaced are merely larger than recorded, and encoderRelease can still free them
    // all.
    for (uint32_t p = 0; p < s->planes; ++p) {
        uint8_t* bigger = allocArray<uint8_t>(bytes);
        if (bigger == nullptr) return false;
        // Rows not yet filled must read as zero, including the context rows above the first
        // stripe, which are never written from pixels.
        std::memset(bigger, 0, bytes);
        if (s->windows[p] != nullptr) std::memcpy(bigger, s->windows[p], s->windowRows * s->lineBytes);
        freeBlock(s->windows[p]);
        s->windows[p] = bigger;
    }
    s->windowRows = want;
    return true;
}

int startStripes(EncoderSession* s) {
    int32_t r = setupDrivenEncoder(&s->st, s->width, s->height, s->planes, 1, s->plan.core);
    if (r < 1) return fail(s, fromCoreResult(r, JBIG_ERR_INVALID_ARGUMENT));
    s->stLive = true;
    r = sinkOpenEmitter(&s->sink, emitToCaller, s);
    s->sinkOpen = true;
    if (r < 1) return fail(s, JBIG_ERR_NO_MEMORY);
    s->st.sink = &s->sink;
    s->lineBytes = planeLineBytes(s->width);
    if (!growWindows(s, kRowsAboveStripe + 1)) return fail(s, JBIG_ERR_NO_MEMORY);
    // Planes side by side, and with SDRST stripe ends the runs of stripes too.
    const bool stripeRuns = s->plan.core.stripeEnd == StripeEnd::sdrst;
    if ((s->planes >= 2 || stripeRuns) && resolveThreadCount(s->params.threads) > 1) {
        if (openParallelPlanes(&s->parallel, s->planes, s->params.threads, stripeRuns) < 1)
            return fail(s, JBIG_ERR_NO_MEMORY);
        s->parallelOpen = true;
    }
    return writeLeadingSegments(s, s->st, s->plan.gray);
}

// Codes the stripe whose rows are in and keeps its last two rows above the next.
int codeStripe(EncoderSession* s) {
    // For this one call an open height is replaced by the rows pushed so far. It is put back
    // before the result is checked, so a failure restores it too.
    if (s->height == JBIG_HEIGHT_UNKNOWN) s->st.height = uint32_t(s->rowsPushed);
    uint8_t* first[32];
    // The first stripe's pointers start at its own first row; those of later stripes start at the
    // context rows kept in front of it.
    const uint64_t skip = s->stripe == 0 ? uint64_t(kRowsAboveStripe) * s->lineBytes : 0;
    for (uint32_t p = 0; p < s->planes; ++p) first[p] = s->windows[p] + skip;
    const int32_t r = codeDrivenStripe(&s->st, s->stripe, first);
    if (s->height == JBIG_HEIGHT_UNKNOWN) s->st.height = JBIG_HEIGHT_UNKNOWN;
    if (r < 1) return codingFailure(s, r);
    const uint64_t lb = s->lineBytes;
    // Stripe rows begin after the context, so the last two rows start at index rowsInStripe: with
    // 128 rows they are window rows 128 and 129. A one-row stripe makes source and target overlap,
    // hence memmove.
    for (uint32_t p = 0; p < s->planes; ++p)
        std::memmove(s->windows[p], s->windows[p] + s->rowsInStripe * lb, kRowsAboveStripe * lb);
    ++s->stripe;
    s->rowsInStripe = 0;
    return JBIG_OK;
}

// Packed rows as plane lines, one plane at a time (the planes' threads split
// their own planes).
struct PackedRows {
    const uint8_t* rows;
    uint64_t stride;
    uint64_t firstRow;
    uint32_t width;
    uint32_t planes;
    bool gray;
};

void packedPlaneLines(const void* context, uint32_t plane, uint64_t row, uint32_t count, uint8_t* lines,
                      uint32_t lineBytes) {
    const auto* src = static_cast<const PackedRows*>(context);
    for (uint32_t i = 0; i < count; ++i)
        extractPlaneLine(src->rows + (row - src->firstRow + i) * src->stride, src->width, src->planes, src->gray, plane,
                         lines + uint64_t(i) * lineBytes, lineBytes);
}

// Rows of one stripe of the image as pushed (the top layer's).
uint64_t pushedStripeRows(const EncoderSession& s) {
    return s.progressiveOpen ? uint64_t(s.st.stripeLines) << s.st.halvings : s.st.stripeLines;
}

// Codes `stripes` whole stripes from `rows` (image rows from rowsPushed on).
int codeRun(EncoderSession* s, const uint8_t* rows, uint64_t stride, uint32_t stripes, uint64_t count) {
    const PackedRows source{rows, stride, s->rowsPushed, s->width, s->planes, s->plan.gray};
    const PlaneRun run{s->stripe, stripes, s->rowsPushed, count, packedPlaneLines, &source};
    if (s->height == JBIG_HEIGHT_UNKNOWN) s->st.height = uint32_t(s->rowsPushed + count);
    const int32_t r = s->progressiveOpen ? codeProgressiveRun(&s->progressive, run)
                                         : codeStripeRunInParallel(&s->st, &s->parallel, run);
    if (s->height == JBIG_HEIGHT_UNKNOWN) s->st.height = JBIG_HEIGHT_UNKNOWN;
    if (r < 1) return codingFailure(s, r);
    s->stripe += stripes;
    s->rowsPushed += count;
    return JBIG_OK;
}

// The rows of the stripe begun, coded as a run of one stripe.
int codePendingStripe(EncoderSession* s) {
    const uint64_t rows = s->rowsInStripe;
    s->rowsPushed -= rows;  // codeRun counts them again
    const int r = codeRun(s, s->pending.data, s->rowBytes, 1, rows);
    s->pending.size = 0;
    s->rowsInStripe = 0;
    return r;
}

int pushRunRows(EncoderSession* s, const uint8_t* rows, uint64_t stride, uint32_t count) {
    const uint64_t L = pushedStripeRows(*s);
    uint64_t i = 0;
    while (i < count) {
        const uint64_t left = count - i;
        if (s->rowsInStripe == 0) {
            // Whole stripes straight from the caller's rows; the image's last
            // stripe may be short.
            uint64_t stripes = left / L, taken = stripes * L;
            if (s->height != JBIG_HEIGHT_UNKNOWN && s->rowsPushed + left == s->height && left % L != 0) {
                ++stripes;
                taken = left;
            }
            if (stripes > 0) {
                const int r = codeRun(s, rows + i * stride, stride, uint32_t(stripes), taken);
                if (r != JBIG_OK) return r;
                i += taken;
                continue;
            }
        }
        const uint64_t take = left < L - s->rowsInStripe ? left : L - s->rowsInStripe;
        if (!reserveMore(s->pending, take * s->rowBytes)) return fail(s, JBIG_ERR_NO_MEMORY);
        for (uint64_t k = 0; k < take; ++k) append(s->pending, rows + (i + k) * stride, s->rowBytes);
        s->rowsInStripe += take;
        s->rowsPushed += take;
        i += take;
        if (s->rowsInStripe == L || s->rowsPushed == s->height) {
            const int r = codePendingStripe(s);
            if (r != JBIG_OK) return r;
        }
    }
    return JBIG_OK;
}

int pushStripeRows(EncoderSession* s, const uint8_t* rows, uint64_t stride, uint32_t count) {
    if (s->parallelOpen || s->progressiveOpen) return pushRunRows(s, rows, stride, count);
    uint8_t* lines[32];
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = kRowsAboveStripe + s->rowsInStripe;
        if (at >= s->windowRows && !growWindows(s, at + 1)) return fail(s, JBIG_ERR_NO_MEMORY);
        for (uint32_t p = 0; p < s->planes; ++p) lines[p] = s->windows[p] + at * s->lineBytes;
        splitPixelRow(rows + i * stride, s->width, s->planes, s->plan.gray, lines, s->lineBytes);
        ++s->rowsInStripe;
        ++s->rowsPushed;
        if (s->rowsInStripe == s->st.stripeLines || s->rowsPushed == s->height) {
            const int r = codeStripe(s);
            if (r != JBIG_OK) return r;
        }
    }
    return JBIG_OK;
}

int finishStripes(EncoderSession* s) {
    if (s->height != JBIG_HEIGHT_UNKNOWN) {
        if (s->rowsPushed != s->height) return fail(s, JBIG_ERR_STATE);
    } else {
        if (s->rowsPushed == 0) return fail(s, JBIG_ERR_STATE);
        if (s->rowsInStripe != 0) {
            const int r = s->parallelOpen ? codePendingStripe(s) : codeStripe(s);
            if (r != JBIG_OK) return r;
        }
        // The height, announced after the last stripe.
        uint8_t newlen[6] = {kEsc, kNewlen, 0, 0, 0, 0};
        writeBe32(newlen + 2, uint32_t(s->rowsPushed));
        for (uint8_t b : newlen) sinkPut(&s->sink, b);
    }
    if (s->progressiveOpen) {
        const int32_t r = finishProgressiveWindows(&s->progressive);
        if (r < 1) return codingFailure(s, r);
    }
    s->sinkOpen = false;
    if (sinkFinishEmitter(&s->sink) < 1) return codingFailure(s, kCoreWriteFailed);
    return JBIG_OK;
}

// Borrowed pixels keep the caller's stride, while gathered rows were appended without gaps.
const uint8_t* imageRows(const EncoderSession& s, uint64_t* stride) {
    if (s.borrowed != nullptr) {
        *stride = s.borrowedStride;
        return s.borrowed;
    }
    *stride = s.rowBytes;
    return s.gathered.data;
}

int finishLayers(EncoderSession* s);
int startProgressive(EncoderSession* s);

// The parallel preset of a one-plane page: the stripe height from its lines,
// then its stripes as a streaming encode would have coded them.
int finishParallelFromImage(EncoderSession* s) {
    uint64_t stride = 0;
    const uint8_t* pixels = imageRows(*s, &stride);
    const uint32_t L0 = chooseParallelStripeRows(pixels, stride, s->width, s->height);
    if (L0 == 0) return fail(s, JBIG_ERR_NO_MEMORY);
    s->plan.core.L0 = L0;
    int r = startStripes(s);
    s->rowsPushed = 0;
    if (r == JBIG_OK) r = pushStripeRows(s, pixels, stride, s->height);
    if (r == JBIG_OK) r = finishStripes(s);
    release(s->gathered);
    return r;
}

// The tuned encoder codes the whole stream; our private comment goes in
// after the comments it wrote. With differential layers it only chooses
// (plane coding, template, stripe height, the lowest layer's AT plan) and
// the layers are coded as the fixed choices' are.
int finishTuned(EncoderSession* s) {
    uint64_t stride = 0;
    const uint8_t* pixels = imageRows(*s, &stride);
    if (stride > 0xFFFFFFFFu) return fail(s, JBIG_ERR_UNSUPPORTED);
    const TunedImage image{pixels, s->width, s->height, s->planes, uint32_t(stride), s->params.threads};
    if (s->plan.layers > 1) {
        TunedLayers* choice = nullptr;
        const int32_t r = chooseTunedLayers(image, s->plan.tunedParams, s->plan.layers, &choice);
        if (r < 1)
            return fail(s, r == kCoreInvalidArgument ? JBIG_ERR_UNSUPPORTED : fromCoreResult(r, JBIG_ERR_NO_MEMORY));
        s->plan.core = tunedLayersParams(choice);
        s->plan.gray = tunedLayersGray(choice);
        const int result = finishLayers(s);
        releaseTunedLayers(choice);
        return result;
    }
    uint32_t length = 0;
    uint8_t* owned = nullptr;
    JbigTunedReport report{};
    const int32_t r = tunedEncode(image, s->plan.tunedParams, nullptr, &length, &report, &owned);
    if (r < 1) {
        coreFree(owned);
        return fail(s, r == kCoreInvalidArgument ? JBIG_ERR_UNSUPPORTED : fromCoreResult(r, JBIG_ERR_NO_MEMORY));
    }
    uint64_t split = length;
    uint8_t meta[kMaxMetaComment];
    const uint32_t metaBytes = writeMeta(*s, report.grayPlanes != 0, meta);
    if (metaBytes != 0) {
        split = afterLeadingComments(owned, length);
        if (split == 0) split = length;
    }
    int w = writeBytes(s, owned, split);
    if (w == JBIG_OK) w = writeBytes(s, meta, metaBytes);
    if (w == JBIG_OK) w = writeBytes(s, owned + split, length - split);
    coreFree(owned);
    return w;
}

// Progressive: the encoder for every layer, the stripe windows of every
// layer and plane, the header and comments.
int startProgressive(EncoderSession* s) {
    int32_t r = setupDrivenEncoder(&s->st, s->width, s->height, s->planes, s->plan.layers, s->plan.core);
    if (r < 1) return fail(s, fromCoreResult(r, JBIG_ERR_INVALID_ARGUMENT));
    s->stLive = true;
    r = sinkOpenEmitter(&s->sink, emitToCaller, s);
    s->sinkOpen = true;
    if (r < 1) return fail(s, JBIG_ERR_NO_MEMORY);
    s->st.sink = &s->sink;
    s->lineBytes = planeLineBytes(s->width);
    r = openProgressiveWindows(&s->progressive, &s->st, s->params.threads);
    if (r < 1) return codingFailure(s, r);
    s->progressiveOpen = true;
    return writeLeadingSegments(s, s->st, s->plan.gray);
}

// Progressive from the whole image (tuned choices, or an open height now
// known): every stripe as one run, then the layers above layer 0.
int finishLayers(EncoderSession* s) {
    int result = startProgressive(s);
    if (result != JBIG_OK) return result;
    uint64_t stride = 0;
    const uint8_t* pixels = imageRows(*s, &stride);
    const PackedRows source{pixels, stride, 0, s->width, s->planes, s->plan.gray};
    const PlaneRun run{0, s->progressive.stripes, 0, s->height, packedPlaneLines, &source};
    int32_t r = codeProgressiveRun(&s->progressive, run);
    if (r >= 1) r = finishProgressiveWindows(&s->progressive);
    if (r < 1) return codingFailure(s, r);
    release(s->gathered);
    s->sinkOpen = false;
    if (sinkFinishEmitter(&s->sink) < 1) return codingFailure(s, kCoreWriteFailed);
    return JBIG_OK;
}

}  // namespace

int encoderStart(EncoderSession* s, uint32_t width, uint32_t height, uint32_t planes,
                 const jbig_encode_params& params, jbig_write_fn write, void* user) {
    if (write == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    s->width = width;
    s->height = height;
    s->planes = planes;
    s->params = params;
    s->write = write;
    s->user = user;
    int r = planEncoding(params, width, height, planes, &s->plan);
    if (r != JBIG_OK) return fail(s, r);
    s->rowBytes = packedRowBytes(width, planes);
    // Progressive with fixed choices codes as the rows come; an open
    // height waits for the layer count its height gives.
    s->wholeImage =
        s->plan.tuned || s->plan.parallelFromImage || (s->plan.layers > 1 && height == JBIG_HEIGHT_UNKNOWN);
    if (!s->wholeImage && s->plan.layers > 1) return startProgressive(s);
    if (s->wholeImage) {
        if (height != JBIG_HEIGHT_UNKNOWN && s->borrowed == nullptr) {
            if (s->rowBytes * height > 0xFFFFFFFFu || !reserveMore(s->gathered, s->rowBytes * height))
                return fail(s, JBIG_ERR_NO_MEMORY);
        }
        return JBIG_OK;
    }
    return startStripes(s);
}

int encoderPush(EncoderSession* s, const uint8_t* rows, uint64_t stride, uint32_t count) {
    // Misuse is answered without touching failure, so the original cause stays readable.
    if (s->failure != JBIG_OK || s->finished) return JBIG_ERR_STATE;
    if (count == 0) return JBIG_OK;
    if (rows == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    if (stride == 0) stride = s->rowBytes;
    if (stride < s->rowBytes) return JBIG_ERR_INVALID_ARGUMENT;
    // A known height caps the rows; an open one must stay below the value
    // that means "open".
    const uint64_t cap = s->height != JBIG_HEIGHT_UNKNOWN ? s->height : uint64_t(JBIG_HEIGHT_UNKNOWN) - 1;
    // Too many rows end the encoding for good, unlike the argument errors above, after which the
    // caller may push again.
    if (s->rowsPushed + count > cap) return fail(s, JBIG_ERR_STATE);
    if (!s->wholeImage) return pushStripeRows(s, rows, stride, count);
    if (s->borrowed != nullptr) {
        // Borrowed rows are only counted. Their pixels are read in encoderFinish and must stay
        // unchanged until then.
        s->rowsPushed += count;
        return JBIG_OK;
    }
    // Room for all the rows is made first, so memory cannot run out between two appends.
    if (!reserveMore(s->gathered, s->rowBytes * count)) return fail(s, JBIG_ERR_NO_MEMORY);
    for (uint32_t i = 0; i < count; ++i) append(s->gathered, rows + i * stride, s->rowBytes);
    s->rowsPushed += count;
    return JBIG_OK;
}

int encoderFinish(EncoderSession* s) {
    if (s->failure != JBIG_OK || s->finished) return JBIG_ERR_STATE;
    s->finished = true;
    if (!s->wholeImage) return finishStripes(s);
    if (s->height == JBIG_HEIGHT_UNKNOWN) {
        if (s->rowsPushed == 0) return fail(s, JBIG_ERR_STATE);
        s->height = uint32_t(s->rowsPushed);
        // The layers (and the tuned encoder's limits) follow from the height now known.
        const int r = planEncoding(s->params, s->width, s->height, s->planes, &s->plan);
        if (r != JBIG_OK) return fail(s, r);
    }
    if (s->rowsPushed != s->height) return fail(s, JBIG_ERR_STATE);
    if (s->plan.parallelFromImage) return finishParallelFromImage(s);
    return s->plan.tuned ? finishTuned(s) : finishLayers(s);
}

void encoderRelease(EncoderSession* s) {
    // An unfinished stream stays as it is: nothing more goes to the caller.
    if (s->sinkOpen) {
        if (s->sink.failure == kCoreOk) s->sink.failure = kWriteRefused;
        sinkFinishEmitter(&s->sink);
    }
    s->sinkOpen = false;
    if (s->parallelOpen) closeParallelPlanes(&s->parallel);
    s->parallelOpen = false;
    if (s->progressiveOpen) closeProgressiveWindows(&s->progressive);
    s->progressiveOpen = false;
    release(s->pending);
    if (s->stLive) releaseDrivenEncoder(&s->st);
    s->stLive = false;
    for (uint32_t p = 0; p < 32; ++p) freeBlock(s->windows[p]);
    release(s->gathered);
}

}  // namespace jbig::api
