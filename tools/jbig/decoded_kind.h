// What a decoded layer is written as: its pixel kind (a palette that adds
// nothing handed on as bi-level or grey), the natural output format, the
// netpbm format, and the header a writer gets.
#pragma once

#include <cstdint>
#include <vector>

#include "imageio/image.h"
#include "imageio/image_stream.h"
#include "jbig/decode_plan.h"
#include "jbig/layer_choice.h"

namespace jbig::tools {

// A palette of black and white (in either order) in its first two entries.
bool isBlackWhitePalette(const std::vector<PaletteEntry>& palette);
// A palette of `bits` bits that only says grey levels.
bool isGreyRamp(const std::vector<PaletteEntry>& palette, uint32_t bits);
// A palette that only says black and white, or only grey levels, adds
// nothing to the pixels: hand them on as bi-level or grey.
void simplifyKind(Image& image);
// Our comment says the planes are grey planes, then as many alpha planes.
bool marksGreyAlpha(const DecodePlan& plan);

// The format a decoded image is written in when nothing names one.
ImageFormat naturalFormatFor(const DecodePlan& plan);
// The netpbm kind the image needs, as netpbm's tools choose for "pnm": PBM
// for one plane, PGM for grey, PPM for colour, PAM where only PAM fits.
ImageFormat netpbmFormatFor(const DecodePlan& plan);
// The header a writer gets for the layer (the decoded image's size, kind and
// palette when there is one).
ImageHeader outputHeaderFor(const DecodePlan& plan, const LayerRequest& layer, const Image* decoded);

}  // namespace jbig::tools
