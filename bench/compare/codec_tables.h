// jbig_compare's tables of the codecs: the summary, bytes, time and memory
// per image, the ratios ours / peer, the decode and encode against the bare
// arithmetic loops, the progressive file, and the goals with their outcome.
#pragma once

#include <vector>

#include "compare/image_report.h"

namespace jbig::bench {

void printSummary(const std::vector<ImageReport>& reports);
void printResults(const std::vector<ImageReport>& reports);
void printRatios(const std::vector<ImageReport>& reports);
void printLimit(const std::vector<ImageReport>& reports);
void printEncodeLimit(const std::vector<ImageReport>& reports);
void printProgressive(const std::vector<ImageReport>& reports);
void printGoals(const std::vector<ImageReport>& reports);

}  // namespace jbig::bench
