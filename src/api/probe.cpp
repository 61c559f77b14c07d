// jbig_probe: what the first bytes of a stream tell; jbig_layer_size.
#include <cstring>

#include "api/stream_facts.h"
#include "decoder/decoder_state.h"
#include "format/bih.h"
#include "format/layers.h"
#include "format/markers.h"
#include "format/meta_comment.h"
#include "jbig.h"

extern "C" {

int jbig_probe(const void* data, size_t size, jbig_info* info) {
    using namespace jbig;
    using namespace jbig::api;
    if (data == nullptr || info == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    if (size < kHeaderBytes) return JBIG_ERR_NEED_MORE;
    const auto* stream = static_cast<const uint8_t*>(data);
    Bih bih;
    const int r = readHeaderFacts(stream, info, &bih);
    if (r != JBIG_OK) return r;
    readLeadingComments(stream, size, info);
    // A NEWLEN within the bytes given states the height (the scan takes at
    // most the first 4 GiB), as a decode of the full image takes it: not
    // one after the image's end, nor one that comes too late.
    if ((info->options & JBIG_OPT_VLENGTH) != 0) {
        const uint32_t yd = takenHeight(bih, *info, info->highest_layer, stream, size).height;
        if (yd <= info->header_height) {
            info->height = yd;
            if (yd != kUnknownHeight32) {
                const uint32_t halvings = info->highest_layer - info->lowest_layer;
                info->stripes = ceilDiv(layerSize(yd, halvings), info->stripe_rows);
            }
        }
    }
    return JBIG_OK;
}

int jbig_probe_comment(const void* data, size_t size, jbig_comment_facts* facts) {
    using namespace jbig;
    using namespace jbig::api;
    if (data == nullptr || facts == nullptr || facts->size == 0 || facts->size > sizeof(jbig_comment_facts))
        return JBIG_ERR_INVALID_ARGUMENT;
    // Only the fields the caller's struct holds are written.
    jbig_comment_facts found;
    std::memset(&found, 0, sizeof found);
    found.size = facts->size;
    if (size < kHeaderBytes) return JBIG_ERR_NEED_MORE;
    jbig_info info;
    const int r = readHeaderFacts(static_cast<const uint8_t*>(data), &info);
    if (r != JBIG_OK) return r;
    MetaComment meta;
    if (findMetaComment(static_cast<const uint8_t*>(data), size, &meta)) {
        if (meta.dpiX != 0 && meta.dpiY != 0) {
            found.x_dpi = milliToDpi(meta.dpiX);
            found.y_dpi = milliToDpi(meta.dpiY);
        }
        found.alpha = meta.alpha ? 1 : 0;
    }
    std::memcpy(facts, &found, facts->size);
    return JBIG_OK;
}

int jbig_layer_size(const jbig_info* info, uint32_t layer, uint32_t* width, uint32_t* height) {
    using jbig::layerSize;
    if (info == nullptr || width == nullptr || height == nullptr || layer > info->highest_layer)
        return JBIG_ERR_INVALID_ARGUMENT;
    // Cannot wrap, as layers above the highest were refused. The highest layer has 0 halvings and
    // so the full size; an open height is passed on as open, since halving its marker would yield
    // a false number.
    const uint32_t halvings = info->highest_layer - layer;
    *width = layerSize(info->width, halvings);
    *height = info->height == JBIG_HEIGHT_UNKNOWN ? JBIG_HEIGHT_UNKNOWN : layerSize(info->height, halvings);
    return JBIG_OK;
}

}  // extern "C"
