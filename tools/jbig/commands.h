// The commands of the jbig program. Each handles one input file and reports
// what happened; the batch runner calls them, possibly from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/image.h"
#include "imageio/image_format.h"
#include "jbig/module_loader.h"
#include "jbig/options.h"

namespace jbig::tools {

struct TaskResult {
    bool ok = true;
    std::string error;                  // one line, without the file name
    std::vector<std::string> warnings;  // one line each, without the file name
    std::string text;                   // what info prints for this file
    std::string output;                 // the file written
    uint64_t bytesIn = 0, bytesOut = 0;

    TaskResult& fail(std::string message) {
        ok = false;
        error = std::move(message);
        return *this;
    }
};

TaskResult runInfo(const FilterModule& m, const Options& o, const std::string& input);
TaskResult runDecode(const FilterModule& m, const Options& o, const std::string& input);
TaskResult runEncode(const FilterModule& m, const Options& o, const std::string& input);
TaskResult runLayers(const FilterModule& m, const Options& o, const std::string& input);

// ---- shared by decode and layers ------------------------------------------

// What a JBIG file holds, as the module reports it, and the format code a
// decode uses for it.
struct DecodePlan {
    uint32_t XD = 0, YD = 0;  // full size (YD after a NEWLEN)
    uint32_t D = 0, P = 0;
    bool paletteComment = false;
    int32_t formatCode = 0;
};

bool planDecode(const FilterModule& m, const std::string& path, FormatChoice format, DecodePlan& plan,
                std::string& error);
// Decodes layer k (0 = lowest) of the planned file. A stream that ends early
// fails unless partial is set (then a warning says how many rows arrived).
bool decodeLayer(const FilterModule& m, const std::string& path, const DecodePlan& plan, uint32_t k, bool partial,
                 Image& image, TaskResult& result);

// Where the output of input goes: o.output, or DIR/<input's base name>.ext.
std::string outputPathFor(const Options& o, const std::string& input, const char* extension);
// The natural file format for a decoded image (batch output without --to).
ImageFormat naturalFormatFor(const Image& image);
// Writes image through a temporary file; false (result failed) on error.
bool writeOutput(const Image& image, ImageFormat format, const std::string& target, TaskResult& result);

}  // namespace jbig::tools
