// jbig_compare's decode against the bare arithmetic decoding of the same
// decisions (and the encode against the bare encoding): the module's own
// stream and the bench's reference stream, for bi-level images.
#pragma once

#include "compare/image_report.h"
#include "support/pnm_image.h"

namespace jbig::bench {

// Adds the rows of both streams to report.limits.
void measureLimits(const PnmImage& image, int runs, ImageReport& report);

}  // namespace jbig::bench
