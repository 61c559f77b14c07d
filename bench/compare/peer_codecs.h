// The codecs a user would pick instead of JBIG, run on the same in-memory
// images: CCITT Group 4 through libtiff (an in-memory TIFF, one strip) for
// bi-level images, and PNG through libpng (bi-level as a 1-bit two-entry
// palette image with index 1 black, so rows need no conversion; grey as
// 8-bit grey).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pnm_image.h"

namespace jbig::bench {

// Bi-level images only. `out` receives the whole TIFF file.
bool encodeG4(const PnmImage& image, std::vector<uint8_t>& out);
// Decodes into rows of image.stride bytes (1 = black).
bool decodeG4(const std::vector<uint8_t>& tiff, uint32_t height, uint32_t stride, uint8_t* rows);

// PNG settings: zlib level and libpng filter mask (PNG_FILTER_* bits), or
// -1 for libpng's own default in either.
struct PngSettings {
    int level = -1;
    int filters = -1;
    bool maxMemLevel = false;  // zlib memLevel 9 instead of libpng's 8
};

bool encodePng(const PnmImage& image, const PngSettings& settings, std::vector<uint8_t>& out);
// Decodes into rows of `stride` bytes, in the layout of the image it came from.
bool decodePng(const std::vector<uint8_t>& png, uint32_t height, uint32_t stride, uint8_t* rows);

// Library versions, for the table.
std::string tiffVersion();
std::string pngVersion();

// The filter choices tried for maximum compression, and their names.
std::vector<int> pngFilterChoices();
const char* pngFilterName(int filters);

}  // namespace jbig::bench
