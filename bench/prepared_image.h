// A corpus image prepared once for the jbig_bench benchmarks that use it:
// its padded rows, its stream from fltSaveBuffer and, on demand, the
// decision trace of that stream.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "jbig_filter.h"
#include "support/corpus.h"
#include "support/decision_trace.h"
#include "support/jbig_runs.h"

namespace jbig::bench {

struct PreparedImage {
    const CorpusImage* item = nullptr;
    bool encoded = false;
    int32_t saveResult = 0;
    std::vector<uint8_t> padded;
    std::vector<uint8_t> stream;
    bool traced = false;
    std::string traceError;  // empty when the trace was built and checked
    DecisionTrace trace;

    // The stream, coded on first use; null (and the benchmark skipped) when
    // fltSaveBuffer fails, as it does while the encoder is not built in.
    const std::vector<uint8_t>* streamOrSkip(benchmark::State& state) {
        if (!encoded) {
            encoded = true;
            padded = paddedRows(item->image);
            saveResult = saveBuffer(item->image, padded, stream);
        }
        if (saveResult != fltSuccess) {
            const std::string msg = "fltSaveBuffer returned " + std::to_string(saveResult);
            state.SkipWithError(msg.c_str());
            return nullptr;
        }
        return &stream;
    }

    // The decision trace, built and checked against decodeDecision on first
    // use; null (and the benchmark skipped) when it cannot be had.
    const DecisionTrace* traceOrSkip(benchmark::State& state) {
        if (streamOrSkip(state) == nullptr) return nullptr;
        if (!traced) {
            traced = true;
            if (buildDecisionTrace(stream, item->image, trace, traceError)) {
                const int64_t wrong = runDecodeDecisionLoop(stream, trace);
                if (wrong != 0)
                    traceError = "decodeDecision disagrees with the trace (" +
                                 std::to_string(wrong) + ")";
            }
        }
        if (!traceError.empty()) {
            state.SkipWithError(traceError.c_str());
            return nullptr;
        }
        return &trace;
    }
};

inline std::vector<std::shared_ptr<PreparedImage>> prepareCorpus(const std::vector<CorpusImage>& corpus) {
    std::vector<std::shared_ptr<PreparedImage>> list;
    for (const CorpusImage& item : corpus) {
        auto p = std::make_shared<PreparedImage>();
        p->item = &item;
        list.push_back(p);
    }
    return list;
}

// Seconds per decision, shown by the benchmark library as e.g. "2.1n".
inline benchmark::Counter perDecision(double decisions) {
    return benchmark::Counter(decisions, benchmark::Counter::kIsIterationInvariantRate |
                                             benchmark::Counter::kInvert);
}

// Megapixels per second.
inline benchmark::Counter megapixelsPerSecond(double megapixels) {
    return benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace jbig::bench
