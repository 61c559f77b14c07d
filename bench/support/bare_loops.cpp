// The bare decoding and encoding loops over a decision trace, and a minimal
// decoder of the same structure as the module's lowest-layer routine.
#include <algorithm>
#include <cstring>

#include "arith/arith_decoder.h"
#include "arith/arith_encoder.h"
#include "arith/arith_sink.h"
#include "arith/context_states.h"
#include "support/decision_trace.h"
#include "support/trace_internals.h"

namespace jbig::bench {

using namespace detail;

int64_t runDecodeDecisionLoop(const std::vector<uint8_t>& stream, const DecisionTrace& trace) {
    ContextStates contexts;
    ArithDecoder dec{};
    dec.contexts = &contexts;
    int64_t mismatches = 0;
    for (const TraceStripe& stripe : trace.stripes) {
        dec.keepContexts = stripe.resetContexts ? 0 : 1;
        dec.inputPos = stream.data() + stripe.dataBegin;
        dec.inputEnd = stream.data() + stripe.dataEnd;
        resetArithDecoder(&dec);
        const uint16_t* cx = trace.contexts.data() + stripe.firstDecision;
        const uint8_t* expected = trace.values.data() + stripe.firstDecision;
        for (uint32_t i = 0; i < stripe.decisionCount; ++i) {
            const int32_t bit = decodeDecision(&dec, cx[i]);
            if (bit < 0) return -1;
            mismatches += bit != expected[i];
        }
    }
    return mismatches;
}

int64_t runInlineDecisionLoop(const std::vector<uint8_t>& stream, const DecisionTrace& trace) {
    ContextStates contexts;
    int64_t mismatches = 0;
    for (const TraceStripe& stripe : trace.stripes) {
        if (stripe.resetContexts) resetContextStates(&contexts);
        InlineDecoder dec = startStripe(stream, stripe);
        const uint16_t* cx = trace.contexts.data() + stripe.firstDecision;
        const uint8_t* expected = trace.values.data() + stripe.firstDecision;
        for (uint32_t i = 0; i < stripe.decisionCount; ++i)
            mismatches += dec.decide(contexts.state, cx[i]) != expected[i];
    }
    return mismatches;
}

namespace {

// First black pixel of a row at column `from` or later, or `width`.
uint32_t firstBlack(const uint8_t* row, uint32_t from, uint32_t width) {
    for (uint32_t x = from; x < width;) {
        const uint8_t byte = uint8_t(row[x >> 3] << (x & 7));
        if (byte != 0) return std::min(width, x + uint32_t(__builtin_clz(uint32_t(byte)) - 24));
        x = (x | 7) + 1;
    }
    return width;
}

// The register of a row above as the pixel loop holds it at column x: bit 15
// is pixel x, bit 15 + j pixel x - j; bytes outside the row are 0.
uint32_t rowRegister(const uint8_t* row, uint32_t bpl, uint32_t x) {
    const int64_t b = x >> 3;
    uint32_t v = 0;
    for (int64_t i = b - 2; i <= b + 1; ++i) v = (v << 8) | ((i >= 0 && i < int64_t(bpl)) ? row[i] : 0u);
    return v << (x & 7);
}

// The minimal decoder; with WhiteRuns, a pixel under context 0 (white all
// around) whose more probable symbol is white starts a run: as many of the
// following pixels as keep context 0 when white, and as the interval allows
// without renormalisation and without reaching the code value, are decoded
// at once by subtracting their LSZ from A. The result is the same decisions.
template <bool WhiteRuns>
void minimalDecoder(const std::vector<uint8_t>& stream, const DecisionTrace& trace, uint32_t width,
                    uint32_t height, uint32_t L0, std::vector<uint8_t>& rows) {
    const uint32_t bpl = (width + 7) / 8;
    // Two white rows above the image, so that rows y - 1 and y - 2 always exist.
    std::vector<uint8_t> buf(size_t(bpl) * (height + 2), 0);
    ContextStates contexts;
    resetContextStates(&contexts);
    uint8_t* state = contexts.state;
    const uint32_t lastByteStart = 8 * bpl - 8;
    bool previousTypical = false;
    for (size_t si = 0; si < trace.stripes.size(); ++si) {
        InlineDecoder dec = startStripe(stream, trace.stripes[si]);
        const uint32_t y0 = uint32_t(si) * L0;
        for (uint32_t y = y0; y < height && y - y0 < L0; ++y) {
            uint8_t* row = buf.data() + size_t(y + 2) * bpl;
            const uint8_t* up1Row = row - bpl;
            const uint8_t* up2Row = row - 2 * bpl;
            const bool typical = (dec.decide(state, kTypicalContext) != 0) == previousTypical;
            previousTypical = typical;
            if (typical) {
                std::memcpy(row, up1Row, bpl);
                continue;
            }
            uint32_t cur = 0, up1 = uint32_t(up1Row[0]) << 8, up2 = uint32_t(up2Row[0]) << 8;
            for (uint32_t x = 0; x < width;) {
                if ((x & 7) == 0 && x < lastByteStart) {
                    up1 |= up1Row[(x >> 3) + 1];
                    up2 |= up2Row[(x >> 3) + 1];
                }
                const uint32_t cx = ((up2 >> 7) & 0x380) | ((up1 >> 11) & 0x7C) | (cur & 0x03);
                if constexpr (WhiteRuns) {
                    if (cx == 0 && (state[0] & 0x80) == 0) {
                        while (dec.A < 0x8000) dec.shiftIn();
                        const uint32_t q = LSZ[state[0] & 0x7F];
                        const uint32_t code = dec.C >> 16;
                        const uint32_t end = std::min({width, firstBlack(up1Row, x + 3, width) - 2,
                                                       firstBlack(up2Row, x + 2, width) - 1});
                        uint32_t k = end > x ? end - x : 0;
                        k = std::min(k, (dec.A - 0x8000) / q);
                        k = std::min(k, dec.A > code ? (dec.A - code - 1) / q : 0);
                        if (k > 1) {
                            dec.A -= k * q;
                            if ((x & 7) != 0 && ((x + k) >> 3) != (x >> 3))
                                row[x >> 3] = uint8_t(cur << (8 - (x & 7)));
                            cur = k >= 32 ? 0 : cur << k;
                            x += k;
                            up1 = rowRegister(up1Row, bpl, x);
                            up2 = rowRegister(up2Row, bpl, x);
                            continue;
                        }
                    }
                }
                cur = (cur << 1) | dec.decide(state, cx);
                up1 <<= 1;
                up2 <<= 1;
                ++x;
                if ((x & 7) == 0) row[(x >> 3) - 1] = uint8_t(cur);
            }
            if ((width & 7) != 0) row[width >> 3] = uint8_t(cur << (8 - (width & 7)));
        }
    }
    rows.assign(buf.begin() + 2 * bpl, buf.end());
}

}  // namespace

void runMinimalDecoder(const std::vector<uint8_t>& stream, const DecisionTrace& trace, uint32_t width,
                       uint32_t height, uint32_t L0, std::vector<uint8_t>& rows) {
    minimalDecoder<false>(stream, trace, width, height, L0, rows);
}

void runMinimalDecoderWhiteRuns(const std::vector<uint8_t>& stream, const DecisionTrace& trace, uint32_t width,
                                uint32_t height, uint32_t L0, std::vector<uint8_t>& rows) {
    minimalDecoder<true>(stream, trace, width, height, L0, rows);
}

namespace {

// Codes the stripes of a trace, each started, coded by codeStripe(encoder,
// sink, contexts, values, count), flushed and closed with ESC SDNORM. One
// staging area large enough for the whole output, so that the sink never
// drains: the loops measure the coder, not a destination.
template <typename CodeStripe>
void encodeStripes(const DecisionTrace& trace, std::vector<uint8_t>& out, std::vector<TraceStripe>* placed,
                   CodeStripe&& codeStripe) {
    out.resize(trace.contexts.size() / 4 + 64 * trace.stripes.size() + 1024);
    ArithSink sink{out.data(), uint32_t(out.size()), 0, [](ArithSink*) { return int32_t(-1); }};
    ContextStates states;
    ArithEncoder enc{};
    enc.states = &states;
    if (placed != nullptr) placed->clear();
    for (const TraceStripe& stripe : trace.stripes) {
        TraceStripe where = stripe;
        where.dataBegin = sink.count;
        arithStart(&enc, stripe.resetContexts);
        codeStripe(enc, sink, trace.contexts.data() + stripe.firstDecision,
                   trace.values.data() + stripe.firstDecision, stripe.decisionCount);
        arithFlush(&enc, &sink);
        sinkPut(&sink, kEsc);
        sinkPut(&sink, kSdnorm);
        where.dataEnd = sink.count;
        if (placed != nullptr) placed->push_back(where);
    }
    out.resize(sink.count);
}

}  // namespace

void encodeTrace(const DecisionTrace& trace, std::vector<uint8_t>& out,
                 std::vector<TraceStripe>* placed) {
    encodeStripes(trace, out, placed,
                  [](ArithEncoder& enc, ArithSink& sink, const uint16_t* cx, const uint8_t* value, uint32_t n) {
                      for (uint32_t i = 0; i < n; ++i) arithEncode(&enc, cx[i], value[i], &sink);
                  });
}

void encodeTraceInlineFastPath(const DecisionTrace& trace, std::vector<uint8_t>& out) {
    encodeStripes(trace, out, nullptr,
                  [](ArithEncoder& enc, ArithSink& sink, const uint16_t* cx, const uint8_t* value, uint32_t n) {
                      const uint8_t* states = enc.states->state;
                      uint32_t A = enc.A;
                      for (uint32_t i = 0; i < n; ++i) {
                          const uint32_t s = states[cx[i]];
                          const uint32_t a = A - LSZ[s & 0x7F];
                          if (value[i] == (s >> 7) && a >= 0x8000) {
                              A = a;
                              continue;
                          }
                          enc.A = A;
                          arithEncode(&enc, cx[i], value[i], &sink);
                          A = enc.A;
                      }
                      enc.A = A;
                  });
}

}  // namespace jbig::bench
