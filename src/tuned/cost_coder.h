// A counting twin of the arithmetic encoder: it runs the coder's interval
// register A and the context state bytes through the same probability table,
// and counts the renormalisation shifts instead of producing bytes. Every
// shift is one bit of code stream, so `bits` is the size the real coder would
// produce for the same decisions (up to the few bytes of a flush and the
// stuffing bytes). The tuned search runs one per AT candidate.
#pragma once

#include <cstdint>
#include <cstring>

#include "arith/probability_table.h"

namespace jbig {

// Lowest-layer contexts are 10 bits wide.
inline constexpr uint32_t kLowContextCount = 1024;

struct CostCoder {
    uint32_t A;
    uint64_t bits;
    uint8_t state[kLowContextCount];
};

inline void resetCostCoder(CostCoder* c) {
    c->A = 0x10000;
    c->bits = 0;
    std::memset(c->state, 0, sizeof c->state);
}

// One decision, exactly as the encoder changes A and the state byte.
inline void costDecision(CostCoder* c, uint32_t cx, uint32_t pixel) {
    const uint8_t s = c->state[cx];
    const uint32_t q = LSZ[s & 0x7F];
    uint32_t a = c->A - q;
    if ((pixel & 1) == uint32_t(s >> 7)) {
        if (a >= 0x8000) {
            c->A = a;
            return;
        }
        if (a < q) a = q;
        c->state[cx] = mpsSuccessor(s);
    } else {
        if (a >= q) a = q;
        c->state[cx] = lpsSuccessor(s);
    }
    // a is below 0x8000 and above 0: shift until bit 15 is set.
    const uint32_t shifts = uint32_t(__builtin_clz(a)) - 16;
    c->A = a << shifts;
    c->bits += shifts;
}

// `count` white pixels in context cx, in bulk: the MPS steps that need no
// renormalisation only lower A, so they are taken as many at a time.
inline void costWhiteRun(CostCoder* c, uint32_t cx, uint32_t count) {
    while (count > 0) {
        const uint8_t s = c->state[cx];
        if ((s >> 7) != 0) {  // white is the LPS here
            costDecision(c, cx, 0);
            --count;
            continue;
        }
        const uint32_t q = LSZ[s & 0x7F];
        const uint32_t quiet = (c->A - 0x8000) / q;  // MPS steps that keep A >= 0x8000
        if (quiet >= count) {
            c->A -= count * q;
            return;
        }
        c->A -= quiet * q;
        count -= quiet;
        costDecision(c, cx, 0);  // this one renormalises
        --count;
    }
}

}  // namespace jbig
