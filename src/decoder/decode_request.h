// How a caller drives the decoder, in the decoder's own terms: which layer it
// wants, how the rows leave (a function with the caller's context, or the
// caller's buffer) and in which bit order. Each door fills one from its own
// records; nothing above the core reaches the decoder otherwise.
#pragma once

#include <cstdint>

namespace jbig {

// Flags of a delivered row: the low two bits say which rows these are, the
// two above mark the layer's first and last row.
inline constexpr uint32_t kRowPreviewOfHigherLayer = 0;  // a row of a layer below the delivered one
inline constexpr uint32_t kRowPreviewOfLayer0 = 1;       // the same, of layer 0
inline constexpr uint32_t kRowWithPreviews = 2;          // a row of the delivered layer, previews asked for
inline constexpr uint32_t kRowOfDeliveredLayer = 3;      // a row of the delivered layer
inline constexpr uint32_t kRowFirst = 4;                 // row 0 of its layer
inline constexpr uint32_t kRowLast = 8;                  // the last row of its layer

// Takes one row of layer `layer`, planes merged: P x ceil(width / 8) bytes,
// valid only during the call. false skips the rest of the stripe's rows.
using RowOut = bool (*)(void* context, const uint8_t* row, uint32_t number, uint32_t layer, uint32_t flags);

inline constexpr uint32_t kAllPreviews = 0xFFFFFFFFu;

struct DecodeRequest {
    // The layer choice: the largest layer that fits fitWidth x fitHeight
    // (the height deciding first), layer 0 at the least.
    uint32_t fitWidth = 0, fitHeight = 0;
    // Previews: how many layers below the delivered one (the nearest ones)
    // hand out their rows as well; 0 for none, kAllPreviews (or any count
    // beyond the delivered layer) for all.
    uint32_t previewLayers = 0;
    // The rows: to rowOut with `context`.
    RowOut rowOut = nullptr;
    void* context = nullptr;
    // Rows handed out with each byte's bits reversed (first pixel lowest).
    bool lowBitFirst = false;
};

}  // namespace jbig
