// The arithmetic encoder as a line coder runs it: the coder's registers live
// in locals for a whole line, so that the common decision touches nothing but
// A in a register and only a byte take-out leaves the caller's loop.
// Identical in arithmetic to arithEncode.
#pragma once

#include <cstdint>

#include "arith/arith_encoder.h"
#include "arith/probability_table.h"

namespace jbig {

struct ArithSink;

struct LocalEncoder {
    uint32_t C;
    uint32_t A;
    int32_t CT;
    uint8_t* ctx;
    // The encoder the registers came from: the pending bytes (BUFFER, SC)
    // stay there, as only a byte take-out reads or writes them, so that the
    // line loops keep their own registers for the pixels.
    ArithEncoder* home;

    void load(ArithEncoder& e) {
        C = e.C; A = e.A; CT = e.CT;
        ctx = e.states->state;
        home = &e;
    }
    void store(ArithEncoder& e) const {
        e.C = C; e.A = A; e.CT = CT;
    }

    // The rare cases: an LPS (`lps`), or an MPS that renormalises; `a` is
    // A - q. The conditional exchange and the state update as
    // arithEncodeRenormalise does them; the renormalisation shifts as many
    // bits at once as are left before the next byte take-out, which stops at
    // exactly the points the bit-by-bit loop does. Only the byte take-out is
    // a call.
    template <bool lps>
    [[gnu::always_inline]] inline void renormalise(uint8_t& state, uint32_t a, uint32_t q, ArithSink* sink) {
        const uint32_t s = state;
        if (lps ? a >= q : a < q) {  // conditional exchange
            C += a;
            a = q;
        }
        state = lps ? lpsNextByState[s] : mpsNextByState[s];
        int32_t n = int32_t(__builtin_clz(a)) - 16;
        while (n >= CT) {
            C <<= CT;
            a <<= CT;
            n -= CT;
            arithTakeOutByteOf(home, C, sink);
            C &= 0x7FFFF;
            CT = 8;
        }
        C <<= n;
        a <<= n;
        CT -= n;
        A = a;
    }

    // Codes one decision, bit 7 of `bits`, under cx, as arithEncode does. The
    // symbol is told apart first, from the state byte alone, and then the
    // interval: each rare case is reached by one branch that knows which it
    // is, so that an unforeseen one costs a single misprediction, and the
    // first branch settles before the interval arithmetic does. The decision
    // sits in bit 7 as the MPS does in the state byte.
    [[gnu::always_inline]] inline void encodeBit7(uint32_t cx, uint32_t bits, ArithSink* sink) {
        uint8_t& state = ctx[cx];
        const uint32_t s = state;
        const uint32_t q = lszByState[s];
        const uint32_t a = A - q;
        if (((bits ^ s) & 0x80) != 0) [[unlikely]] {
            renormalise<true>(state, a, q, sink);
        } else if (a < 0x8000) [[unlikely]] {
            renormalise<false>(state, a, q, sink);
        } else {
            A = a;
        }
    }

    // Codes bit 0 of pixel under cx.
    [[gnu::always_inline]] inline void encode(uint32_t cx, uint32_t pixel, ArithSink* sink) {
        encodeBit7(cx, pixel << 7, sink);
    }

    // Codes n decisions of value `mps` under cx in one step when every one is
    // the context's more probable symbol and none renormalises: each then only
    // takes the LPS size off A and leaves C and the state byte as they are,
    // so n of them take n times the size off A. Returns false, with nothing
    // changed, when the context predicts the other value or A would fall
    // below 0x8000; the caller then codes the decisions one by one.
    [[gnu::always_inline]] inline bool encodeMpsRun(uint32_t cx, uint32_t n, uint32_t mps) {
        const uint32_t s = ctx[cx];
        if ((s >> 7) != mps) return false;
        const uint32_t take = n * LSZ[s & 0x7F];
        if (A < take + 0x8000) return false;
        A -= take;
        return true;
    }
};

}  // namespace jbig
