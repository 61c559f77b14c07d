// The caller's pixel limit (jbig_decode_options.max_pixels): width x rows x
// planes of the delivered layer (every plane is decoded: the work), 0
// meaning no limit.
#pragma once

#include <cstdint>

#include "decoder/decoder_state.h"
#include "jbig.h"

namespace jbig::api {

// True when `rows` rows of `width` pixels of `planes` planes pass the limit.
inline bool passesPixelLimit(uint64_t maxPixels, uint32_t width, uint64_t rows, uint32_t planes) {
    if (maxPixels == 0) return false;
    // width < 2^32 and rows < 2^33: the pixel count fits 64 bits; its
    // product with up to 255 planes may not.
    const uint64_t pixels = uint64_t(width) * rows;
    const uint64_t p = planes == 0 ? 1 : planes;
    return pixels > maxPixels / p || pixels * p > maxPixels;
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
