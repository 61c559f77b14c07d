// The decode against the bare arithmetic loops: see decode_limit.h.
#include "compare/decode_limit.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "compare/codec_runs.h"
#include "jbig_filter.h"
#include "support/decision_trace.h"
#include "support/jbig_runs.h"
#include "support/timing.h"

namespace jbig::bench {
namespace {

// Verifies first and times afterwards, so that the loops are known to handle the same decisions.
// row comes in by value and is returned filled. If a later check fails, earlier timings stay in
// it, but the tables print the failure text instead.
LimitRow measureLimit(const PnmImage& image, const std::vector<uint8_t>& stream, const DecisionTrace& trace,
                      int runs, LimitRow row, bool referenceStream) {
    // The caller may already have recorded that the stream or trace could not be made. Going on
    // would read bytes 12 to 15 of a stream that may be empty.
    if (!row.failure.empty()) return row;
    std::vector<uint8_t> rows(size_t(image.stride) * image.height);
    const int32_t status = loadBuffer(stream, image.width, image.height, rows.data());
    if (status != fltSuccess) {
        row.failure = failureText("fltLoadBuffer", status);
        return row;
    }
    if (!samePixels(image, rows.data(), image.stride)) {
        row.failure = "fltLoadBuffer decoded other pixels";
        return row;
    }
    // Both loops replay the contexts recorded in the trace, and a nonzero return means that they
    // disagree with it. Their times would then not belong to this image.
    if (runDecodeDecisionLoop(stream, trace) != 0 || runInlineDecisionLoop(stream, trace) != 0) {
        row.failure = "the bare loops disagree with the decisions re-derived from the image";
        return row;
    }
    // The trace holds one context per decision, so its length is the divisor for the per-decision
    // figures.
    row.decisions = trace.contexts.size();
    row.typicalRows = trace.typicalRows;
    row.decodeDecisionSeconds = medianSeconds(runs, [&] { runDecodeDecisionLoop(stream, trace); });
    row.inlineSeconds = medianSeconds(runs, [&] { runInlineDecisionLoop(stream, trace); });
    row.loadBufferSeconds = medianSeconds(runs, [&] { loadBuffer(stream, image.width, image.height, rows.data()); });
    // Bytes 12 to 15 are joined with the most significant first: 0, 0, 0, 32 gives 32.
    const uint32_t L0 = (uint32_t(stream[12]) << 24) | (uint32_t(stream[13]) << 16) | (uint32_t(stream[14]) << 8) | stream[15];
    if (referenceStream) {
        std::vector<uint8_t> decoded;
        runMinimalDecoder(stream, trace, image.width, image.height, L0, decoded);
        if (decoded != image.pixels) {
            row.failure = "the minimal decoder decoded other pixels";
            return row;
        }
        row.minimalSeconds = medianSeconds(runs, [&] {
            runMinimalDecoder(stream, trace, image.width, image.height, L0, decoded);
        });
    } else {
        // Codes the decisions again and compares each stripe with the module's bytes, so the
        // encode loops are timed on work known to give the same output. Stripes may sit at
        // different offsets: 100 to 180 matches 60 to 140 if the 80 bytes agree. Testing the
        // lengths first also keeps std::equal inside the second range.
        std::vector<uint8_t> coded;
        std::vector<TraceStripe> placed;
        encodeTrace(trace, coded, &placed);
        for (size_t i = 0; i < placed.size(); ++i) {
            const TraceStripe& a = trace.stripes[i];
            const TraceStripe& b = placed[i];
            if (a.dataEnd - a.dataBegin != b.dataEnd - b.dataBegin ||
                !std::equal(stream.begin() + a.dataBegin, stream.begin() + a.dataEnd, coded.begin() + b.dataBegin)) {
                row.failure = "arithEncode over the decisions does not give the module's coded data";
                return row;
            }
        }
        row.encodeLoopSeconds = medianSeconds(runs, [&] { encodeTrace(trace, coded, nullptr); });
        row.encodeFastPathSeconds = medianSeconds(runs, [&] { encodeTraceInlineFastPath(trace, coded); });
        // Prepared outside the timed call, so that padding the rows does not count as encoding
        // time.
        const std::vector<uint8_t> padded = paddedRows(image);
        std::vector<uint8_t> output;
        uint32_t length = 0;
        row.saveBufferSeconds = medianSeconds(runs, [&] { saveBufferInto(image, padded, output, length); });
    }
    return row;
}

}  // namespace

// Adds two rows per image, first the module's stream and then the reference stream, even when one
// of them fails.
void measureLimits(const PnmImage& image, int runs, ImageReport& report) {
    {
        LimitRow row;
        row.stream = "fltSaveBuffer";
        std::vector<uint8_t> stream;
        DecisionTrace trace;
        const int32_t status = saveBuffer(image, paddedRows(image), stream);
        if (status != fltSuccess)
            row.failure = failureText("fltSaveBuffer", status);
        else
            buildDecisionTrace(stream, image, trace, row.failure);
        report.limits.push_back(measureLimit(image, stream, trace, runs, row, false));
    }
    {
        // The stripe height below is a 35th of the image height, kept within 3 to 32: 700 rows
        // give 20, 3508 rows give 100 and are cut to 32, and 70 rows give 2 and are raised to 3.
        LimitRow row;
        row.stream = "bench reference (AT fixed)";
        std::vector<uint8_t> stream;
        DecisionTrace trace;
        // Stripes of the height the module picks for a single layer.
        writeReferenceStream(image, std::min<uint32_t>(32, std::max<uint32_t>(3, image.height / 35)), stream,
                             trace);
        if (stream.empty()) row.failure = "reference stream not made";
        report.limits.push_back(measureLimit(image, stream, trace, runs, row, true));
    }
}

}  // namespace jbig::bench
