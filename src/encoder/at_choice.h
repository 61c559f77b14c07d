// Choice of the adaptive template pixel for one stripe of one plane: the
// module's statistics rule (counters over the first lines of the stripe and a
// single move decision), a fixed offset, or a caller's hook; and the ATMOVE
// segment that announces a move.
#pragma once

#include <cstdint>

#include "encoder/coding_params.h"

namespace jbig {

struct ByteSink;

struct AtChoice {
    // Statistics rule: c[0] counts agreements with (x + 2, y - 1), c[t] with
    // (x - t, y); N is the number of samples.
    uint32_t c[128];
    uint32_t N;
    uint8_t firstCandidate;  // 3, or 5 with the two-line template at layer 0
    uint8_t lastCandidate;   // MX
    bool decided;            // no further counting or decision in this stripe
    bool planned;            // a move is planned ...
    uint32_t moveLine;       // ... from this line of the stripe on ...
    uint8_t moveTx;          // ... to this TX
};

// Prepares a stripe's choice: counters cleared, nothing planned; decided at
// once when MX leaves no candidate.
void startAtChoice(AtChoice* choice, uint8_t MX, uint8_t firstCandidate);

// The statistics rule at the start of line k once N > 2048: decides, and on a
// move plans it and writes the ATMOVE segment. Results of the puts are not
// examined (the sink keeps its failure for the stripe end).
void decideAtMove(AtChoice* choice, uint8_t currentTx, uint32_t k, ByteSink* sink);

// Writes ESC ATMOVE with YAT = line, TX = tx, TY = 0.
void putAtMove(ByteSink* sink, uint32_t line, uint8_t tx);

// Fixed-offset and hook policies, once per stripe before any coded byte.
// Plans (and announces) the move they ask for. Returns 1, or a negative
// result: the hook's own, or kCoreInvalidArgument for a move that the
// template does not allow.
int32_t chooseAtByPolicy(AtChoice* choice, const CodingParams& params, const AtStripeView& view,
                         ByteSink* sink);

// Counting helpers for the statistics rule over one line: `line` and `above`
// (null when line y - 1 counts as white), x from `from` to `to` - 1. With
// zeroAtSelf, the candidate t == x compares with 0 (the lowest layer's rule).
void countAtLine(AtChoice* choice, const uint8_t* line, const uint8_t* above, uint32_t width,
                 uint32_t from, uint32_t to, bool zeroAtSelf);

}  // namespace jbig
