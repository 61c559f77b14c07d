// Arithmetic coder cost per decision: synthetic decision streams with a
// chosen share of less probable symbols, and the real decisions of each
// bi-level corpus image (the limit that a decode of that image can approach),
// beside fltLoadBuffer on the same stream.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench_registry.h"
#include "prepared_image.h"

namespace jbig::bench {

namespace {

// Number of decisions in each synthetic trace: 1u << 20 is 1048576. The encode and decode
// benchmarks share it, so their per_decision figures divide by the same count.
constexpr uint32_t kSyntheticDecisions = 1u << 20;

// The benchmark argument is the share of less probable symbols in thousandths, so 50 asks for 5
// percent. The trace is built before the timed loop, and the stream that comes with it serves here
// just for the size counter.
void syntheticEncode(benchmark::State& state) {
    DecisionTrace trace;
    std::vector<uint8_t> stream, out;
    makeSyntheticTrace(kSyntheticDecisions, uint32_t(state.range(0)), trace, stream);
    for (auto _ : state) {
        encodeTrace(trace, out, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["per_decision"] = perDecision(kSyntheticDecisions);
    // Bytes times 8 over decisions: a stream of 65536 bytes for 1048576 decisions gives 0.5 bits
    // per decision.
    state.counters["bits_per_decision"] = 8.0 * double(stream.size()) / kSyntheticDecisions;
}

// The decoding loop is a template argument, so each loop gets its own instance with a direct call.
// It must return 0 when the decoded decisions equal those of the trace.
template <int64_t (*Loop)(const std::vector<uint8_t>&, const DecisionTrace&)>
void syntheticDecode(benchmark::State& state) {
    DecisionTrace trace;
    std::vector<uint8_t> stream;
    makeSyntheticTrace(kSyntheticDecisions, uint32_t(state.range(0)), trace, stream);
    // One untimed run checks the result first. The return has to come before the state loop, so
    // that no time is reported for a wrong decode.
    if (Loop(stream, trace) != 0) {
        state.SkipWithError("decoded decisions differ from the coded ones");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Loop(stream, trace));
    state.counters["per_decision"] = perDecision(kSyntheticDecisions);
}

}  // namespace

BENCHMARK(syntheticEncode)->Name("arith/encode/synthetic_lps_permille")->Arg(10)->Arg(50)->Arg(200);
BENCHMARK(syntheticDecode<runDecodeDecisionLoop>)
    ->Name("arith/decodeDecision/synthetic_lps_permille")->Arg(10)->Arg(50)->Arg(200);
BENCHMARK(syntheticDecode<runInlineDecisionLoop>)
    ->Name("arith/inline/synthetic_lps_permille")->Arg(10)->Arg(50)->Arg(200);

// The lambdas take prepared by value because they run long after this loop and its reference have
// ended.
void registerArithTraceBenchmarks(const std::vector<CorpusImage>& corpus) {
    for (const auto& prepared : prepareCorpus(corpus)) {
        if (!prepared->item->image.bilevel()) continue;
        const std::string name = prepared->item->name;
        auto loop = [prepared](benchmark::State& state, auto run) {
            // A null trace means there is nothing to measure for this image, so the function
            // leaves before the timed loop starts.
            const DecisionTrace* trace = prepared->traceOrSkip(state);
            if (trace == nullptr) return;
            for (auto _ : state) benchmark::DoNotOptimize(run(prepared->stream, *trace));
            // The trace has one context per decision, so the size of contexts is the decision
            // count.
            state.counters["per_decision"] = perDecision(double(trace->contexts.size()));
            state.counters["decisions"] = double(trace->contexts.size());
        };
        benchmark::RegisterBenchmark(("limit/decodeDecision/" + name).c_str(), [=](benchmark::State& s) {
            loop(s, runDecodeDecisionLoop);
        });
        benchmark::RegisterBenchmark(("limit/inline/" + name).c_str(), [=](benchmark::State& s) {
            loop(s, runInlineDecisionLoop);
        });
        benchmark::RegisterBenchmark(("limit/fltLoadBuffer/" + name).c_str(), [=](benchmark::State& s) {
            // The trace argument is ignored here. Going through loop still divides the time by the
            // same decision count, which makes the figure comparable with the two bare loops.
            loop(s, [&](const std::vector<uint8_t>& stream, const DecisionTrace&) {
                // Static storage keeps the allocation out of later iterations. The buffer is
                // shared by the images run on a thread, hence the resize on each call, which does
                // nothing once the size fits.
                static thread_local std::vector<uint8_t> rows;
                const PnmImage& image = prepared->item->image;
                rows.resize(size_t(image.stride) * image.height);
                return int64_t(loadBuffer(stream, image.width, image.height, rows.data()));
            });
        });
        // The bench's own stream of the image (AT pixel fixed) through a
        // minimal decoder of the module's structure, and through the same
        // with white runs decoded at once, beside fltLoadBuffer.
        using MinimalDecoder = void (*)(const std::vector<uint8_t>&, const DecisionTrace&, uint32_t, uint32_t,
                                        uint32_t, std::vector<uint8_t>&);
        auto minimal = [prepared](benchmark::State& s, MinimalDecoder decode) {
            const PnmImage& image = prepared->item->image;
            // The stripe height is a 35th of the image height, held between 3 and 32: 3508 rows
            // give 100 and so 32, 350 rows give 10, and 70 rows give 2 and so 3.
            const uint32_t L0 = std::min<uint32_t>(32, std::max<uint32_t>(3, image.height / 35));
            std::vector<uint8_t> stream, rows;
            DecisionTrace trace;
            // The stream and the trace are written together, and the decoder must get the same L0
            // that was used for writing.
            writeReferenceStream(image, L0, stream, trace);
            decode(stream, trace, image.width, image.height, L0, rows);
            // Whole vectors are compared, so size and padding bits must match as well as the
            // visible pixels.
            if (rows != image.pixels) {
                s.SkipWithError("the minimal decoder decoded other pixels");
                return;
            }
            for (auto _ : s) decode(stream, trace, image.width, image.height, L0, rows);
            s.counters["per_decision"] = perDecision(double(trace.contexts.size()));
        };
        benchmark::RegisterBenchmark(("limit/minimalDecoder/" + name).c_str(), [=](benchmark::State& s) {
            minimal(s, runMinimalDecoder);
        });
        benchmark::RegisterBenchmark(("limit/minimalDecoderWhiteRuns/" + name).c_str(), [=](benchmark::State& s) {
            minimal(s, runMinimalDecoderWhiteRuns);
        });
        benchmark::RegisterBenchmark(("arith/encodeInlineFastPath/" + name).c_str(), [=](benchmark::State& s) {
            // Encoding needs just the trace. The output size is returned so that the benchmark has
            // a value to keep alive, and out holds its storage between iterations.
            loop(s, [](const std::vector<uint8_t>&, const DecisionTrace& trace) {
                static thread_local std::vector<uint8_t> out;
                encodeTraceInlineFastPath(trace, out);
                return int64_t(out.size());
            });
        });
        benchmark::RegisterBenchmark(("arith/encode/" + name).c_str(), [=](benchmark::State& s) {
            loop(s, [](const std::vector<uint8_t>&, const DecisionTrace& trace) {
                static thread_local std::vector<uint8_t> out;
                encodeTrace(trace, out, nullptr);
                return int64_t(out.size());
            });
        });
    }
}

}  // namespace jbig::bench
