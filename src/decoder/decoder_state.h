// Decoder state of one JBIG stream: header values, arithmetic decoders and
// context memories per plane and layer, image buffers, the position reached
// in the stream and the choice of the delivered resolution layer.
#pragma once

#include <cstdint>

#include "arith/arith_decoder.h"
#include "decoder/decode_request.h"
#include "format/bih.h"
#include "format/core_result.h"
#include "format/row_size.h"

namespace jbig {

inline constexpr int32_t kMaxAtMoves = 64;
inline constexpr uint8_t kNoTargetLayer = 0xFF;

// Which of the three nested loops counts stripes, layers and planes.
enum CounterRole : uint8_t { kStripeCounter = 0, kLayerCounter = 1, kPlaneCounter = 2 };

struct DecoderState {
    uint8_t D;
    uint8_t DL;
    uint8_t P;
    uint32_t XD, YD;
    uint32_t L0;
    uint32_t stripeCount;
    uint8_t MX, MY, ORDER, OPTIONS;
    const uint8_t* dpTable;
    uint8_t markerBuf[8];
    uint8_t markerLen;
    uint32_t lineX;
    uint32_t lineInStripe;
    int32_t atMoveCount;
    uint32_t atMoveLine[kMaxAtMoves];
    uint32_t atMoveTx[kMaxAtMoves];
    uint32_t savedRegs[6];
    uint8_t tpPending;
    uint32_t counter[3];
    ArithDecoder** coders;  // per plane: one decoder per held layer (layersHeld)
    uint32_t** atTx;        // per plane: AT offset in force per held layer
    uint32_t commentSkip;
    uint32_t wantedWidth, wantedHeight;
    uint8_t targetLayer;
    // Layers 0 .. layersHeld - 1 have decoders, context memories and (D > 0)
    // image buffers: the target layer and those below it. Stripes of the
    // layers above are stepped over by their markers, never decoded.
    uint32_t layersHeld;
    // D > 0, per plane: one buffer per held layer, obtained as the layer's
    // first stripe begins (prepareLayerBuffer). A layer below the target is
    // held whole: in every ORDER a progressive stream may use here, all of a
    // plane's stripes of layer d come before its first stripe of layer d + 1,
    // which reads the rows of layer d around its own. It is freed as soon as
    // the plane's next layer is complete (spentLayerDone). The target layer
    // is held as a stripe window (windowLayer) when each of its stripes can
    // be delivered as it ends, and whole otherwise.
    uint8_t*** layerBuf;
    // The layer whose buffers are stripe windows: the two rows above the
    // current stripe, then the stripe's rows (kNoWindow: none).
    uint32_t windowLayer;
    uint8_t** resetSeen;  // per plane and layer: previous stripe ended with SDRST
    uint8_t** lntp;       // per plane and layer: LNTP of typical prediction
    uint8_t** lineBuf;    // D = 0, per plane: stripe buffer (see lineBufRows, planesInPlace)
    uint32_t lastLayerSeen;
    int32_t previewCount;
    int32_t previewInitial;
    // D > 0: every layer below the target is delivered too, each stripe's
    // rows as the stripe completes (set by the caller after set-up).
    uint8_t everyLayer;
    // D > 0: every held layer is kept whole to the end (no stripe window, no
    // layer freed early); for tests that compare the two (set after set-up).
    uint8_t keepWholeLayers;
    uint32_t grayCoded;

