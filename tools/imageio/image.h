// The in-memory picture the jbig program moves between image files and the
// module: packed rows of P-bit pixels, most significant bit first, in the
// same layout the module's row callbacks use.
#pragma once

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
    Rgba      // P = 32: red, green, blue, alpha bytes (alpha not premultiplied)
};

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

    uint32_t stride() const { return uint32_t((uint64_t(width) * bits + 7) / 8); }
    uint8_t* row(uint32_t y) { return pixels.data() + size_t(y) * stride(); }
    const uint8_t* row(uint32_t y) const { return pixels.data() + size_t(y) * stride(); }
    void allocate() { pixels.assign(size_t(stride()) * height, 0); }
};

// Sample of `bits` bits (1 to 16) at pixel x of a packed row.
uint32_t getSample(const uint8_t* row, uint32_t x, uint32_t bits);
void putSample(uint8_t* row, uint32_t x, uint32_t bits, uint32_t value);

// Largest image the readers accept: the module's limits (16-bit row counts,
// 16-bit packed row lengths) are far below this; it only keeps allocations sane.
constexpr uint64_t kMaxPixels = uint64_t(1) << 31;

// A failure of a reader or writer: a one-line message, no exception.
struct IoResult {
    bool ok = true;
    std::string message;
    static IoResult fail(std::string m) { return {false, std::move(m)}; }
};

}  // namespace jbig::tools
