// Row conversions between Pillow's modes and jbig.h's packed rows.
#include "pixel_layout.h"

#include <cstring>

namespace jbigpy {
namespace {

// Converts single rows between Pillow's byte layouts and rows where a pixel takes exactly `planes`
// bits, most significant first. A PixelLayout drives both directions: decodeLayout derives it from
// a stream's properties, and the two row functions then try their paths in the same order: bilevel
// XOR, plain copy, 16-bit byte swap, and last a loop that moves one pixel at a time through
// readBits or writeBits. Nothing is remembered between calls, and the caller supplies both row
// buffers.
struct ModeEntry {
    PixelMode mode;
    const char* name;
};
constexpr ModeEntry kModes[] = {
    {PixelMode::kBiLevel, "1"}, {PixelMode::kGrey8, "L"}, {PixelMode::kGrey16, "I;16"}, {PixelMode::kPalette, "P"},
    {PixelMode::kRgb, "RGB"},   {PixelMode::kRgba, "RGBA"}, {PixelMode::kInt32, "I"},
    {PixelMode::kGreyAlpha, "LA"},
};

// Bytes a pixel takes in Pillow's layout (kBiLevel: 0, packed 8 a byte).
constexpr uint32_t pillowPixelBytes(PixelMode mode) {
    switch (mode) {
        case PixelMode::kBiLevel: return 0;
        case PixelMode::kGrey8:
        case PixelMode::kPalette: return 1;
        case PixelMode::kGrey16:
        case PixelMode::kGreyAlpha: return 2;
        case PixelMode::kRgb: return 3;
        case PixelMode::kRgba:
        case PixelMode::kInt32: return 4;
    }
    return 0;
}

// `bits` (1 to 32) bits of a packed row from bit position `pos`, most
// significant first.
uint32_t readBits(const uint8_t* row, uint64_t pos, uint32_t bits) {
    uint32_t v = 0;
    // Each pass takes the bits wanted from one byte, so a value may straddle bytes. With row bytes
    // AB CD (hex), pos 4 and bits 12, the first pass takes 4 bits (B), the second 8 (CD), giving
    // BCD. `take` is at most 8, which keeps the shifts in range.
    while (bits > 0) {
        uint32_t in = 8 - uint32_t(pos & 7);
        uint32_t take = in < bits ? in : bits;
        uint32_t byte = row[pos >> 3];
        v = (v << take) | ((byte >> (in - take)) & ((1u << take) - 1));
        pos += take;
        bits -= take;
    }
    return v;
}

void writeBits(uint8_t* row, uint64_t pos, uint32_t bits, uint32_t value) {
    while (bits > 0) {
        uint32_t room = 8 - uint32_t(pos & 7);
        uint32_t put = room < bits ? room : bits;
        // The highest bits still unwritten go first, mirroring readBits: BCD (hex) at pos 4 puts B
        // in the low half of one byte and CD in the next.
        uint32_t part = (value >> (bits - put)) & ((1u << put) - 1);
        uint8_t mask = uint8_t(((1u << put) - 1) << (room - put));
        uint8_t& b = row[pos >> 3];
        // Only the bits under `mask` change, because neighbouring pixels can share this byte.
        b = uint8_t((b & ~mask) | (part << (room - put)));
        pos += put;
        bits -= put;
    }
}

bool isGrey(const uint8_t* e, uint8_t level) { return e[0] == level && e[1] == level && e[2] == level; }

// Entry v = v * 255 / (2^P - 1) for every v of the depth.
bool isGreyRamp(const jbig_info& info, uint32_t planes) {
    uint32_t n = 1u << planes;
    // A shorter or longer palette is not a ramp, even if its entries are all grey.
    if (info.palette_count != n) return false;
    // The division truncates, and the entries must match it exactly: 2 planes need 0, 85, 170,
    // 255, while 3 planes start 0, 36, 72.
    for (uint32_t v = 0; v < n; ++v)
        if (!isGrey(info.palette[v], uint8_t(v * 255 / (n - 1)))) return false;
    return true;
}

uint32_t pillowValue(const uint8_t* in, PixelMode mode, uint32_t x) {
    switch (mode) {
        case PixelMode::kGrey8:
        case PixelMode::kPalette: return in[x];
        case PixelMode::kGrey16: return uint32_t(in[2 * x]) | uint32_t(in[2 * x + 1]) << 8;
        case PixelMode::kRgb: return uint32_t(in[3 * x]) << 16 | uint32_t(in[3 * x + 1]) << 8 | in[3 * x + 2];
        case PixelMode::kBiLevel:
        case PixelMode::kGreyAlpha:
        case PixelMode::kInt32:
        case PixelMode::kRgba:
        default: {
            int32_t v;
            // memcpy reads the native-endian int32 without requiring `in` to be aligned.
            std::memcpy(&v, in + 4 * size_t(x), 4);
            // A negative pixel turns into a value of 2^31 or more, so the range check in
            // pillowToPacked refuses it for up to 31 planes.
            return uint32_t(v);
        }
    }
}

void putPillowValue(uint8_t* out, PixelMode mode, uint32_t x, uint32_t v) {
    switch (mode) {
        case PixelMode::kGrey8:
        case PixelMode::kPalette: out[x] = uint8_t(v); break;
        case PixelMode::kGrey16:
            out[2 * x] = uint8_t(v);
            out[2 * x + 1] = uint8_t(v >> 8);
            break;
        case PixelMode::kRgb:
            out[3 * x] = uint8_t(v >> 16);
            out[3 * x + 1] = uint8_t(v >> 8);
            out[3 * x + 2] = uint8_t(v);
            break;
        case PixelMode::kBiLevel:
        case PixelMode::kGreyAlpha:
        case PixelMode::kInt32:
        case PixelMode::kRgba:
        default: {
            int32_t s = int32_t(v);
            std::memcpy(out + 4 * size_t(x), &s, 4);
        }
    }
}

}  // namespace

const char* modeName(PixelMode mode) {
    for (const ModeEntry& e : kModes)
        if (e.mode == mode) return e.name;
    return "?";
}

// On false, *mode is left as it was.
bool modeFromName(const char* name, PixelMode* mode) {
    for (const ModeEntry& e : kModes)
        if (std::strcmp(e.name, name) == 0) {
            *mode = e.mode;
            return true;
        }
    return false;
}

bool modeTakesPlanes(PixelMode mode, uint32_t planes) {
    switch (mode) {
        case PixelMode::kBiLevel: return planes == 1;
        case PixelMode::kGrey8: return planes >= 2 && planes <= 8;
        case PixelMode::kPalette: return planes >= 1 && planes <= 8;
        case PixelMode::kGrey16: return planes >= 9 && planes <= 16;
        case PixelMode::kRgb: return planes == 24;
        case PixelMode::kRgba: return planes == 32;
        // Pillow's "I" is signed, so 31 bits is the most that stays non-negative.
        case PixelMode::kInt32: return planes >= 1 && planes <= 31;
        case PixelMode::kGreyAlpha: return planes == 16;
    }
    return false;
}

size_t pillowRowBytes(const PixelLayout& layout, uint32_t width) {
    uint32_t per = pillowPixelBytes(layout.mode);
    // A size of 0 per pixel selects the bit-packed formula: 13 bilevel pixels take 2 bytes, 13
    // pixels of "RGB" take 39.
    return per == 0 ? (size_t(width) + 7) / 8 : size_t(width) * per;
}

size_t packedRowBytes(const PixelLayout& layout, uint32_t width) {
    // Only the row as a whole is padded to a byte: 13 pixels of 3 planes are 39 bits, so 5 bytes.
    // The product is formed in 64 bits because it can exceed 32.
    return size_t((uint64_t(width) * layout.planes + 7) / 8);
}

PixelLayout decodeLayout(const jbig_info& info, uint32_t planes, bool alpha) {
    PixelLayout l;
    l.planes = planes;
    // Tested first, since 16 planes would otherwise become kGrey16 below.
    if (alpha && planes == 16) {
        l.mode = PixelMode::kGreyAlpha;
        return l;
    }
    // A palette is ignored above 8 planes, where an index would not fit the single byte of "P".
    bool palette = info.palette_count > 0 && planes <= 8;
    if (planes == 1) {
        // Coded 1 is black unless a palette comment says otherwise.
        const uint8_t* e = info.palette[0];
        if (!palette) {
            l.mode = PixelMode::kBiLevel;
            l.invert = true;
        } else if (info.palette_count == 2 && isGrey(e, 0) && isGrey(info.palette[1], 255)) {
            // Here coded 1 is white, as in Pillow's "1", so `invert` stays false.
            l.mode = PixelMode::kBiLevel;
        } else if (info.palette_count == 2 && isGrey(e, 255) && isGrey(info.palette[1], 0)) {
            l.mode = PixelMode::kBiLevel;
            l.invert = true;
        } else {
            l.mode = PixelMode::kPalette;
        }
    } else if (planes <= 8) {
        // A palette that merely spells out the grey ramp adds nothing, so the image stays "L"; any
        // other palette must be kept for the colours to be right.
        l.mode = palette && !isGreyRamp(info, planes) ? PixelMode::kPalette : PixelMode::kGrey8;
    } else if (planes <= 16) {
        l.mode = PixelMode::kGrey16;
    } else if (planes == 24) {
        l.mode = PixelMode::kRgb;
    } else if (planes == 32) {
        l.mode = PixelMode::kRgba;
    } else {
        // Reached by counts between the standard depths, such as 20 planes.
        l.mode = PixelMode::kInt32;
    }
    return l;
}

bool sameAsPacked(const PixelLayout& layout) {
    switch (layout.mode) {
        case PixelMode::kBiLevel: return !layout.invert;
        case PixelMode::kGrey8:
        case PixelMode::kPalette: return layout.planes == 8;
        case PixelMode::kRgb:
        case PixelMode::kRgba:
        case PixelMode::kGreyAlpha: return true;
        // Even at 16 planes the bytes differ: packed rows put the high byte first, "I;16" the low
        // one.
        case PixelMode::kGrey16:
        case PixelMode::kInt32:
        default: return false;
    }
}

void packedToPillow(const PixelLayout& layout, const uint8_t* packed, uint8_t* out, uint32_t width) {
    const uint32_t P = layout.planes;
    if (layout.mode == PixelMode::kBiLevel) {
        size_t n = (size_t(width) + 7) / 8;
        const uint8_t flip = layout.invert ? 0xFF : 0x00;
        for (size_t i = 0; i < n; ++i) out[i] = uint8_t(packed[i] ^ flip);
        // Clears the padding, which the XOR would otherwise set to 1 when inverting. For width 13
        // the remainder is 5, and FF00 >> 5 cut to a byte is F8: the top five bits stay. A
        // multiple of 8 has no padding to clear.
        if (width % 8 != 0) out[n - 1] &= uint8_t(0xFF00 >> (width % 8));
        return;
    }
    if (sameAsPacked(layout)) {
        std::memcpy(out, packed, packedRowBytes(layout, width));
        return;
    }
    if (P == 16) {
        // Byte swap; safe in place (out == packed).
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t hi = packed[2 * x], lo = packed[2 * x + 1];
            out[2 * x] = lo;
            out[2 * x + 1] = hi;
        }
        return;
    }
    // Must not run in place when pixels grow: with 4 planes, writing out[0] would destroy pixel 1
    // before it is read.
    for (uint32_t x = 0; x < width; ++x) putPillowValue(out, layout.mode, x, readBits(packed, uint64_t(x) * P, P));
}

