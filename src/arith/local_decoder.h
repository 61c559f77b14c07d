// The arithmetic decision as the stripe routines run it: the decoder's
// registers live in a local copy, the LPS size and the next state byte come
// from tables indexed by the raw state byte (the successors of the MPS and
// LPS tables side by side), the decisions that renormalise select their
// outcome without branching on it, and nothing is called per pixel.
// Identical in arithmetic to decodeDecision.
#pragma once

#include <array>
#include <cstdint>

#include "arith/arith_decoder.h"
#include "arith/probability_table.h"

namespace jbig {

// LPS size by whole state byte (bit 7 the MPS), so that the decision takes
// one load from the state byte to the interval size. Bytes whose index bits
// are 113..127 never occur; their size is 0.
inline constexpr auto kLszByState = [] {
    std::array<uint16_t, 256> t{};
    for (uint32_t s = 0; s < 256; ++s) t[s] = (s & 0x7F) < uint32_t(kStateCount) ? LSZ[s & 0x7F] : 0;
    return t;
}();

// The state byte after a decision that renormalised, indexed by (1 if it
// was the more probable symbol) << 8 | the state byte before: the LPS
// successors, then the MPS successors.
inline constexpr auto kNextByOutcome = [] {
    std::array<uint8_t, 512> t{};
    for (uint32_t s = 0; s < 256; ++s) {
        t[s] = lpsNextByState[s];
        t[256 + s] = mpsNextByState[s];
    }
    return t;
}();

struct LocalCoder {
    uint32_t C;
    uint32_t A;
    int32_t CT;
    uint32_t startup;
    const uint8_t* pos;
    const uint8_t* end;
    int32_t inputState;
    uint8_t* ctx;

    void load(const ArithDecoder& d) {
        C = d.C; A = d.A; CT = d.CT; startup = d.startup;
        pos = d.inputPos; end = d.inputEnd; inputState = d.inputState; ctx = d.contexts->state;
    }
    void store(ArithDecoder& d) const {
        d.C = C; d.A = A; d.CT = CT; d.startup = uint16_t(startup);
        d.inputPos = pos; d.inputEnd = end; d.inputState = inputState;
    }

    // Brings the next byte below bit 16 of C; false when the input ran out.
    [[gnu::always_inline]] inline bool loadByte() {
        if (inputState == kInputMarker) {  // past a marker every byte is eight zero bits
            CT += 8;
            return true;
        }
        if (pos >= end) { inputState = kInputExhausted; return false; }
        const uint32_t b = *pos;
        if (b == 0xFF) {
            if (pos + 1 >= end) { inputState = kInputExhausted; return false; }
            if (isFloatingMarker(pos[1])) { inputState = kInputExhausted; return false; }  // see arith_decoder.h
            if (pos[1] != 0x00) {
                inputState = kInputMarker;
                CT += 8;
                return true;
            }
            pos += 2;
        } else {
            pos += 1;
        }
        C |= b << (8 - CT);
        CT += 8;
        inputState = kInputNormal;
        return true;
    }

    // The start-up of a stripe's data: the renormalisation that the first
    // decision after a reset begins with (it loads the first two bytes). It
    // is the same whatever context that decision has, so a line coder can
    // run it before its loop and leave the start-up test out of every
    // decision. False when the input ran out; the shifts made stand.
    [[gnu::always_inline]] inline bool start() {
        while (A < 0x8000 || startup) {
            if (CT <= 0 && !loadByte()) return false;
            C <<= 1;
            CT -= 1;
            A <<= 1;
            if (A == 0x10000) startup = 0;
        }
        return true;
    }

    // Decodes one decision under cx: 0 or 1, or -1 when the input ran out
    // (inputState 102; ask again with the same context once more input is
    // bound). Renormalisation shifts as many bits at once as the loaded
    // input allows, which stops at exactly the same points as bit by bit.
    //
    // Started: the caller ran start() already, so the start-up cannot be
    // pending and its test is left out of the decision.
    template <bool Started = false>
    [[gnu::always_inline]] inline int32_t decide(uint32_t cx) {
        if (!Started && startup) [[unlikely]] {
            if (!start()) return -1;
        }
        while (A < 0x8000) {
            if (CT <= 0 && !loadByte()) return -1;
            int32_t n = __builtin_clz(A) - 16;
            if (n > CT) n = CT;
            C <<= n;
            A <<= n;
            CT -= n;
        }
        uint8_t& state = ctx[cx];
        const uint32_t s = state;
        const uint32_t q = kLszByState[s];
        const uint32_t a = A - q;
        const uint32_t code = C >> 16;
        // The common case: a more probable symbol that needs no
        // renormalisation, and so changes nothing but A.
        if (a >= 0x8000 && code < a) [[likely]] {
            A = a;
            return int32_t(s >> 7);
        }
        // Every other decision renormalises. Which symbol it is depends on
        // two compares whose outcomes the branch predictor cannot guess
        // (the side of the split the code value lies on, and the
        // conditional exchange), so both become selects, not branches.
        const uint32_t lower = uint32_t(code < a);    // in the MPS part
        const uint32_t mps = lower ^ uint32_t(a < q);  // the exchange swaps the parts
        const uint32_t keep = 0u - lower;
        C -= (a << 16) & ~keep;
        A = (a & keep) | (q & ~keep);
        state = kNextByOutcome[(mps << 8) | s];
        return int32_t((s >> 7) ^ mps ^ 1);
    }

    // Decodes n decisions under cx at once when every one of them is a more
    // probable symbol equal to `mps` that needs no renormalisation: each such
    // decision only takes the LPS size off A and leaves C and the state byte
    // as they are, so n of them take n times the size off A. Returns false,
    // with nothing changed, when the context predicts the other value, the
    // coder is still starting up or A would fall below 0x8000 or to C; the
    // caller then decodes the decisions one by one.
    template <bool Started = false>
    [[gnu::always_inline]] inline bool decideMpsRun(uint32_t cx, uint32_t n, uint32_t mps) {
        const uint32_t s = ctx[cx];
        if ((s >> 7) != mps || (!Started && startup)) return false;
        const int32_t rest = int32_t(A) - int32_t(n * kLszByState[s]);
        if (rest < 0x8000 || int32_t(C >> 16) >= rest) return false;
        A = uint32_t(rest);
        return true;
    }
};

}  // namespace jbig
