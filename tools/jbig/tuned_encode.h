// jbig encode --best and its overrides: option parsing and the call of the
// tuned encoder (libjbigtuned, jbig_tuned.h) for one image.
//
// Options:
//   --best            tuned encoding with the tuned encoder's defaults: the
//                     template and the AT offset of every stripe and plane
//                     searched (TX up to 16), L0 chosen for size, Gray-coded
//                     planes when smaller
//   --template 3|2|auto  three-line, two-line, or the smaller of both
//   --mx N            largest AT offset, 0 .. 127
//   --at N|search|stats  a fixed TX for every stripe (0, or 3 .. MX; with the
//                     two-line template 5 .. MX), the search, or the module's
//                     statistics rule
//   --l0 N|auto       lines per stripe (1 .. 65535; more than the height
//                     means one stripe), or chosen for size
//   --gray on|off|auto   Gray-coded or plain planes (images of 2 to 8 bits)
// Any of the overrides implies --best for the choices it does not fix.
#pragma once

#include <cstdint>
#include <string>

#include "imageio/image.h"

namespace jbig::tools {

struct TunedCliOptions {
    bool requested = false;  // --best or any override was given
    int32_t lowTemplate = -2;   // -2: not given; else a jbigTunedTemplate* value
    int32_t maxTx = -1;         // -1: not given
    int32_t atOffset = -3;      // -3: not given; jbigTunedAtSearch, jbigTunedAtStatistics or a TX
    int64_t stripeLines = -1;   // -1: not given; 0: auto
    int32_t grayPlanes = -2;    // -2: not given; else a jbigTunedGray* value
    uint32_t layers = 1;        // --layers N with --best: resolution layers in all (1: single layer)
    uint32_t threads = 1;       // the search's planes side by side (-T)
    bool parallel = false;      // --parallel: SDRST at every stripe end and, without --l0,
                                // the search's height for runs (jbigTunedStripeResetParallel)
};

// Takes one of the options above: name without its dashes ("best",
// "template", "mx", "at", "l0", "gray") and its value (null for "best").
// False with *error set when the value is wrong.
bool parseTunedOption(const std::string& name, const char* value, TunedCliOptions* options, std::string* error);

// Encodes `image` with the tuned encoder into the file `outPath` (created or
// replaced). Grey, bi-level and RGB(A) images are coded as their bit planes;
// an indexed image keeps its palette in the palette comment (and plain
// planes). Returns 0, or 1 with *error set to a one-line message. With
// `summary` not null, it receives the choices made (template, L0, MX, planes).
// With `layersCoded` not null, it receives the resolution layers written.
int runTunedEncode(const TunedCliOptions& options, const Image& image, const char* outPath, std::string* error,
                   std::string* summary = nullptr, uint32_t* layersCoded = nullptr);

}  // namespace jbig::tools
