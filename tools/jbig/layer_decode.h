// Decoding one layer through the module: into memory or straight to a
// writer, rows that never arrived (--partial), a height a NEWLEN lowered,
// and the merge of planes the program does itself.
#pragma once

#include <cstdint>
#include <string>

#include "imageio/image.h"
#include "imageio/image_stream.h"
#include "jbig/commands.h"
#include "jbig/decode_plan.h"
#include "jbig/layer_choice.h"

namespace jbig::tools {

// "out of memory for the 65535 x 65534 image (537 MB)": the message of an
// image that could not be allocated.
std::string imageAllocationFailure(uint32_t width, uint32_t height, uint64_t bytes);

// Decodes the layer into image (rows that never arrived fail the file unless
// --partial; a height lowered by NEWLEN is the rows the module delivered).
// Multi-plane files that say nothing get their plane coding measured here,
// on their first rows (about 4 MiB, the sample a streamed decode holds),
// with a warning that says which was taken.
bool decodeLayer(const Context& c, const std::string& path, DecodePlan& plan, const LayerRequest& layer, Image& image,
                 TaskResult& result);

// --partial on damaged coded data: records in result.keptDamaged where the
// decode of `layer` stopped (stripe and row) and how many rows are kept.
void keepDamagedRows(const DecodePlan& plan, uint32_t layer, const std::string& fault, uint32_t leadingRows,
                     uint32_t rowsKept, uint32_t height, TaskResult& result);

// True when the layer can go to the writer row by row as the module
// delivers it (nothing to measure or merge over the whole image, and a
// height that no NEWLEN can change after the header is written).
bool canStream(const DecodePlan& plan, const LayerRequest& layer);
// Decodes the layer straight into writer (one image). False with result failed.
// An unmarked multi-plane file gets its plane coding measured on its first
// rows (plan records the decision, as decodeLayer does).
bool decodeLayerTo(const Context& c, const std::string& path, DecodePlan& plan, const LayerRequest& layer,
                   ImageWriter& writer, TaskResult& result);

}  // namespace jbig::tools