bool pillowToPacked(const PixelLayout& layout, const uint8_t* in, uint8_t* packed, uint32_t width) {
    const uint32_t P = layout.planes;
    if (layout.mode == PixelMode::kBiLevel) {
        size_t n = (size_t(width) + 7) / 8;
        const uint8_t flip = layout.invert ? 0xFF : 0x00;
        for (size_t i = 0; i < n; ++i) packed[i] = uint8_t(in[i] ^ flip);
        return true;
    }
    if (sameAsPacked(layout)) {
        std::memcpy(packed, in, packedRowBytes(layout, width));
        return true;
    }
    if (P == 16) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t lo = in[2 * x], hi = in[2 * x + 1];
            packed[2 * x] = hi;
            packed[2 * x + 1] = lo;
        }
        return true;
    }
    const uint64_t top = (uint64_t(1) << P) - 1;
    // writeBits touches only the pixels' own bits, so this is what makes the padding at the row's
    // end 0.
    std::memset(packed, 0, packedRowBytes(layout, width));
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t v = pillowValue(in, layout.mode, x);
        // With 4 planes `top` is 15, so a 16 stops here instead of losing its high bit. The pixels
        // before it are already in `packed`, which then holds an incomplete row.
        if (v > top) return false;
        writeBits(packed, uint64_t(x) * P, P, v);
    }
    return true;
}

}  // namespace jbigpy
