// Encoding driver: every stripe of every coded layer and plane, from the
// highest layer down, and the layers put into stream order at the end.
#pragma once

#include <cstdint>

#include "jbig_filter.h"

namespace jbig {

struct EncoderState;

// Codes the image behind the header (and palette comment) already written.
// File saves pass the request and what SaveBeginCallback handed back, and no
// pixels; memory saves pass only the pixel rows. Always releases the
// encoder's buffers (freeEncoderBuffers) before it returns. Returns 1 or the
// first failure: fltErrNoMemory, fltErrInvalidParameter, fltErrWrite (output
// lost, also while reordering the file), or the host's RowFetchCallback result.
int32_t encodeImage(EncoderState* state, const SaveRequest* request, HostBitmap* workingBitmap,
                    uint8_t* paletteBlock, uint8_t* rowBuffer, const uint8_t* pixels);

}  // namespace jbig
