// Plane merging done by the program: Gray-coded planes that the module
// delivered plain-merged are mapped to their pixel values, and the planes of
// a file that does not say how they are coded are measured on its first rows
// (the smoother merge wins).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageio/image.h"
#include "jbig/commands.h"
#include "jbig/decode_plan.h"

namespace jbig::tools {

// The pixel value of every plain-merged value of `bits` Gray-coded planes.
std::vector<uint32_t> grayTable(uint32_t bits);
// Each of the row's `width` samples of `bits` bits mapped through table, in place.
void mapRow(uint8_t* row, uint32_t width, uint32_t bits, const std::vector<uint32_t>& table);
void mapValues(Image& img, const std::vector<uint32_t>& table);

// The rows the plane coding of an unmarked file is measured on: the first
// ones, about 4 MiB of them (one at least). The same sample whether the
// rows stream to the output or the image is held, so both take the same
// merge, and the streamed decode holds no more than the sample.
uint32_t measuredRows(uint32_t width, uint32_t bits, uint32_t height);

// Decides the merge of an unmarked file from its first rows (measuredRows):
// the smoother of plain and Gray-coded planes; says so in a warning.
// Measured once per file: every layer merges alike.
void measurePlaneCoding(DecodePlan& plan, const uint8_t* rows, size_t stride, uint32_t width, uint32_t count,
                        TaskResult& result);

}  // namespace jbig::tools
