// Stripe driver for encoders that feed the rows themselves: the encoder
// set-up for every size a header can state (1 x 1 up to 2^32 - 1 each way,
// 1 to 32 planes, L0 up to 2^32 - 1, a height left open for NEWLEN), the
// single-layer coding of one stripe of every plane as soon as its rows are
// in (progressive coding from stripe windows: progressive_windows.h). The
// module's own saves keep their driver (encode_image.h).
#pragma once

#include <cstdint>

#include "encoder/coding_params.h"

namespace jbig {

struct EncoderState;

inline constexpr uint32_t kMaxDriverPlanes = 32;
inline constexpr uint32_t kMaxDriverLayers = 28;

// Resolution layers coded for an image (D + 1), from the layers asked for
// (0 counts as 1), lowered as the module lowers them: while the smaller side
// is below 2^(layers + 3).
uint32_t drivenLayerCount(uint32_t width, uint32_t height, uint32_t layersWanted);

// Sets the state up for width x height pixels of P planes in `layers`
// resolution layers (drivenLayerCount's value; 1 for an open height). height
// may be kUnknownHeight32 (single layer only): the header then states it open
// with VLENGTH. params.L0 may be any value from 1 up (0: the module's rule,
// 32 for an open height); params.layerSetting is not read. The byte sink is
// the caller's (st->sink, set before coding). Returns 1,
// kCoreInvalidArgument, or kCoreNoMemory (nothing stays allocated).
int32_t setupDrivenEncoder(EncoderState* st, uint32_t width, uint32_t height, uint32_t P, uint32_t layers,
                           const CodingParams& params);
// Frees what setupDrivenEncoder allocated; safe after a failed set-up.
void releaseDrivenEncoder(EncoderState* st);

// The 20 header bytes of the encoding.
void drivenHeader(const EncoderState& st, uint8_t out[20]);

// Single layer: rows of the stripe window of one plane are bytesForPixels(width)
// bytes each, padding bits 0: the two rows above stripe s (present from
// stripe 1 on), then the stripe's rows.
inline constexpr uint32_t kRowsAboveStripe = 2;

// Codes stripe s of every plane from windows[p] (the window's first row).
// st->height must count at least every row up to the end of this stripe; a
// stripe with fewer rows than L0 must be the last one. Afterwards the caller
// moves the stripe's last two rows into the window's first two. Returns 1,
// kCoreWriteFailed (the sink failed), or the sink's emitter failure.
int32_t codeDrivenStripe(EncoderState* st, uint32_t s, uint8_t* const* windows);

// Progressive coding: progressive_windows.h.

}  // namespace jbig
