// The palette comment of a tuned stream: see palette_comment.h.
#include "tuned/palette_comment.h"

#include <cstring>

#include "format/bih.h"
#include "format/markers.h"

namespace jbig {

// A null out only asks for the size, so the caller can allocate first.
uint32_t paletteComment(uint32_t P, const JbigTunedParams& params, uint8_t* out) {
    const uint32_t entries = 1u << P;
    if (out == nullptr) return kPaletteHeadSize + 4 * entries;
    out[0] = kEsc;
    out[1] = kComment;
    // Counts the flag byte, three letters and entries: P = 4 gives 4 * 16 + 4 = 68.
    writeBe32(out + 2, 4 * entries + 4);
    out[6] = 0;  // flag byte: no bitmap flags
    out[7] = 'J';
    out[8] = 'B';
    out[9] = 'G';
    uint8_t* e = out + kPaletteHeadSize;
    // Entries past paletteCount stay black, and the ramp's fourth bytes stay 0.
    std::memset(e, 0, 4 * entries);
    if (params.palette != nullptr) {
        std::memcpy(e, params.palette, 4 * uint64_t(params.paletteCount));
        for (uint32_t i = 0; i < params.paletteCount; ++i) e[4 * i + 3] = 0;
    } else {
        // Grey ramp, black first: P = 2 gives 0, 85, 170, 255.
        for (uint32_t i = 0; i < entries; ++i) e[4 * i] = e[4 * i + 1] = e[4 * i + 2] = uint8_t(i * 255 / (entries - 1));
    }
    return kPaletteHeadSize + 4 * entries;
}

}  // namespace jbig
