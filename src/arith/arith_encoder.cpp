// Adaptive arithmetic encoder: codes decisions into a stripe's protected
// coded data, handing every byte to the sink the moment it is final.
#include "arith/arith_encoder.h"

#include "arith/probability_table.h"
#include "arith/arith_sink.h"

namespace jbig {

namespace {

// Writes a data byte, followed by the stuffing byte when it is 0xFF.
inline void putData(ArithSink* sink, uint32_t byte) {
    sinkPut(sink, uint8_t(byte));
    if (byte == 0xFF) sinkPut(sink, 0x00);
}

// Withheld 0xFF bytes that no carry reached: each goes out as ESC STUFF.
inline void putWithheldFF(uint32_t& sc, ArithSink* sink) {
    for (; sc != 0; --sc) {
        sinkPut(sink, 0xFF);
        sinkPut(sink, 0x00);
    }
}
inline void putWithheldFF(ArithEncoder* enc, ArithSink* sink) { putWithheldFF(enc->SC, sink); }

// Withheld 0xFF bytes that a carry turned into 0x00.
inline void putWithheldCarried(uint32_t& sc, ArithSink* sink) {
    for (; sc != 0; --sc) sinkPut(sink, 0x00);
}
inline void putWithheldCarried(ArithEncoder* enc, ArithSink* sink) { putWithheldCarried(enc->SC, sink); }

}  // namespace

// Takes bits 19..26 of C out as the next byte; bit 27 is a carry into the
// bytes already taken out (BUFFER and the withheld 0xFF run).
void arithTakeOutByteOf(ArithEncoder* enc, uint32_t C, ArithSink* sink) {
    const uint32_t temp = C >> 19;
    if (temp > 0xFF) {
        if (enc->BUFFER >= 0) {
            enc->BUFFER += 1;
            putData(sink, uint32_t(enc->BUFFER));
        }
        putWithheldCarried(enc, sink);
        enc->BUFFER = int32_t(temp & 0xFF);
    } else if (temp == 0xFF) {
        enc->SC += 1;
    } else {
        if (enc->BUFFER >= 0) sinkPut(sink, uint8_t(enc->BUFFER));
        putWithheldFF(enc, sink);
        enc->BUFFER = int32_t(temp);
    }
}

void arithStart(ArithEncoder* enc, bool firstStripe) {
    if (firstStripe) resetContextStates(enc->states);
    enc->C = 0;
    enc->A = 0x10000;
    enc->SC = 0;
    enc->CT = 11;
    enc->BUFFER = -1;
}

void arithEncodeRenormalise(ArithEncoder* enc, uint8_t& state, uint32_t pixel, uint32_t a, uint32_t q,
                            ArithSink* sink) {
    const uint8_t s = state;
    if ((pixel & 1) == uint32_t(s >> 7)) {
        if (a < q) {  // conditional exchange
            enc->C += a;
            a = q;
        }
        state = mpsSuccessor(s);
    } else {
        if (a >= q) {
            enc->C += a;
            a = q;
        }
        state = lpsSuccessor(s);
    }
    do {
        a <<= 1;
        enc->C <<= 1;
        if (--enc->CT == 0) {
            arithTakeOutByteOf(enc, enc->C, sink);
            enc->C &= 0x7FFFF;
            enc->CT = 8;
        }
    } while (a < 0x8000);
    enc->A = a;
}

void arithFlush(ArithEncoder* enc, ArithSink* sink) {
    uint32_t t = (enc->A - 1 + enc->C) & 0xFFFF0000u;
    enc->C = t < enc->C ? t + 0x8000 : t;
    enc->C <<= enc->CT;
    if (enc->C >= 0x8000000) {
        if (enc->BUFFER >= 0) putData(sink, uint32_t(enc->BUFFER + 1) & 0xFF);
        // The withheld bytes became 0x00 through the carry; trailing zero
        // bytes may be left out, so they are written only when more of C follows.
        if (enc->C & 0x7FFF800) putWithheldCarried(enc, sink);
    } else {
        if (enc->BUFFER >= 0) sinkPut(sink, uint8_t(enc->BUFFER));
        putWithheldFF(enc, sink);
    }
    if (enc->C & 0x7FFF800) {
        putData(sink, (enc->C >> 19) & 0xFF);
        if (enc->C & 0x7F800) putData(sink, (enc->C >> 11) & 0xFF);
    }
}

}  // namespace jbig
