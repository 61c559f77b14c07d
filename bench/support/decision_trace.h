// The decisions a lowest-layer decode makes, re-derived from the image and
// the coded stream, and two bare arithmetic-decoding loops that run exactly
// those decisions on the same coded bytes: the limit any decoder of the
// stream can approach.
//
// A trace covers single-layer, one-plane streams with the three-line
// template, as fltSaveBuffer writes them: per stripe the ATMOVE segments
// (read from the stream), then the protected coded data up to its SDNORM or
// SDRST; per row one typical-prediction decision under context 0x0E5 when
// TPBON is set, and, for a row that is not typical, one decision per pixel
// under its 10-bit template context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pnm_image.h"

namespace jbig::bench {

struct TraceStripe {
    uint32_t dataBegin = 0;    // offset of the stripe's coded data in the stream
    uint32_t dataEnd = 0;      // offset just past its terminating marker
    uint32_t firstDecision = 0;
    uint32_t decisionCount = 0;
    bool resetContexts = false;  // first stripe, or the previous one ended with SDRST
};

struct DecisionTrace {
    std::vector<uint16_t> contexts;
    std::vector<uint8_t> values;
    std::vector<TraceStripe> stripes;
    uint64_t typicalRows = 0;
};

// Builds the trace of a one-plane single-layer stream that codes `image`.
// Returns false with a reason for streams it does not cover.
bool buildDecisionTrace(const std::vector<uint8_t>& stream, const PnmImage& image,
                        DecisionTrace& trace, std::string& error);

// Decodes every decision of the trace with the codec's decodeDecision, stripe
// by stripe, on the trace's stream. Returns the number of decisions whose
// value differs from the trace (0 when the trace is right), or -1 when the
// decoder reported an error.
int64_t runDecodeDecisionLoop(const std::vector<uint8_t>& stream, const DecisionTrace& trace);

// The same with an inline copy of the decision on local registers, taking the
// decoded bit and the successor state from the codec's fast-path tables: the
// bare cost of the arithmetic decoding alone.
int64_t runInlineDecisionLoop(const std::vector<uint8_t>& stream, const DecisionTrace& trace);

// Codes every decision of the trace with the codec's arithEncode, stripe by
// stripe (contexts cleared where the trace resets them), each stripe closed
// with ESC SDNORM, into `out`. When `placed` is given it receives the trace's
// stripes with their data offsets in `out`. For the trace of a stream written
// by the module, the coded data of each stripe comes out byte for byte as in
// that stream.
void encodeTrace(const DecisionTrace& trace, std::vector<uint8_t>& out,
                 std::vector<TraceStripe>* placed);

// A synthetic trace of `count` decisions in one stripe, over 1024 contexts
// drawn from a fixed pseudo-random sequence; each context has its own bias,
// so that a share of about lpsPerMille / 1000 of the decisions are less
// probable symbols once the contexts have adapted. Its stream (coded with
// encodeTrace) goes into `stream`.
void makeSyntheticTrace(uint32_t count, uint32_t lpsPerMille, DecisionTrace& trace,
                        std::vector<uint8_t>& stream);

// A minimal decoder for the reference stream below (AT pixel at its default
// place): the inline decision, contexts formed from the rows it decodes in
// three shift registers, typical prediction, the whole stream in memory and
// so no suspension and no input checks. Writes the image's rows (stride
// ceil(width / 8)) into `rows`. Shows what a decoder of this structure costs
// when it carries nothing else.
void runMinimalDecoder(const std::vector<uint8_t>& stream, const DecisionTrace& trace, uint32_t width,
                       uint32_t height, uint32_t L0, std::vector<uint8_t>& rows);

// The minimal decoder with runs of white pixels under context 0 decoded at
// once: when the context is 0 and its more probable symbol white, the pixels
// that keep context 0 (the rows above white around them) are decoded
// together for as long as A can lose their LSZ without renormalising and
// without reaching the code value. Same decisions, same image; shows what
// such a run step would save on document pages.
void runMinimalDecoderWhiteRuns(const std::vector<uint8_t>& stream, const DecisionTrace& trace,
                                uint32_t width, uint32_t height, uint32_t L0, std::vector<uint8_t>& rows);

// The encode loop of encodeTrace with the common case (a more probable symbol
// that needs no renormalisation) done inline on a local copy of A, and
// arithEncode called for everything else: what inlining that fast path into
// the stripe encoder's pixel loop would save.
void encodeTraceInlineFastPath(const DecisionTrace& trace, std::vector<uint8_t>& out);

// A single-layer stream of a bi-level image coded by the bench itself: the
// three-line template with the AT pixel at its default place, typical
// prediction, stripes of L0 rows ending with SDNORM, no ATMOVE. Gives a
// decoder something to read that does not depend on the module's encoder;
// `trace` receives its decisions.
void writeReferenceStream(const PnmImage& image, uint32_t L0, std::vector<uint8_t>& stream,
                          DecisionTrace& trace);

}  // namespace jbig::bench
