// jbig_bench: Google Benchmark runner. The corpus benchmarks are registered at
// start-up, one per image of the corpus directory (none when it is absent).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_registry.h"

int main(int argc, char** argv) {
    // The corpus lives as long as the run: benchmarks refer to its images.
    static const std::vector<jbig::bench::CorpusImage> corpus = jbig::bench::loadCorpus();
    if (corpus.empty())
        std::fprintf(stderr, "jbig_bench: no corpus at %s; corpus benchmarks skipped\n",
                     jbig::bench::corpusDirectory().c_str());
    jbig::bench::registerArithTraceBenchmarks(corpus);
    jbig::bench::registerCodecBenchmarks(corpus);
    jbig::bench::registerEveryLayerBenchmarks(corpus);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
