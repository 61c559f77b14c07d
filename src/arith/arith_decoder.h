// Adaptive arithmetic decoder with suspension at any input byte.
#pragma once

#include <cstdint>

#include "arith/context_states.h"

namespace jbig {

// inputState values
inline constexpr int32_t kInputNormal = 100;     // reading normally
inline constexpr int32_t kInputMarker = 101;     // a marker was met; zero bits are fed
inline constexpr int32_t kInputExhausted = 102;  // ran out of input while a byte was needed

struct ArithDecoder {
    uint32_t C;
    uint16_t startup;
    uint32_t A;
    ContextStates* contexts;
    int32_t CT;
    uint8_t keepContexts;
    const uint8_t* inputPos;
    const uint8_t* inputEnd;
    int32_t inputState;
};

// Prepares the decoder for a new stripe (clears the contexts unless keepContexts).
void resetArithDecoder(ArithDecoder* dec);

// Decodes one decision under context cx (0..4095). Returns 0 or 1, or
// fltErrInvalidParameter (-13) when the input ran out (inputState 102: ask
// again with the same context after binding more input) or the context state
// is corrupt (inputState unchanged).
int32_t decodeDecision(ArithDecoder* dec, uint32_t cx);

}  // namespace jbig
