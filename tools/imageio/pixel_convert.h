// Conversions between pixel kinds for writers that hold fewer kinds than the
// module delivers (a PBM holds only black and white, a PPM only colour).
#pragma once

#include "imageio/image.h"

namespace jbig::tools {

// True when every palette entry is a grey (r = g = b).
bool paletteIsGrey(const Image& image);
// True when the palette is the grey ramp 0 .. 255 of its depth (entry v =
// v * 255 / (2^bits - 1)), so its indices are grey levels already.
bool paletteIsGreyRamp(const Image& image);
// The grey ramp palette of a depth (1 to 8 bits).
std::vector<PaletteEntry> greyRamp(uint32_t bits);

// Bi-level (1 = black) from bi-level, or from a black-and-white palette.
IoResult toBiLevel(const Image& in, Image& out);
// Grey from bi-level (P = 1, 0 = black), grey, or an all-grey palette.
IoResult toGrey(const Image& in, Image& out);
// 8-bit RGB (or RGBA when keepAlpha and the source has alpha); grey deeper
// than 8 bits is refused (callers that can hold it handle it first).
IoResult toRgb(const Image& in, Image& out, bool keepAlpha);

}  // namespace jbig::tools
