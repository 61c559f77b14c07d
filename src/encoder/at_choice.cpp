// The adaptive-template choice of a stripe: statistics, the move rule, the
// fixed and hook policies, and the ATMOVE segment.
#include "encoder/at_choice.h"

#include <cstring>

#include "encoder/byte_sink.h"
#include "format/markers.h"
#include "jbig_filter.h"

namespace jbig {

namespace {

inline uint32_t pixelAt(const uint8_t* line, uint32_t x) { return (line[x >> 3] >> (7 - (x & 7))) & 1u; }

}  // namespace

void startAtChoice(AtChoice* choice, uint8_t MX, uint8_t firstCandidate) {
    std::memset(choice->c, 0, sizeof choice->c);
    choice->N = 0;
    choice->firstCandidate = firstCandidate;
    choice->lastCandidate = MX;
    choice->decided = MX < firstCandidate;  // no candidate: the rule never moves
    choice->planned = false;
    choice->moveLine = 0;
    choice->moveTx = 0;
}

void putAtMove(ByteSink* sink, uint32_t line, uint8_t tx) {
    sinkPut(sink, kEsc);
    sinkPut(sink, kAtmove);
    sinkPut(sink, uint8_t(line >> 24));
    sinkPut(sink, uint8_t(line >> 16));
    sinkPut(sink, uint8_t(line >> 8));
    sinkPut(sink, uint8_t(line));
    sinkPut(sink, tx);
    sinkPut(sink, 0);
}

void decideAtMove(AtChoice* choice, uint8_t currentTx, uint32_t k, ByteSink* sink) {
    choice->decided = true;
    const uint32_t* c = choice->c;
    const uint32_t N = choice->N;
    uint32_t cmax = 0, cmin = 0xFFFFFFFFu, tmax = 0;
    for (uint32_t t = choice->firstCandidate; t <= choice->lastCandidate; ++t) {
        if (c[t] > cmax) cmax = c[t];
        if (c[t] < cmin) cmin = c[t];
        if (c[t] > c[tmax]) tmax = t;
    }
    const uint32_t clmax = c[0] > cmax ? c[0] : cmax;
    const uint32_t clmin = c[0] < cmin ? c[0] : cmin;
    const uint32_t T = currentTx;
    const uint32_t cT = c[T & 127];
    // Unsigned 32-bit throughout: a negative difference wraps to a large value.
    const bool move = N - cmax < (N >> 3) && cmax - cT > N - cmax && cmax - cT > (N >> 4) &&
                      cT + cmax - N > N - cmax && cT + cmax - N > (N >> 4) &&
                      cmax - cmin > (N >> 2) && (T != 0 || clmax - clmin > (N >> 3));
    if (!move) return;
    choice->planned = true;
    choice->moveLine = k;
    choice->moveTx = uint8_t(tmax);
    putAtMove(sink, k, uint8_t(tmax));
}

void countAtLine(AtChoice* choice, const uint8_t* line, const uint8_t* above, uint32_t width,
                 uint32_t from, uint32_t to, bool zeroAtSelf) {
    const uint32_t first = choice->firstCandidate, last = choice->lastCandidate;
    uint32_t* c = choice->c;
    // hist holds the pixels left of x: bit j - 1 of the pair is pixel x - j.
    uint64_t histLow = 0, histHigh = 0;
    for (uint32_t x = 0; x < to; ++x) {
        const uint32_t p = pixelAt(line, x);
        if (x >= from) {
            const uint32_t up = (above != nullptr && x + 2 < width) ? pixelAt(above, x + 2) : 0;
            c[0] += p == up;
            for (uint32_t t = first; t <= last; ++t) {
                uint32_t q;
                if (zeroAtSelf && t >= x) q = 0;
                else q = t <= 64 ? uint32_t(histLow >> (t - 1)) & 1u : uint32_t(histHigh >> (t - 65)) & 1u;
                c[t] += p == q;
            }
            ++choice->N;
        }
        histHigh = (histHigh << 1) | (histLow >> 63);
        histLow = (histLow << 1) | p;
    }
}

int32_t chooseAtByPolicy(AtChoice* choice, const CodingParams& params, const AtStripeView& view,
                         ByteSink* sink) {
    choice->decided = true;
    AtMove move{0, view.currentTx};
    if (params.atPolicy == AtPolicy::fixedOffset) {
        if (params.fixedTx == view.currentTx) return fltSuccess;
        move.tx = params.fixedTx;
    } else {
        const int32_t r = params.atHook(params.atHookContext, &view, &move);
        if (r < 0) return r;
        if (r == 0) return fltSuccess;
    }
    const uint8_t lowest = (view.layer == 0 && view.lowTemplate == LowTemplate::twoLine) ? 5 : 3;
    if (move.line >= view.lineCount || (move.tx != 0 && (move.tx < lowest || move.tx > view.MX)))
        return fltErrInvalidParameter;
    choice->planned = true;
    choice->moveLine = move.line;
    choice->moveTx = move.tx;
    putAtMove(sink, move.line, move.tx);
    return fltSuccess;
}

}  // namespace jbig
