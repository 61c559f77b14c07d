// The module's saves at the encoder's door: the encoder's request built from
// a save request (or from a bitmap information header), the encoder's two
// set-ups for fltSave and fltSaveBuffer, and rows fetched from the host.
#pragma once

#include <cstdint>

#include "encoder/coding_params.h"
#include "encoder/encode_request.h"
#include "jbig_filter.h"

namespace jbig {

struct EncoderState;

// The encoder's request for a file save: the bitmap's size, the request's
// bits per pixel, layer setting and wanted size; no rows yet.
EncodeRequest encodeRequestFor(const SaveRequest* request);

// Set-up for fltSave from the request and its bitmap. params null means
// modulePreset(). Returns 1, fltErrInvalidParameter or fltErrNoMemory;
// nothing stays allocated on failure. Writes back the corrected layer
// setting and, for a layer setting above 0, the clamped wanted size.
int32_t initEncoderForFile(EncoderState* state, SaveRequest* request, const CodingParams* params = nullptr);

// Set-up for fltSaveBuffer from a Windows bitmap information header (width at
// byte 4, height at byte 8, already positive, bit count at byte 14). A single
// resolution layer is always coded; params->layerSetting is not used.
int32_t initEncoderForBuffer(EncoderState* state, const uint8_t* header, const CodingParams* params = nullptr);

// Codes the bitmap of a file save whose host prepared it (what
// SaveBeginCallback handed back), rows fetched through the request's
// RowFetchCallback: option bit 0x200 asks for every row once, plain
// low-bit-first saves reverse each byte, and one-bit working bitmaps (held
// with 1 = white) are inverted. Returns what encodeImage returns.
int32_t encodeHostBitmap(EncoderState* state, const SaveRequest* request, HostBitmap* workingBitmap,
                         uint8_t* paletteBlock, uint8_t* rowBuffer);

}  // namespace jbig
