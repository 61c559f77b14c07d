// Netpbm raw images (P4 bi-level, P5 grey up to 8 bits) read into memory for
// the benchmarks: rows top first, P4 rows packed 1 bit per pixel with
// 1 = black and the first pixel in bit 7, P5 rows one byte per pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jbig::bench {

struct PnmImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0;  // 1 (P4) or 8 (P5)
    uint32_t stride = 0;        // bytes per row: ceil(width / 8) or width
    std::vector<uint8_t> pixels;

    bool bilevel() const { return bitsPerPixel == 1; }
    double megapixels() const { return double(width) * double(height) / 1e6; }
};

// Reads a P4 or P5 file. Returns false and sets error on anything else
// (other magic numbers, maxval above 255, a short pixel section).
bool readPnm(const std::string& path, PnmImage& image, std::string& error);

}  // namespace jbig::bench
