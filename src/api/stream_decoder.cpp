// The streaming decoder's entry points (jbig_decoder_*).
#include <cstring>

#include "api/decoder_session.h"
#include "api/decoder_work.h"
#include "api/plane_split.h"
#include "api/stripe_runs.h"
#include "jbig.h"

// Wraps a DecoderSession behind the C interface: creation checks the options and fixes how rows
// leave, pushes hand coded bytes to the session, and finish ends the input. In pull mode decoded
// rows wait in the session's queue until jbig_decoder_read_rows copies them out; in the other
// modes that call is refused. Creating, pushing, finishing and destroying each open a MemoryScope
// on the decoder's memory first, so a new entry point that allocates or frees has to do the same.
struct jbig_decoder {
    jbig::api::DecoderSession session;
};

namespace {

bool optionsValid(const jbig_decode_options& o) {
    return o.plane_coding == JBIG_PLANES_AUTO || o.plane_coding == JBIG_PLANES_PLAIN ||
           o.plane_coding == JBIG_PLANES_GRAY;
}

// Shared by both create functions, which store their own row function afterwards. *decoder is
// cleared before the other checks, so a failed creation leaves null there, and it is set only once
// the session is filled in.
int createDecoder(jbig_decoder** decoder, const jbig_decode_options* options, jbig::api::RowMode mode, void* user) {
    using namespace jbig::api;
    if (decoder == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    *decoder = nullptr;
    jbig_decode_options chosen;
    CallerMemory memory;
    if (!takeDecodeOptions(options, &chosen, &memory) || !optionsValid(chosen)) return JBIG_ERR_INVALID_ARGUMENT;
    // Opened before createObject, so that the block comes from the same memory
    // jbig_decoder_destroy later frees it under.
    const jbig::MemoryScope scope(memory.get());
    jbig_decoder* d = createObject<jbig_decoder>();
    if (d == nullptr) return JBIG_ERR_NO_MEMORY;
    d->session.options = chosen;
    d->session.memory = memory;
    d->session.mode = mode;
    d->session.user = user;
    *decoder = d;
    return JBIG_OK;
}

}  // namespace

namespace jbig::api {

// The session's own decoder does not count what the plane split and the stripe runs decode, so
// their work is added here.
uint64_t decoderWork(const jbig_decoder* decoder) {
    return decoder != nullptr ? decoder->session.st.work + planeSplitWork(decoder->session) + stripeRunsWork(decoder->session) : 0;
}

}  // namespace jbig::api

extern "C" {

void jbig_decode_defaults(jbig_decode_options* options) {
    if (options == nullptr) return;
    // Clears the fields that get no value below, so it has to come first.
    std::memset(options, 0, sizeof *options);
    options->size = sizeof *options;
    options->layer = JBIG_LAYER_FULL;
    options->plane_coding = JBIG_PLANES_AUTO;
    options->max_pixels = JBIG_DEFAULT_MAX_PIXELS;
    options->threads = 1;
}

int jbig_decoder_create(jbig_decoder** decoder, const jbig_decode_options* options, jbig_row_fn row_fn,
                        void* user) {
    using jbig::api::RowMode;
    const int r = createDecoder(decoder, options, row_fn != nullptr ? RowMode::callback : RowMode::pull, user);
    if (r == JBIG_OK) (*decoder)->session.rowFn = row_fn;
    return r;
}

int jbig_decoder_create_layers(jbig_decoder** decoder, const jbig_decode_options* options,
                               jbig_layer_row_fn row_fn, void* user) {
    // createDecoder is not reached without a row function, so the output is cleared here to keep
    // the rule that a failure leaves null.
    if (decoder != nullptr && row_fn == nullptr) *decoder = nullptr;
    if (row_fn == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    const int r = createDecoder(decoder, options, jbig::api::RowMode::layers, user);
    if (r == JBIG_OK) (*decoder)->session.layerRowFn = row_fn;
    return r;
}

int jbig_decoder_push(jbig_decoder* decoder, const void* data, size_t size, size_t* consumed) {
    if (consumed != nullptr) *consumed = 0;
    if (decoder == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    const jbig::MemoryScope scope(decoder->session.memory.get());
    uint64_t used = 0;
    const int r = jbig::api::sessionPush(&decoder->session, static_cast<const uint8_t*>(data), size, &used);
    // Written whatever r is, so a caller also learns how far a failed push got.
    if (consumed != nullptr) *consumed = size_t(used);
    return r;
}

int jbig_decoder_info(const jbig_decoder* decoder, jbig_info* info, jbig_image* image) {
    if (decoder == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    const jbig::api::DecoderSession& s = decoder->session;
    if (!s.headerKnown) return JBIG_ERR_NEED_MORE;
    if (info != nullptr) *info = s.info;
    if (image != nullptr) *image = s.image;
    return JBIG_OK;
}

int jbig_decoder_read_rows(jbig_decoder* decoder, void* out, size_t out_size, size_t stride, uint32_t max_rows,
                           uint32_t* rows, uint32_t* first_row) {
    if (rows != nullptr) *rows = 0;
    if (decoder == nullptr || rows == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    jbig::api::DecoderSession& s = decoder->session;
    if (s.mode != jbig::api::RowMode::pull) return JBIG_ERR_STATE;
    // Set even when no row is waiting: it then names the next row to come.
    if (first_row != nullptr) *first_row = s.queueFirstRow;
    const uint32_t n = s.queueRows < max_rows ? s.queueRows : max_rows;
    if (n == 0) return JBIG_OK;
    if (out == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    const uint64_t bytes = s.image.row_bytes;
    const uint64_t step = stride == 0 ? bytes : stride;
    if (step < bytes) return JBIG_ERR_INVALID_ARGUMENT;
    // The last row needs only its own bytes, not a full stride: 3 rows of 10 bytes at stride 16
    // need 2 * 16 + 10 = 42. n is at least 1 here, so n - 1 cannot wrap.
    if (uint64_t(out_size) < uint64_t(n - 1) * step + bytes) return JBIG_ERR_BUFFER_TOO_SMALL;
    auto* to = static_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < n; ++i) std::memcpy(to + i * step, s.queue.data + s.queueHead + i * bytes, bytes);
    // queueHead counts bytes while queueFirstRow and queueRows count rows; the three must move
    // together.
    s.queueHead += uint64_t(n) * bytes;
    s.queueFirstRow += n;
    s.queueRows -= n;
    // Taken rows are dropped once they make up half the queue.
    if (s.queueRows == 0) {
        s.queue.size = 0;
        s.queueHead = 0;
    } else if (s.queueHead >= s.queue.size / 2) {
        // Waiting for half keeps the copying cheap, as no more bytes are moved than were taken.
        // With 10 rows of 10 bytes, 4 taken rows leave the head at 40; the fifth brings it to 50
        // and the other 50 bytes move down.
        std::memmove(s.queue.data, s.queue.data + s.queueHead, s.queue.size - s.queueHead);
        s.queue.size -= s.queueHead;
        s.queueHead = 0;
    }
    *rows = n;
    return JBIG_OK;
}

int jbig_decoder_finish(jbig_decoder* decoder) {
    if (decoder == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    const jbig::MemoryScope scope(decoder->session.memory.get());
    return jbig::api::sessionFinish(&decoder->session);
}

void jbig_decoder_destroy(jbig_decoder* decoder) {
    if (decoder == nullptr) return;
    // The decoder's own block is freed last: its allocator is read from a copy.
    const jbig::api::CallerMemory memory = decoder->session.memory;
    const jbig::MemoryScope scope(memory.get());
    jbig::api::sessionRelease(&decoder->session);
    jbig::api::destroyObject(decoder);
}

}  // extern "C"
