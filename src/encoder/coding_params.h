// The coding choices of one encoding: template, adaptive-template policy,
// stripe height, prediction options, layers, plane coding and stripe ends.
// The module's entry points always use modulePreset(); a tuned encoder may
// hand its own record to the set-up operations (encoder_state.h).
#pragma once

#include <cstdint>

#include "format/bih.h"

namespace jbig {

// Lowest-layer template: three lines (LRLTWO clear) or two lines (LRLTWO set).
enum class LowTemplate : uint8_t { threeLine = 0, twoLine = 1 };

// How a stripe chooses its adaptive template pixel.
enum class AtPolicy : uint8_t {
    statistics = 0,  // the module's rule: count candidates, move once when clearly better
    fixedOffset = 1, // CodingParams::fixedTx from the first line of every stripe on
    hook = 2,        // CodingParams::atHook decides per stripe and plane
};

// How every stripe data entity ends.
enum class StripeEnd : uint8_t {
    sdnorm = 0,  // ESC SDNORM: contexts, AT offset and the lines above carry over
    sdrst = 1,   // ESC SDRST: every stripe starts afresh (contexts cleared, TX 0,
                 // lines above and the previous line's typicality count as white)
};

// What an AT hook sees of one stripe of one plane. Lines are packed one bit
// per pixel, first pixel in bit 7, 1 = black, padding bits 0.
struct AtStripeView {
    uint32_t layer;             // d: 0 = lowest layer
    uint32_t stripe;            // s, counted from 0 within the layer
    uint32_t plane;
    uint32_t width;             // pixels per line of layer d
    uint32_t bytesPerLine;      // ceil(width / 8)
    uint32_t firstLine;         // y0 of the stripe within layer d
    uint32_t lineCount;         // lines of the stripe (the last stripe may be shorter)
    const uint8_t* lines;       // line y0; line y0 - j lies j * bytesPerLine before it
    uint32_t linesAbove;        // lines directly before `lines` that may be read (0 at the
                                // image top; at most 2 for the top layer's stripe windows)
    // Differential layers only (null / 0 at layer 0): the whole layer d - 1
    // image, `lowLines` pointing at its line y0 / 2.
    const uint8_t* lowLines;
    uint32_t lowWidth;
    uint32_t lowBytesPerLine;
    uint32_t lowLinesAbove;     // lines of layer d - 1 before `lowLines`
    uint32_t lowLinesBelow;     // lines of layer d - 1 from `lowLines` on
    uint8_t currentTx;          // TX in force when the stripe starts
    uint8_t MX;
    LowTemplate lowTemplate;
    bool resetEachStripe;       // StripeEnd::sdrst: lines above count as white for coding
};

// A move of the AT pixel: from line `line` of the stripe (0 .. lineCount - 1)
// on, the AT pixel is (x - tx, y); tx 0 is the default position. tx must be
// 0, or 3 .. MX with the three-line template and at differential layers, or
// 5 .. MX with the two-line template.
struct AtMove {
    uint32_t line;
    uint8_t tx;
};

// Called once per stripe and plane, before anything of the stripe is coded.
// Returns 1 with *move filled to move the pixel (an ATMOVE segment is
// written), 0 to keep TX, or a negative result that ends the encoding with it.
// A move the rules above refuse ends the encoding with kCoreInvalidArgument.
using AtHook = int32_t (*)(void* context, const AtStripeView* view, AtMove* move);

inline constexpr int32_t kLayersFromRequest = -1;

struct CodingParams {
    LowTemplate lowTemplate;
    uint8_t MX;              // 0 .. 127; 0 keeps the AT pixel at its default position
    uint8_t MY;              // must be 0: the AT pixel moves only within the current line
    AtPolicy atPolicy;
    uint8_t fixedTx;         // AtPolicy::fixedOffset
    AtHook atHook;           // AtPolicy::hook
    void* atHookContext;
    uint32_t L0;             // lines per stripe at layer 0: 0 = the module's rule,
                             // 0xFFFFFFFF = one stripe, else 1 .. 65535
    uint8_t options;         // any of TPBON 0x08, TPDON 0x10, DPON 0x04 (other bits ignored;
                             // DPON is dropped with differential layers: predictionOptionsFor)
    int32_t layerSetting;    // resolution layers as in EncodeRequest::layerSetting, 0 .. 28;
                             // kLayersFromRequest takes the request's (file saves only)
    bool grayPlanes;         // code planes of Gray-coded pixel values (plane 0 = MSB);
                             // plain planes otherwise (plane P - 1 = MSB)
    StripeEnd stripeEnd;
};

// The fixed choices of the module's own saves: three-line template, MX 8 with
// the statistics rule, L0 by the module's rule, TPBON + TPDON + DPON, the
// request's layer setting, plain planes, SDNORM.
constexpr CodingParams modulePreset() {
    return CodingParams{LowTemplate::threeLine, 8, 0, AtPolicy::statistics, 0, nullptr, nullptr,
                        0, 0x1C, kLayersFromRequest, false, StripeEnd::sdnorm};
}

// The prediction bits (TPBON 0x08, TPDON 0x10, DPON 0x04) an encoding with D
// differential layers writes into OPTIONS: the record's, except DPON when
// D > 0. Deterministic prediction in differential layers uses the default
// prediction table, which this codec derives from a reduction table that
// holds only the standard's exceptions established by worked examples; a
// stream that relied on it could be misread by other decoders, so layered
// output codes without it. Single-layer output keeps the record's bits
// (DPON has no effect there).
constexpr uint8_t predictionOptionsFor(uint8_t options, uint32_t D) {
    const uint8_t kept = uint8_t(options & (kOptTpbOn | kOptTpdOn | kOptDpOn));
    return D > 0 ? uint8_t(kept & ~kOptDpOn) : kept;
}

// 1 when the record can be coded, else kCoreInvalidArgument.
int32_t checkCodingParams(const CodingParams& params);

}  // namespace jbig
