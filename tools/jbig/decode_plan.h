// Preparing a decode: what a JBIG file holds, how its planes merge (never a
// silent guess) and which format code the module gets. The layer a decode
// delivers is chosen in layer_choice.h, decoded in layer_decode.h and
// written as decoded_kind.h says.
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
// The same for a file whose header the caller has read already (view).
bool planDecode(const Context& c, const std::string& path, const HeaderView& view, DecodePlan& plan,
                TaskResult& result);
// The same for an input opened by openJbigInput: its head and handle are
// read instead of opening the file again.
struct JbigInput;
bool planDecode(const Context& c, const JbigInput& in, DecodePlan& plan, TaskResult& result);

// Warns (once per file) when decoding up to highestLayer needs the standard
// deterministic-prediction table, which this build knows only in part.
void noteDefaultDpTable(const DecodePlan& plan, uint32_t highestLayer, TaskResult& result);

// "plain planes (palette comment)" and the like, for -v and info.
std::string planeCodingText(const DecodePlan& plan);
// The same as one word for JSON: "plain", "gray", or "unknown" when the file
// does not say and a decode would measure which merge is smoother.
const char* planeCodingKey(const DecodePlan& plan);

}  // namespace jbig::tools
