// Which layer a decode delivers: --layer, --size or the full image, as the
// module reports it, and the --max-pixels limit on it.
#pragma once

#include <cstdint>
#include <string>

#include "jbig/commands.h"
#include "jbig/decode_plan.h"

namespace jbig::tools {

// A layer as the module delivers it: its number, and the size fltInfo
// reports for it, which is also the size of the bitmap the load is given
// (so the module and the program never pick different layers).
struct LayerRequest {
    uint32_t layer = 0;
    uint32_t width = 0, height = 0;
};

// The layer a decode delivers (--layer, --size, else the full image), as
// fltInfo reports it; adds a warning when --size fits no layer. Refuses a
// layer above --max-pixels. False with result failed.
bool chooseLayer(const Context& c, const std::string& path, const DecodePlan& plan, LayerRequest& layer,
                 TaskResult& result);
// Layer k asked for by its own size: fltInfo is given the size of layer k
// and must report it back. False with result failed when the module would
// deliver another layer for it.
bool askForLayer(const Context& c, const std::string& path, const DecodePlan& plan, uint32_t k, LayerRequest& layer,
                 TaskResult& result);

// False with result failed when width x height x planes (the plane pixels a
// decode works through) is above --max-pixels; the message names the size,
// the planes and the limit.
bool withinPixelLimit(const Options& o, uint32_t width, uint32_t height, uint32_t planes, TaskResult& result);

// "640 x 480": a size in messages.
std::string sizeText(uint32_t width, uint32_t height);

}  // namespace jbig::tools
