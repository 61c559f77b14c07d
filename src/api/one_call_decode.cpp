// One-call decoding from memory into the caller's buffer: jbig_decode_size
// and jbig_decode.
#include <cstring>

#include "api/decoder_session.h"
#include "api/pixel_limit.h"
#include "api/pixel_rows.h"
#include "api/stream_facts.h"
#include "format/bih.h"
#include "format/markers.h"
#include "jbig.h"

namespace jbig::api {

namespace {

// What examine makes of a stream's header: the record as the call parsed it
// (once), and the one the decoder will meet, with the height a NEWLEN states
// in place of an open or higher one.
struct ExaminedHeader {
    Bih own;
    Bih met;
};

// Header, comments and height of a whole stream. A NEWLEN after every stripe
// of the header's height comes after the image's end, which a streaming
// decode never reads: it is not taken either. One that would cut rows a
// streaming decode has delivered by the time it comes is not taken and makes
// the stream corrupt there: JBIG_ERR_CORRUPT, *image the size with the
// header's height (a decode delivers the rows before it).
int examine(const uint8_t* stream, uint64_t size, const jbig_decode_options& options, ExaminedHeader* header,
            jbig_info* info, jbig_image* image) {
    if (size < kHeaderBytes) return JBIG_ERR_NEED_MORE;
    int r = readHeaderFacts(stream, info, &header->own);
    header->met = header->own;
    if (r != JBIG_OK) return r;
    if (info->planes > kMaxPlanes || info->lowest_layer != 0) return JBIG_ERR_UNSUPPORTED;
    readLeadingComments(stream, size, info);
    const jbig_info headerInfo = *info;
    bool tooLate = false;
    if ((info->options & JBIG_OPT_VLENGTH) != 0) {
        // The layer a streaming decode chooses from the header alone.
        uint32_t streamed = 0;
        if (chooseDeliveredLayer(headerInfo, options, &streamed) != JBIG_OK) streamed = UINT32_MAX;
        const TakenHeight taken = takenHeight(header->own, headerInfo, streamed, stream, size);
        tooLate = taken.tooLate;
        if (taken.height != headerInfo.header_height) {
            header->met.YD = taken.height;
            headerFacts(header->met, info);
            readLeadingComments(stream, size, info);
            info->header_height = headerInfo.header_height;
        }
    }
    if (info->height == JBIG_HEIGHT_UNKNOWN) return tooLate ? JBIG_ERR_CORRUPT : JBIG_ERR_TRUNCATED;
    // The layer from the header's height, as a streaming decode picks it
    // before any NEWLEN can come (max_width, max_height); the image is that
    // layer's at the height a NEWLEN states.
    uint32_t layer = 0;
    r = chooseDeliveredLayer(headerInfo, options, &layer);
    if (r != JBIG_OK) return r;
    *image = imageAt(*info, layer, planeCodingFor(*info, options.plane_coding));
    if (passesPixelLimit(options.max_pixels, image->width, image->height, image->planes)) return JBIG_ERR_TOO_LARGE;
    return tooLate ? JBIG_ERR_CORRUPT : JBIG_OK;
}

// Whether the stream's own header passes the pixel limit as the session
// checks it (with an open height: the rows it holds before any is final).
bool headerPassesLimit(const Bih& own, const jbig_decode_options& options, const jbig_image& wanted) {
    jbig_info facts;
    if (headerFacts(own, &facts) != JBIG_OK) return false;
    const jbig_image image = imageAt(facts, wanted.layer, wanted.plane_coding);
    return !passesPixelLimit(options.max_pixels, image.width, rowsCharged(facts, image), image.planes);
}

bool optionsValid(const jbig_decode_options& o) {
    return o.plane_coding == JBIG_PLANES_AUTO || o.plane_coding == JBIG_PLANES_PLAIN ||
           o.plane_coding == JBIG_PLANES_GRAY;
}


}  // namespace

}  // namespace jbig::api

