// Pillow's pixel layouts against the packed rows of jbig.h: which Pillow
// mode a stream decodes to, and the row conversions both ways. No Python
// here: these run with the interpreter lock released.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jbig.h"

namespace jbigpy {

enum class PixelMode : uint8_t {
    kBiLevel,  // "1": 8 pixels a byte, most significant bit first, 1 = white
    kGrey8,    // "L": one byte a pixel (2 to 8 planes, the coded value)
    kGrey16,   // "I;16": two bytes little-endian (9 to 16 planes)
    kPalette,  // "P": one byte a pixel, an index (1 to 8 planes)
    kRgb,      // "RGB": 24 planes, red in the most significant byte
    kRgba,     // "RGBA": 32 planes
    kInt32,    // "I": int32 native-endian, any other plane count up to 31
    kGreyAlpha // "LA": grey byte then alpha byte (16 planes marked alpha=1)
};

struct PixelLayout {
    PixelMode mode = PixelMode::kBiLevel;
    uint32_t planes = 1;  // bits per pixel of the packed rows
    bool invert = false;  // kBiLevel: the Pillow bit is the coded bit inverted
};

const char* modeName(PixelMode mode);
// False for a name this package does not code.
bool modeFromName(const char* name, PixelMode* mode);
// Whether a mode holds values of this many planes.
bool modeTakesPlanes(PixelMode mode, uint32_t planes);

// Bytes of a row of `width` pixels in Pillow's layout, and packed; 0 when
// the size does not fit size_t.
size_t pillowRowBytes(const PixelLayout& layout, uint32_t width);
size_t packedRowBytes(const PixelLayout& layout, uint32_t width);

// The Pillow layout of what a decode delivers: one plane is "1" (or "P" for
// a palette comment that is not black and white), 2 to 8 planes "L" (or "P"
// for a palette comment that is not the grey ramp of the depth), 9 to 16
// "I;16", 24 "RGB", 32 "RGBA", anything else "I". 16 planes that our
// comment marks as grey + alpha are "LA" (other plane counts so marked keep
// the layout of their count: Pillow has no deeper grey + alpha mode).
PixelLayout decodeLayout(const jbig_info& info, uint32_t planes, bool alpha = false);

// One row: packed (jbig.h) to Pillow's layout. Pillow's "1" padding bits are
// 0. In place (out == packed) is allowed for "1" and 16 planes, where the
// two rows have the same size.
void packedToPillow(const PixelLayout& layout, const uint8_t* packed, uint8_t* out, uint32_t width);
// Pillow's layout to packed. False when a value does not fit the planes
// (nothing else is checked: every byte pattern is an image).
bool pillowToPacked(const PixelLayout& layout, const uint8_t* in, uint8_t* packed, uint32_t width);

// Whether the two conversions are the identity for this layout, so rows can
// be decoded into and encoded from Pillow's bytes directly.
bool sameAsPacked(const PixelLayout& layout);

}  // namespace jbigpy
