// Registration of the corpus benchmarks of jbig_bench (one per image).
#pragma once

#include <vector>

#include "support/corpus.h"

namespace jbig::bench {

void registerArithTraceBenchmarks(const std::vector<CorpusImage>& corpus);
void registerCodecBenchmarks(const std::vector<CorpusImage>& corpus);
void registerEveryLayerBenchmarks(const std::vector<CorpusImage>& corpus);

}  // namespace jbig::bench