extern "C" {

int jbig_decode_size(const void* data, size_t size, const jbig_decode_options* options, jbig_image* image) {
    using namespace jbig::api;
    if (data == nullptr || image == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    jbig_decode_options chosen;
    CallerMemory memory;
    if (!takeDecodeOptions(options, &chosen, &memory) || !optionsValid(chosen)) return JBIG_ERR_INVALID_ARGUMENT;
    const jbig::MemoryScope scope(memory.get());
    ExaminedHeader header;
    jbig_info info;
    return examine(static_cast<const uint8_t*>(data), size, chosen, &header, &info, image);
}

int jbig_decode(const void* data, size_t size, const jbig_decode_options* options, void* out, size_t out_size,
                size_t stride, jbig_image* image) {
    using namespace jbig::api;
    if (data == nullptr || out == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    jbig_decode_options chosen;
    CallerMemory memory;
    if (!takeDecodeOptions(options, &chosen, &memory) || !optionsValid(chosen)) return JBIG_ERR_INVALID_ARGUMENT;
    const jbig::MemoryScope scope(memory.get());
    if (chosen.rows_delivered != nullptr) *chosen.rows_delivered = 0;
    const auto* stream = static_cast<const uint8_t*>(data);
    ExaminedHeader header;
    jbig_info info;
    jbig_image wanted;
    int r = examine(stream, size, chosen, &header, &info, &wanted);
    // A NEWLEN too late: the rows before it are decoded, as a streaming
    // decode delivers them, into a buffer of the header's height.
    const bool tooLate = r == JBIG_ERR_CORRUPT && info.height != JBIG_HEIGHT_UNKNOWN;
    if (image != nullptr && (r == JBIG_OK || r == JBIG_ERR_TOO_LARGE || tooLate)) *image = wanted;
    if (r != JBIG_OK && !tooLate) return r;
    const uint64_t step = stride == 0 ? wanted.row_bytes : stride;
    if (step < wanted.row_bytes) return JBIG_ERR_INVALID_ARGUMENT;
    // (height - 1) * step + row bytes, without wrapping.
    const uint64_t rowsBefore = uint64_t(wanted.height) - 1;
    if (rowsBefore != 0 && step > (UINT64_MAX - wanted.row_bytes) / rowsBefore) return JBIG_ERR_BUFFER_TOO_SMALL;
    if (uint64_t(out_size) < rowsBefore * step + wanted.row_bytes) return JBIG_ERR_BUFFER_TOO_SMALL;

    DecoderSession* s = createObject<DecoderSession>();
    if (s == nullptr) return JBIG_ERR_NO_MEMORY;
    s->options = chosen;
    s->memory = memory;
    s->mode = RowMode::buffer;
    s->out = static_cast<uint8_t*>(out);
    s->outSize = out_size;
    s->outStride = step;
    // The session takes the header as parsed here and then the stream after it.
    if (headerPassesLimit(header.own, chosen, wanted)) {
        // The stream's own header: the session takes a NEWLEN where it
        // stands, as a streaming decode does; only the rows past the height
        // it states are refused as soon as they are final.
        if (!tooLate) s->rowCap = wanted.height;
        r = sessionTakeHeader(s, header.own);
    } else {
        // A header the streaming decoder refuses for the pixel limit: the
        // decode sets up for the height the NEWLEN states, at the layer
        // chosen from the header's.
        s->options.layer = wanted.layer;
        s->options.max_width = s->options.max_height = 0;
        r = sessionTakeHeader(s, header.met);
    }
    uint64_t used = 0;
    if (r == JBIG_OK) r = sessionPush(s, stream + kHeaderBytes, size - kHeaderBytes, &used);
    if (r >= 0) r = sessionFinish(s);
    if (tooLate && r >= 0) r = JBIG_ERR_CORRUPT;
    if (image != nullptr && s->headerKnown) *image = s->image;
    // The rows written to out are rows 0 .. rowsOut - 1, in order.
    if (chosen.rows_delivered != nullptr) *chosen.rows_delivered = uint32_t(s->rowsOut);
    sessionRelease(s);
    destroyObject(s);
    return r;
}

}  // extern "C"
