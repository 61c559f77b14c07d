// The in-memory picture the jbig program moves between image files and the
// module: packed rows of P-bit pixels, most significant bit first, in the
// same layout the module's row callbacks use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jbig::tools {

// What the pixel values mean.
enum class PixelKind {
    BiLevel,  // P = 1, 1 = black (the JBIG convention)
    Grey,     // P = 2..16: 0 = black, 2^P - 1 = white
    Indexed,  // P = 1..8: indices into palette
    Rgb,      // P = 24: red, green, blue bytes
    Rgba,     // P = 32: red, green, blue, alpha bytes (alpha not premultiplied)
    GreyAlpha // P = 2B, B = 1..16 bits a channel: grey << B | alpha (grey as Grey,
              // alpha 0 = transparent, not premultiplied)
};

// Bytes of `rows` packed rows of `width` pixels of `bits` bits each, in 64
// bits: false when the product does not fit in size_t. Every row and image
// size of the program comes from here, so none is cut to 32 bits.
bool packedBytes(uint64_t width, uint64_t bits, uint64_t rows, size_t& bytes);
// One packed row: below 2^37 for any 32-bit width and up to 32 bits a pixel.
inline size_t packedRowBytes(uint32_t width, uint32_t bits) { return size_t((uint64_t(width) * bits + 7) / 8); }

struct PaletteEntry {
    uint8_t r, g, b;
};

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits = 1;  // bits per pixel: the plane count P of the JBIG file
    PixelKind kind = PixelKind::BiLevel;
    std::vector<PaletteEntry> palette;  // Indexed only: up to 2^bits entries
    std::vector<uint8_t> pixels;        // height rows of stride() bytes

    size_t stride() const { return packedRowBytes(width, bits); }
    uint8_t* row(uint32_t y) { return pixels.data() + size_t(y) * stride(); }
    const uint8_t* row(uint32_t y) const { return pixels.data() + size_t(y) * stride(); }
    // Throws std::bad_alloc, also when the size does not fit in size_t.
    void allocate();
};

// Sample of `bits` bits (1 to 16) at pixel x of a packed row (the host
// layer's host/packed_samples.h).
uint32_t getSample(const uint8_t* row, uint32_t x, uint32_t bits);
void putSample(uint8_t* row, uint32_t x, uint32_t bits, uint32_t value);

// The readers' pixel limit when the caller gives none: width x height x bit
// planes of the image read (the work an encode does), as the decode's
// default limit counts it. 0 in ReadOptions::maxPlanePixels means no limit;
// the sizes are still checked against what the file can hold.
constexpr uint64_t kDefaultMaxPlanePixels = uint64_t(1) << 30;

// A failure of a reader or writer: a one-line message, no exception.
struct IoResult {
    bool ok = true;
    std::string message;
    static IoResult fail(std::string m) { return {false, std::move(m)}; }
};

}  // namespace jbig::tools
