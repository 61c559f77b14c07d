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
bool askForLayer(const Context& c, const std::string& path, const DecodePlan& plan, uint32_t k,
                 LayerRequest& layer, TaskResult& result);

// "out of memory for the 65535 x 65534 image (537 MB)": the message of an
// image that could not be allocated.
std::string imageAllocationFailure(uint32_t width, uint32_t height, uint64_t bytes);

// False with result failed when width x height x planes (the plane pixels a
// decode works through) is above --max-pixels; the message names the size,
// the planes and the limit.
bool withinPixelLimit(const Options& o, uint32_t width, uint32_t height, uint32_t planes, TaskResult& result);

// Decodes the layer into image (rows that never arrived fail the file unless
// --partial; a height lowered by NEWLEN is the rows the module delivered).
// Multi-plane files that say nothing get their plane coding measured here,
// on their first rows (about 4 MiB, the sample a streamed decode holds),
// with a warning that says which was taken.
bool decodeLayer(const Context& c, const std::string& path, DecodePlan& plan, const LayerRequest& layer,
                 Image& image, TaskResult& result);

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

// The format a decoded image is written in when nothing names one.
ImageFormat naturalFormatFor(const DecodePlan& plan);
// The netpbm kind the image needs, as netpbm's tools choose for "pnm": PBM
// for one plane, PGM for grey, PPM for colour, PAM where only PAM fits.
ImageFormat netpbmFormatFor(const DecodePlan& plan);
// The header a writer gets for the layer (the decoded image's size, kind and
// palette when there is one).
ImageHeader outputHeaderFor(const DecodePlan& plan, const LayerRequest& layer, const Image* decoded);

// "plain planes (palette comment)" and the like, for -v and info.
std::string planeCodingText(const DecodePlan& plan);
// The same as one word for JSON: "plain", "gray", or "unknown" when the file
// does not say and a decode would measure which merge is smoother.
const char* planeCodingKey(const DecodePlan& plan);

}  // namespace jbig::tools
