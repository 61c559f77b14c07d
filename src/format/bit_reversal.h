// Bit order of row bytes: the host format that hands rows least significant
// bit first gets every byte reversed on the way in and out.
#pragma once

#include <array>
#include <cstdint>

namespace jbig {

constexpr std::array<uint8_t, 256> makeBitReversalTable() {
    std::array<uint8_t, 256> t{};
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t r = 0;
        for (uint32_t b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
        t[v] = uint8_t(r);
    }
    return t;
}

inline constexpr std::array<uint8_t, 256> kBitReversal = makeBitReversalTable();
static_assert(kBitReversal[0x01] == 0x80 && kBitReversal[0xC4] == 0x23);

}  // namespace jbig
