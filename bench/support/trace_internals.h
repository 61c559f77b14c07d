// The pieces the trace builder and the bare loops share: the marker bytes
// they look for, and the inline arithmetic decision on local registers.
#pragma once

#include <cstdint>
#include <vector>

#include "arith/probability_table.h"
#include "support/decision_trace.h"

namespace jbig::bench::detail {

inline constexpr uint8_t kEsc = 0xFF;
inline constexpr uint8_t kSdnorm = 0x02, kSdrst = 0x03, kAtmove = 0x06, kComment = 0x07;
inline constexpr uint16_t kTypicalContext = 0x0E5;

// Registers of the inline decision; the whole stripe, terminating marker
// included, is in memory, so input never runs out.
struct InlineDecoder {
    uint32_t C, A;
    int32_t CT;
    const uint8_t* pos;
    bool marker;

    [[gnu::always_inline]] inline void shiftIn() {
        if (CT <= 0 && !marker) {
            if (pos[0] != kEsc) {
                C |= uint32_t(pos[0]) << (8 - CT);
                CT += 8;
                pos += 1;
            } else if (pos[1] == 0) {
                C |= 0xFFu << (8 - CT);
                CT += 8;
                pos += 2;
            } else {
                marker = true;
            }
        }
        C <<= 1;
        --CT;
        A <<= 1;
    }

    [[gnu::always_inline]] inline uint32_t decide(uint8_t* state, uint32_t cx) {
        while (A < 0x8000) shiftIn();
        const uint8_t s = state[cx];
        const uint32_t q = LSZ[s & 0x7F];
        A -= q;
        if ((C >> 16) < A) {
            if (A >= 0x8000) return s >> 7;
            if (A < q) {
                state[cx] = lpsNextByState[s];
                return lpsBitByState[s];
            }
            state[cx] = mpsNextByState[s];
            return mpsBitByState[s];
        }
        C -= A << 16;
        const bool exchange = A < q;
        A = q;
        if (exchange) {
            state[cx] = mpsNextByState[s];
            return mpsBitByState[s];
        }
        state[cx] = lpsNextByState[s];
        return lpsBitByState[s];
    }

};

// Start-up: 16 shifts load the first two bytes and bring A to 0x10000.
inline InlineDecoder startStripe(const std::vector<uint8_t>& stream, const TraceStripe& stripe) {
    InlineDecoder dec{0, 1, 0, stream.data() + stripe.dataBegin, false};
    for (int i = 0; i < 16; ++i) dec.shiftIn();
    return dec;
}

}  // namespace jbig::bench::detail
