// The arithmetic decision as the stripe routines run it: the decoder's
// registers live in a local copy, the LPS size and the next state byte come
// from tables indexed by the raw state byte (the successors of the MPS and
// LPS tables side by side), the decisions that renormalise select their
// outcome without branching on it, and nothing is called per pixel.
// Identical in arithmetic to decodeDecision.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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
        C = d.C;
        A = d.A;
        CT = d.CT;
        startup = d.startup;
        pos = d.inputPos;
        end = d.inputEnd;
        inputState = d.inputState;
        ctx = d.contexts->state;
    }
    void store(ArithDecoder& d) const {
        d.C = C;
        d.A = A;
        d.CT = CT;
        d.startup = uint16_t(startup);
        d.inputPos = pos;
        d.inputEnd = end;
        d.inputState = inputState;
    }

    // Brings the next byte below bit 16 of C; false when the input ran out.
    [[gnu::always_inline]] inline bool loadByte() {
        if (inputState == kInputMarker) {  // past a marker every byte is eight zero bits
            CT += 8;
            return true;
        }
        if (pos >= end) {
            inputState = kInputExhausted;
            return false;
        }
        const uint32_t b = *pos;
        if (b == 0xFF) {
            if (pos + 1 >= end) {
                inputState = kInputExhausted;
                return false;
            }
            if (isFloatingMarker(pos[1])) {
                inputState = kInputExhausted;
                return false;
            }  // see arith_decoder.h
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

    // The renormalisation the previous decision left pending: shifts as many
    // bits at once as the loaded input allows, which stops at exactly the
    // same points as bit by bit. False when the input ran out.
    [[gnu::always_inline]] inline bool renormalise() {
        while (A < 0x8000) {
            if (CT <= 0 && !loadByte()) return false;
            shiftLoaded();
        }
        return true;
    }

    // The part of a pending renormalisation the loaded bits allow, without
    // reading input.
    [[gnu::always_inline]] inline void shiftLoaded() {
        int32_t n = __builtin_clz(A) - 16;
        if (n > CT) n = CT;
        C <<= n;
        A <<= n;
        CT -= n;
    }

    // A decision under state byte s that renormalises (every decision but a
    // more probable symbol that leaves A at 0x8000 or above): sets C and A
    // and the state byte `next`, and returns the symbol. Which symbol it is
    // depends on two compares whose outcomes the branch predictor cannot
    // guess (the side of the split the code value lies on, and the
    // conditional exchange), so both become selects, not branches.
    [[gnu::always_inline]] inline int32_t settle(uint32_t s, uint32_t q, uint32_t a, uint32_t code, uint32_t& next) {
        const uint32_t lower = uint32_t(code < a);     // in the MPS part
        const uint32_t mps = lower ^ uint32_t(a < q);  // the exchange swaps the parts
        const uint32_t keep = 0u - lower;
        C -= (a << 16) & ~keep;
        A = (a & keep) | (q & ~keep);
        next = kNextByOutcome[(mps << 8) | s];
        return int32_t((s >> 7) ^ mps ^ 1);
    }

    // Decodes one decision under cx: 0 or 1, or -1 when the input ran out
    // (inputState 102; ask again with the same context once more input is
    // bound).
    //
    // Started: the caller ran start() already, so the start-up cannot be
    // pending and its test is left out of the decision.
    template <bool Started = false>
    [[gnu::always_inline]] inline int32_t decide(uint32_t cx) {
        if (!Started && startup) [[unlikely]] {
            if (!start()) return -1;
        }
        if (!renormalise()) return -1;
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
        uint32_t next;
        const int32_t bit = settle(s, q, a, code, next);
        state = uint8_t(next);
        return bit;
    }

    // decide(group | low) for a started coder, with the entries of the
    // contexts (ContextEntries) beside their state bytes. group is a multiple
    // of 4; low (0..3) holds the context's bits from the last two pixels.
    // The four entries of the group come in one load whose address does not
    // depend on those pixels, so the load starts before the last pixel is
    // known, and the pixel only picks an entry out of it: a shift, not a
    // load, between one decision and the next. The entry holds the LPS size
    // too, so whether the decision renormalises is known one load sooner
    // than through the state byte. A changed state is written to both; the
    // entries as the whole group, which the next load of the group then
    // takes straight from the store. The renormalisation goes as far as the
    // loaded bits allow at once, so the next decision rarely has any left.
    [[gnu::always_inline]] inline int32_t decideInGroup(uint16_t* entries, uint32_t group, uint32_t low) {
        if (A < 0x8000) [[unlikely]] {
            if (!renormalise()) return -1;
        }
        uint64_t word;
        std::memcpy(&word, entries + group, sizeof word);
        const uint32_t shift = 16 * (std::endian::native == std::endian::little ? low : 3 - low);
        const uint32_t e = uint32_t(word >> shift);
        const uint32_t q = e & kEntrySizeMask;
        const uint32_t a = A - q;
        const uint32_t code = C >> 16;
        if (a >= 0x8000 && code < a) [[likely]] {
            A = a;
            return int32_t((e >> 15) & 1);
        }
        uint8_t& state = ctx[group | low];
        uint32_t next;
        const int32_t bit = settle(state, q, a, code, next);
        state = uint8_t(next);
        word = (word & ~(uint64_t(0xFFFF) << shift)) | (uint64_t(kEntryByState[next]) << shift);
        std::memcpy(entries + group, &word, sizeof word);
        shiftLoaded();
        return bit;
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
