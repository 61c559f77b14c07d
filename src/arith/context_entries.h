// The lowest layer's contexts as the decoder's stripe loop reads them: per
// context one 16-bit entry with its LPS size and more probable symbol, kept
// beside the context state bytes and in step with them.
#pragma once

#include <array>
#include <cstdint>

#include "arith/probability_table.h"

namespace jbig {

// A context's LPS size and more probable symbol in one 16-bit entry, by
// state byte: bits 0..14 the size (every size is below 0x8000), bit 15 the
// symbol. Bytes whose index bits are 113..127 never occur; their size is 0.
inline constexpr uint32_t kEntrySizeMask = 0x7FFF;
inline constexpr auto kEntryByState = [] {
    std::array<uint16_t, 256> t{};
    for (uint32_t s = 0; s < 256; ++s)
        t[s] = uint16_t(((s & 0x7F) < uint32_t(kStateCount) ? LSZ[s & 0x7F] : 0) | (s & 0x80) << 8);
    return t;
}();
static_assert(
    [] {
        for (uint16_t q : LSZ)
            if (q > kEntrySizeMask) return false;
        return true;
    }(),
    "an LPS size needs the symbol bit of its entry");

// The entries of the 1024 contexts of the lowest layer's templates.
inline constexpr uint32_t kLowestContextCount = 1024;
struct ContextEntries {
    alignas(8) uint16_t entry[kLowestContextCount];
};

// The entries of the given state bytes.
inline void fillContextEntries(ContextEntries& e, const uint8_t* states) {
    for (uint32_t cx = 0; cx < kLowestContextCount; ++cx) e.entry[cx] = kEntryByState[states[cx]];
}

// The entries of cleared contexts (every state byte 0).
inline void resetContextEntries(ContextEntries& e) {
    for (uint16_t& v : e.entry) v = kEntryByState[0];
}

}  // namespace jbig
