// Probability estimation of the adaptive arithmetic coder: the 113-state
// table (LSZ, NMPS, NLPS with SWTCH in bit 7) and the four 256-entry tables
// indexed by a whole context state byte (bit 7 MPS, bits 0-6 state index).
#pragma once

#include <cstdint>

namespace jbig {

inline constexpr int kStateCount = 113;

extern const uint16_t LSZ[kStateCount];
extern const uint8_t NMPS[kStateCount];
extern const uint8_t NLPS[kStateCount];  // bit 7: SWTCH

// Fast-path tables, indexed by the raw state byte.
extern const uint32_t lpsBitByState[256];
extern const uint8_t lpsNextByState[256];
extern const uint32_t mpsBitByState[256];
extern const uint8_t mpsNextByState[256];

inline uint8_t mpsSuccessor(uint8_t s) { return uint8_t((s & 0x80) | NMPS[s & 0x7F]); }
inline uint8_t lpsSuccessor(uint8_t s) { return uint8_t((s & 0x80) ^ NLPS[s & 0x7F]); }

}  // namespace jbig
