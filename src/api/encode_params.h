// Coding choices of the library's encoders: the defaults, the checks, and the
// records of the two encoders behind them (the core's fixed choices, or the
// tuned encoder's search).
#pragma once

#include <cstdint>

#include "encoder/coding_params.h"
#include "jbig.h"
#include "jbig_tuned.h"

namespace jbig::api {

struct EncodePlan {
    bool tuned;           // the tuned encoder codes the whole image at the end
    CodingParams core;    // !tuned
    JbigTunedParams tunedParams;  // tuned
    uint32_t layers;      // resolution layers coded (!tuned), after the size rule
    bool gray;            // !tuned: Gray-coded planes
    const uint8_t* palette;
    uint32_t paletteCount;
    bool metaComment;
    uint32_t maxval;      // for our private comment; 0: not given
    char sourceKind[4];   // for our private comment; "": not given
    uint32_t dpiX, dpiY;  // for our private comment: thousandths of a dpi; 0: not given
    bool alpha;           // for our private comment: grey planes, then alpha planes
    bool parallelFromImage;  // !tuned: the parallel preset takes core.L0 from the
                             // whole image's lines (chooseParallelStripeRows) at the end
};

// Checks the record against the image and fills the plan. JBIG_OK,
// JBIG_ERR_INVALID_ARGUMENT, or JBIG_ERR_UNSUPPORTED (a tuned encoding
// outside its limits). height may be JBIG_HEIGHT_UNKNOWN.
int planEncoding(const jbig_encode_params& params, uint32_t width, uint32_t height, uint32_t planes,
                 EncodePlan* plan);

}  // namespace jbig::api
