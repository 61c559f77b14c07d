// The adaptive-template choice of a stripe: statistics, the move rule, the
// fixed and hook policies, and the ATMOVE segment.
#include "encoder/at_choice.h"

#include <cstring>

#include "encoder/byte_sink.h"
#include "format/markers.h"
#include "format/row_size.h"
#include "format/core_result.h"

namespace jbig {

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

namespace {

// Set bits of a word, in-line: the portable build has no population-count
// instruction, and the library call it would make costs more than this.
inline uint32_t bitCount(uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555u;
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return uint32_t((v * 0x0101010101010101u) >> 56);
}

// Eight line bytes from `byte` on as a big-endian word; bytes outside the
// line are 0.
uint64_t loadBytes(const uint8_t* line, uint32_t bytes, int64_t byte) {
    if (byte >= 0 && byte + 8 <= int64_t(bytes)) {
        uint64_t v;
        std::memcpy(&v, line + byte, 8);
        return __builtin_bswap64(v);
    }
    uint64_t v = 0;
    for (int64_t i = byte; i < byte + 8; ++i) v = (v << 8) | ((i >= 0 && i < int64_t(bytes)) ? line[i] : 0u);
    return v;
}

// 64 pixels from pixel `bit` on (which may lie left of the line), the first
// in bit 63; pixels outside the line are 0.
uint64_t loadPixels(const uint8_t* line, uint32_t bytes, int64_t bit) {
    const int64_t byte = bit >> 3;  // floor, also for negative positions
    const uint32_t shift = uint32_t(bit & 7);
    const uint64_t hi = loadBytes(line, bytes, byte);
    if (shift == 0) return hi;
    const int64_t next = byte + 8;
    const uint64_t lo = (next >= 0 && next < int64_t(bytes)) ? line[next] : 0u;
    return (hi << shift) | (lo >> (8 - shift));
}

}  // namespace

void countAtLine(AtChoice* choice, const uint8_t* line, const uint8_t* above, uint32_t width,
                 uint32_t from, uint32_t to, bool zeroAtSelf) {
    if (from >= to) return;
    const uint32_t first = choice->firstCandidate, last = choice->lastCandidate;
    const uint32_t bytes = planeLineBytes(width);
    uint32_t* c = choice->c;
    // Word by word: agreements of each pixel with the pixel t to its left and
    // with the pixel two to the right in the line above. The pixels t to the
    // left of a word are its own shifted right, with the previous word's last
    // t pixels in front (candidates are 1 to 127; beyond 63 they come from
    // the line).
    const uint32_t start = from & ~63u;
    uint64_t prev = loadPixels(line, bytes, int64_t(start) - 64);
    for (uint32_t base = start; base < to; base += 64) {
        uint64_t mask = ~uint64_t(0);
        if (base < from) mask >>= (from - base);
        if (to - base < 64) mask &= ~(~uint64_t(0) >> (to - base));
        const uint64_t cur = loadPixels(line, bytes, base);
        const uint64_t up = above != nullptr ? loadPixels(above, bytes, int64_t(base) + 2) : 0;
        c[0] += bitCount(~(cur ^ up) & mask);
        for (uint32_t t = first; t <= last; ++t) {
            const uint64_t left =
                t < 64 ? (cur >> t) | (prev << (64 - t)) : loadPixels(line, bytes, int64_t(base) - t);
            c[t] += bitCount(~(cur ^ left) & mask);
        }
        prev = cur;
    }
    choice->N += to - from;
    // The lowest layer's rule compares the candidate t = x with 0, not with
    // pixel 0: only x = t = from can meet it, as x >= from >= t.
    if (zeroAtSelf && from >= first && from <= last) {
        const uint32_t p = (uint32_t(line[from >> 3]) >> (7 - (from & 7))) & 1u, p0 = uint32_t(line[0]) >> 7;
        c[from] += uint32_t(p == 0) - uint32_t(p == p0);
    }
}

int32_t chooseAtByPolicy(AtChoice* choice, const CodingParams& params, const AtStripeView& view,
                         ByteSink* sink) {
    choice->decided = true;
    AtMove move{0, view.currentTx};
    if (params.atPolicy == AtPolicy::fixedOffset) {
        if (params.fixedTx == view.currentTx) return kCoreOk;
        move.tx = params.fixedTx;
    } else {
        const int32_t r = params.atHook(params.atHookContext, &view, &move);
        if (r < 0) return r;
        if (r == 0) return kCoreOk;
    }
    const uint8_t lowest = (view.layer == 0 && view.lowTemplate == LowTemplate::twoLine) ? 5 : 3;
    if (move.line >= view.lineCount || (move.tx != 0 && (move.tx < lowest || move.tx > view.MX)))
        return kCoreInvalidArgument;
    choice->planned = true;
    choice->moveLine = move.line;
    choice->moveTx = move.tx;
    putAtMove(sink, move.line, move.tx);
    return kCoreOk;
}

}  // namespace jbig
