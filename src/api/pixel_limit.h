// The caller's pixel limit (jbig_decode_options.max_pixels): width x rows of
// the delivered layer, planes not counted, 0 meaning no limit.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"
#include "jbig.h"

namespace jbig::api {

// True when `rows` rows of `width` pixels pass the limit.
inline bool passesPixelLimit(uint64_t maxPixels, uint32_t width, uint64_t rows) {
    if (maxPixels == 0) return false;
    // width < 2^32 and rows < 2^33: the product fits 64 bits.
    return uint64_t(width) * rows > maxPixels;
}

// The rows a decode must be able to hold before it delivers the first row of
// the image: the whole height when the header states it; for a height left
// open (VLENGTH, no NEWLEN yet) one stripe of the delivered layer at a single
// layer, the whole layer (as tall as the open height makes it) when the
// stream is progressive.
inline uint64_t rowsCharged(const jbig_info& info, const jbig_image& image) {
    if (image.height != JBIG_HEIGHT_UNKNOWN) return image.height;
    const uint32_t layerRows = layerSize(JBIG_HEIGHT_UNKNOWN, info.highest_layer - image.layer);
    if (info.highest_layer != 0) return layerRows;
    return info.stripe_rows < layerRows ? info.stripe_rows : layerRows;
}

}  // namespace jbig::api