    // Derived at set-up.
    uint8_t counterAt[3];   // position (0 outermost) of the stripe, layer and plane counter
    uint8_t wholeImage;     // D = 0: lineBuf keeps the whole image (planes outside stripes)
    uint8_t planesInPlace;  // D = 0, output buffer, each plane's stripes before the next
                            // plane's: each plane's stripe is written into the output's
                            // pixels as it ends, and all planes share lineBuf[0]
    uint32_t aboveRows;     // D = 0: context rows kept above a stripe in lineBuf (0 or 2)
    uint32_t lineBufRows;   // rows of each lineBuf, the context rows included
    uint8_t skippedData;    // the stripe being stepped over had data bytes
    // Row delivery working memory, obtained once at set-up.
    uint8_t* mergedRow;
    uint8_t* handedRow;
    const uint8_t** planeRows;
    uint64_t maxRowBytes;  // bytes of the widest delivered row
    // Work done so far: pixels of the lines decoded (each line adds its width
    // once, at any layer), for callers that bound the cost of a stream.
    uint64_t work;
    // D > 0: the buffers of the layers below the target are lent by the
    // caller (a stripe run's decoder reads the complete layer below and
    // writes its rows into the caller's buffer of its layer): none is
    // obtained or freed here; only the target layer's buffer is the state's
    // own. Set after set-up.
    uint8_t lentLayers;
};

inline uint32_t& stripeCounter(DecoderState* st) { return st->counter[st->counterAt[kStripeCounter]]; }
inline uint32_t& layerCounter(DecoderState* st) { return st->counter[st->counterAt[kLayerCounter]]; }
inline uint32_t& planeCounter(DecoderState* st) { return st->counter[st->counterAt[kPlaneCounter]]; }
inline uint32_t stripeCounter(const DecoderState* st) { return st->counter[st->counterAt[kStripeCounter]]; }
inline uint32_t layerCounter(const DecoderState* st) { return st->counter[st->counterAt[kLayerCounter]]; }
inline uint32_t planeCounter(const DecoderState* st) { return st->counter[st->counterAt[kPlaneCounter]]; }

// Size of a dimension at layer d (D - d halvings, each rounding up); any
// number of halvings is allowed, 32 or more leave 1 of a non-zero size.
inline uint32_t layerSize(uint32_t full, uint32_t halvings) {
    if (halvings >= 32) return full != 0 ? 1 : 0;
    const uint64_t v = full;
    return uint32_t((v + ((uint64_t(1) << halvings) - 1)) >> halvings);
}
inline uint32_t layerWidth(const DecoderState* st, uint32_t d) { return layerSize(st->XD, st->D - d); }
inline uint32_t layerHeight(const DecoderState* st, uint32_t d) { return layerSize(st->YD, st->D - d); }
inline uint32_t rowBytesFor(uint32_t width) { return planeLineBytes(width); }
// Rows of one stripe at layer d (L0 x 2^d), bounded by the layer height.
inline uint32_t stripeRowsAt(const DecoderState* st, uint32_t d) {
    const uint32_t h = layerHeight(st, d);
    if (d >= 32) return h;
    const uint64_t s = uint64_t(st->L0) << d;
    return s < h ? uint32_t(s) : h;
}

inline constexpr uint32_t kNoWindow = 0xFFFFFFFFu;
inline constexpr uint32_t kWindowRowsAbove = 2;

// Rows in a full stripe of layer d, unbounded by the layer's height.
inline uint64_t fullStripeRows(const DecoderState* st, uint32_t d) {
    return d >= 32 ? uint64_t(layerHeight(st, d)) * 2 : uint64_t(st->L0) << d;
}

// D > 0: row `first` of layer d in plane p's buffer, `first` being the first
// row of the stripe being decoded or delivered; the rows above it lie
// directly before it (two of them in a window). Null without a buffer.
inline uint8_t* layerStripeRow(const DecoderState* st, uint32_t p, uint32_t d, uint64_t first) {
    uint8_t* buf = st->layerBuf != nullptr && st->layerBuf[p] != nullptr ? st->layerBuf[p][d] : nullptr;
    if (buf == nullptr) return nullptr;
    const uint64_t index = d == st->windowLayer ? kWindowRowsAbove : first;
    return buf + index * rowBytesFor(layerWidth(st, d));
}

// D > 0: obtains the buffer of the stripe entity the counters stand at when
// it is a held layer's first. Returns kCoreOk or kCoreNoMemory.
CoreResult prepareLayerBuffer(DecoderState* st);

// D > 0: plane p's layer d has just completed (its last stripe ended and was
// delivered): frees the plane's layer d - 1 when nothing reads it any more.
void spentLayerDone(DecoderState* st, uint32_t p, uint32_t d);

// Positions (0 outermost) of the stripe, layer and plane loops for an ORDER
// value; false for the two values no stream may use (ORDER & 7 = 1 or 7).
bool counterPositions(uint8_t order, uint8_t positions[3]);

// Sets the state up from the header as its caller parsed it (the header is
// read once, by the entry point). With a request (which the intake is then
// given too), the layer is the one its fit size chooses and the rows go to
// its rowOut; without one, the layer is the one wantedWidth x wantedHeight
// chooses and the rows go into the output buffer the intake is given.
// Returns kCoreOk, kCoreNoMemory, kCoreBadHeader or kCoreUnsupported.
CoreResult setupDecoder(DecoderState* st, const Bih& bih, const DecodeRequest* request, uint32_t wantedWidth,
                        uint32_t wantedHeight);
// The same from the 20 header bytes (for tests and tools that hold only them).
CoreResult setupDecoder(DecoderState* st, const uint8_t header[20], const DecodeRequest* request, uint32_t wantedWidth,
                        uint32_t wantedHeight);

// The layer setupDecoder delivers for a wanted size (0 for a single layer,
// which is always decoded whole): the height rule, then lowered until the
// layer fits the wanted size.
uint8_t targetLayerFor(const Bih& bih, uint32_t wantedWidth, uint32_t wantedHeight);

// Frees everything setupDecoder obtained; safe after a set-up that failed part-way.
void releaseDecoder(DecoderState* st);

}  // namespace jbig
