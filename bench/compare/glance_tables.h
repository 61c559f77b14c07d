// jbig_compare's tables at a glance: in process against the peers and the
// bare loops, the jbig program against a G4 program (whole process), and
// the speed goals of the encoder and the program.
#pragma once

#include <vector>

#include "compare/image_report.h"

namespace jbig::bench {

void printProgramAtAGlance(const std::vector<ImageReport>& reports);
void printProgramGoals(const std::vector<ImageReport>& reports);

}  // namespace jbig::bench
