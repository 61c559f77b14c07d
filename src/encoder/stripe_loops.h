// The encoder's stripe loops by compiled copy (format/stripe_loops.h): the
// lowest-layer line coders and the differential-layer stripe encoder. An
// encoding runs the copy its state names, or the process's choice.
#pragma once

#include <cstdint>

#include "encoder/lowest_line.h"
#include "format/stripe_loops.h"

namespace jbig {

struct EncoderState;

struct EncoderLoops {
    LowestLineCoder (*lineCoderFor)(bool twoLine, uint32_t tx);                       // lowestLineCoderFor
    int32_t (*diffStripe)(EncoderState* st, uint32_t s, uint32_t d, uint32_t plane);  // encodeDiffStripe
};

// The loops of `loops` (the baseline's where this build lacks that copy).
const EncoderLoops& encoderLoops(StripeLoops loops);
// The loops an encoding runs: st.loops, or the process's choice when null.
const EncoderLoops& encoderLoopsOf(const EncoderState& st);

// The functions of the copy this file belongs to.
namespace JBIG_STRIPE_LOOPS {
LowestLineCoder lowestLineCoderFor(bool twoLine, uint32_t tx);
int32_t encodeDiffStripe(EncoderState* st, uint32_t s, uint32_t d, uint32_t plane);
extern const EncoderLoops kEncoderLoops;
}  // namespace JBIG_STRIPE_LOOPS

// Every copy's loops, for the choice above.
namespace baseline {
extern const EncoderLoops kEncoderLoops;
}
#if JBIG_HAVE_X86_64_V3_LOOPS
namespace x86_64_v3 {
extern const EncoderLoops kEncoderLoops;
}
#endif

}  // namespace jbig
