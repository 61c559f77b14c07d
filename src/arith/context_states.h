// Context memory: one adaptive state byte per context number 0..4095.
#pragma once

#include <cstdint>
#include <cstring>

namespace jbig {

inline constexpr uint32_t kContextCount = 4096;

struct ContextStates {
    uint8_t state[kContextCount];
};

inline void resetContextStates(ContextStates* cs) { std::memset(cs->state, 0, sizeof cs->state); }

}  // namespace jbig
