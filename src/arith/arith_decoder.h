// Adaptive arithmetic decoder with suspension at any input byte.
#pragma once

#include <cstdint>

#include "arith/context_entries.h"
#include "arith/context_states.h"
#include "arith/probability_table.h"

namespace jbig {

// inputState values
inline constexpr int32_t kInputNormal = 100;     // reading normally
inline constexpr int32_t kInputMarker = 101;     // a marker was met; zero bits are fed
inline constexpr int32_t kInputExhausted = 102;  // ran out of input while a byte was needed

// decodeDecision's answer when it cannot decide: the input ran out, or the
// context state is corrupt.
inline constexpr int32_t kNoDecision = -13;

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
    // The lowest layer's decoders: the entries of contexts 0..1023, kept in
    // step with their state bytes (null for other decoders).
    ContextEntries* entries;
};

// Prepares the decoder for a new stripe (clears the contexts, and their
// entries where it has them, unless keepContexts).
void resetArithDecoder(ArithDecoder* dec);

// Loads the next byte of protected data below bit 16 of C, if one is there.
// ESC STUFF enters as one 0xFF; a marker (ESC followed by anything else)
// stays unread and switches the decoder to zero bits. Returns false when the
// input ran out (a lone trailing 0xFF counts as ran out: the byte after it
// decides what it is), with inputState 102.
//
// Once a marker was met, every further "byte" is eight zero bits: CT is
// raised by 8 as if a zero byte had been loaded, so it never runs away
// below zero however many decisions follow the marker.
// NEWLEN, ATMOVE and COMMENT segments do not end a stripe's data: where one
// stands inside it, the decoder stops as it does at the end of a block, so
// the result never depends on where the blocks of a stream end.
inline bool isFloatingMarker(uint8_t code) { return code >= 0x05 && code <= 0x07; }

inline bool arithLoadByte(ArithDecoder* d) {
    if (d->inputState == kInputMarker) {
        d->CT += 8;
        return true;
    }
    const uint8_t* p = d->inputPos;
    if (p >= d->inputEnd) {
        d->inputState = kInputExhausted;
        return false;
    }
    uint32_t b = *p;
    if (b == 0xFF) {
        if (p + 1 >= d->inputEnd) {
            d->inputState = kInputExhausted;
            return false;
        }
        if (isFloatingMarker(p[1])) {
            // A COMMENT, ATMOVE or NEWLEN segment inside the data: the intake
            // takes it and binds the bytes behind it, as when a block ends here.
            d->inputState = kInputExhausted;
            return false;
        }
        if (p[1] != 0x00) {
            d->inputState = kInputMarker;
            d->CT += 8;
            return true;
        }
        d->inputPos = p + 2;
    } else {
        d->inputPos = p + 1;
    }
    d->C |= b << (8 - d->CT);
    d->CT += 8;
    d->inputState = kInputNormal;
    return true;
}

// Decodes one decision under context cx (0..4095). Returns 0 or 1, or
// kNoDecision when the input ran out (inputState 102: ask
// again with the same context after binding more input) or the context state
// is corrupt (inputState unchanged).
//
// The renormalisation of a decision is done at the start of the next one, so
// nothing is read after the last decision of a stripe.
inline int32_t decodeDecision(ArithDecoder* d, uint32_t cx) {
    while (d->A < 0x8000 || d->startup) {
        if (d->CT <= 0 && !arithLoadByte(d)) return kNoDecision;
        d->C <<= 1;
        d->CT -= 1;
        d->A <<= 1;
        if (d->A == 0x10000) d->startup = 0;
    }
    uint8_t& state = d->contexts->state[cx];
    uint32_t s = state;
    uint32_t i = s & 0x7F;
    if (i >= uint32_t(kStateCount)) return kNoDecision;
    uint32_t q = LSZ[i];
    uint32_t a = d->A - q;
    int32_t mps = int32_t(s >> 7);
    if ((d->C >> 16) < a) {
        d->A = a;
        if (a >= 0x8000) return mps;
        if (a < q) {
            state = lpsSuccessor(uint8_t(s));
            return 1 - mps;
        }
        state = mpsSuccessor(uint8_t(s));
        return mps;
    }
    d->C -= a << 16;
    d->A = q;
    if (a < q) {
        state = mpsSuccessor(uint8_t(s));
        return mps;
    }
    state = lpsSuccessor(uint8_t(s));
    return 1 - mps;
}

}  // namespace jbig
