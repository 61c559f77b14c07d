// Preparing a decode: what a JBIG file holds, how its planes merge (never a
// silent guess), which format code the module gets, the natural output
// format, and decoding one layer into memory or straight to a writer.
#pragma once

#include <cstdint>
#include <string>

#include "imageio/image.h"
#include "imageio/image_stream.h"
#include "jbig/commands.h"
#include "jbig/header_view.h"

namespace jbig::tools {

// How the planes of the file merge, and who said so.
enum class PlaneSource { OnePlane, Palette, Marked, Rule, Forced, Measured };

struct DecodePlan {
    HeaderView view;
    uint32_t XD = 0, YD = 0;  // full size (YD after a NEWLEN)
    uint32_t D = 0, P = 0;
    bool paletteComment = false;
    int32_t formatCode = 0;
    bool gray = false;           // the planes are Gray-coded
    bool grayByProgram = false;  // decoded plain, Gray-merged by the program
    bool measure = false;        // unmarked 2 to 8 planes: measured after the decode
    bool viaApi = false;         // a size the module refuses: decoded through jbig.h
    PlaneSource planeSource = PlaneSource::OnePlane;
    uint32_t maxval = 0;         // the source maxval from our comment (0: none)
    NetpbmKind pnmKind = NetpbmKind::None;
};

// False with result failed (and its code) when the file cannot be decoded.
bool planDecode(const Context& c, const std::string& path, DecodePlan& plan, TaskResult& result);

// Warns (once per file) when decoding up to highestLayer needs the standard
// deterministic-prediction table, which this build knows only in part.
void noteDefaultDpTable(const DecodePlan& plan, uint32_t highestLayer, TaskResult& result);

// The layer a decode delivers (--layer, --size, else the full image); adds
// a warning when --size fits no layer. False with result failed.
bool chooseLayer(const Context& c, const std::string& path, const DecodePlan& plan, uint32_t& layer,
                 TaskResult& result);

// Decodes layer k into image (rows that never arrived fail the file unless
// --partial). Multi-plane files that say nothing get their plane coding
// measured here, with a warning that says which was taken.
bool decodeLayer(const Context& c, const std::string& path, DecodePlan& plan, uint32_t k, Image& image,
                 TaskResult& result);

// True when layer k of the plan can go to the writer row by row as the
// module delivers it (nothing to measure over the whole image).
bool canStream(const DecodePlan& plan, uint32_t k);
// Decodes layer k straight into writer (one image). False with result failed.
bool decodeLayerTo(const Context& c, const std::string& path, const DecodePlan& plan, uint32_t k,
                   ImageWriter& writer, TaskResult& result);

// The format a decoded image is written in when nothing names one.
ImageFormat naturalFormatFor(const DecodePlan& plan);
// The header a writer gets for layer k of the plan.
ImageHeader outputHeaderFor(const DecodePlan& plan, uint32_t k, const Image* decoded);

// "plain planes (palette comment)" and the like, for -v and info.
std::string planeCodingText(const DecodePlan& plan);
// The same as one word for JSON: "plain", "gray", or "unknown" when the file
// does not say and a decode would measure which merge is smoother.
const char* planeCodingKey(const DecodePlan& plan);

}  // namespace jbig::tools
