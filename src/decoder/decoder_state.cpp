// Decoder set-up from the header and the caller's request, and its release.
#include "decoder/decoder_state.h"

#include <cstring>

#include "decoder/decoder_memory.h"
#include "format/bih.h"
#include "format/dp_table.h"
#include "format/layers.h"

namespace jbig {

namespace {

// Counter positions (outermost 0) of the stripe, layer and plane loops for
// ORDER & 7; 0xFF marks the two refused values 1 and 7.
constexpr uint8_t kCounterPositions[8][3] = {
    {2, 1, 0},                      // 0: plane, layer, stripe
    {0xFF, 0xFF, 0xFF}, {2, 0, 1},  // 2 ILEAVE: layer, plane, stripe
    {1, 0, 2},                      // 3 ILEAVE SMID: layer, stripe, plane
    {0, 2, 1},                      // 4 SEQ: stripe, plane, layer
    {1, 2, 0},                      // 5 SEQ SMID: plane, stripe, layer
    {0, 1, 2},                      // 6 SEQ ILEAVE: stripe, layer, plane
    {0xFF, 0xFF, 0xFF},
};

// Layer choice: the height rule, then lowered until the layer fits the
// wanted size, so that the intake never stops before the target layer.
uint8_t chooseTargetLayer(uint8_t d, uint32_t xd, uint32_t yd, uint32_t wantedWidth, uint32_t wantedHeight) {
    int32_t g = layerCountFor(double(yd), double(wantedHeight));
    if (g > int32_t(d)) g = d;
    if (g < 0) g = 0;
    uint32_t target = d - uint32_t(g);
    while (target > 0 && (layerSize(xd, d - target) > wantedWidth || layerSize(yd, d - target) > wantedHeight))
        --target;
    return uint8_t(target);
}
uint8_t chooseTargetLayer(const DecoderState* st) {
    return chooseTargetLayer(st->D, st->XD, st->YD, st->wantedWidth, st->wantedHeight);
}

int32_t choosePreviewCount(const DecoderState* st, const DecodeRequest* request) {
    if (request == nullptr) return 0;
    return int32_t(request->previewLayers < st->targetLayer ? request->previewLayers : st->targetLayer);
}

// D > 0: rows of the buffer of layer d (d <= targetLayer). The target
// layer's stripes are delivered as they end when each stripe holds every
// plane's rows by then: one plane, or the planes' stripes of a stripe
// together (planes inside the stripe loop). Its buffers then keep one stripe
// and the two rows above it; nothing above the target reads them.
uint64_t heldLayerRows(const DecoderState* st, uint32_t d) {
    const uint64_t height = layerHeight(st, d);
    const bool planesInside = st->counterAt[kPlaneCounter] > st->counterAt[kStripeCounter];
    if (d != st->targetLayer || (st->P != 1 && !planesInside) || st->keepWholeLayers) return height;
    if (st->windowLayer != d && st->windowLayer != kNoWindow) return height;
    const uint64_t window = kWindowRowsAbove + uint64_t(stripeRowsAt(st, d));
    return window < height ? window : height;
}

CoreResult allocatePlane(DecoderState* st, uint32_t p) {
    const uint32_t layers = st->layersHeld;
    st->coders[p] = decoderAlloc<ArithDecoder>(layers);
    st->atTx[p] = decoderAlloc<uint32_t>(layers);
    st->resetSeen[p] = decoderAlloc<uint8_t>(layers);
    st->lntp[p] = decoderAlloc<uint8_t>(layers);
    if (!st->coders[p] || !st->atTx[p] || !st->resetSeen[p] || !st->lntp[p]) return kCoreNoMemory;
    if (st->D == 0 && st->planesInPlace && p > 0) {
        // Each plane's stripes are all done before the next plane's begin.
        st->lineBuf[p] = st->lineBuf[0];
    } else if (st->D == 0) {
        st->lineBuf[p] = decoderAlloc<uint8_t>(uint64_t(rowBytesFor(st->XD)) * st->lineBufRows);
        if (!st->lineBuf[p]) return kCoreNoMemory;
    } else {
        // The layers' buffers come as their first stripes begin.
        st->layerBuf[p] = decoderAlloc<uint8_t*>(layers);
        if (!st->layerBuf[p]) return kCoreNoMemory;
    }
    for (uint32_t d = 0; d < layers; ++d) {
        ArithDecoder& dec = st->coders[p][d];
        dec.contexts = decoderAlloc<ContextStates>(1);
        if (!dec.contexts) return kCoreNoMemory;
        if (d == 0) {  // the lowest layer's stripe loop reads the contexts' entries
            dec.entries = decoderAlloc<ContextEntries>(1);
            if (!dec.entries) return kCoreNoMemory;
        }
        dec.keepContexts = 0;
        resetArithDecoder(&dec);
    }
    return kCoreOk;
}

// Rows are merged only from several planes, and handed over in a row of
// their own only to the request's rowOut; an output buffer takes them directly.
CoreResult allocateDelivery(DecoderState* st, const DecodeRequest* request) {
    const uint32_t top = st->D == 0 ? 0 : st->targetLayer;
    st->maxRowBytes = uint64_t(st->P) * rowBytesFor(layerWidth(st, top));
    if (st->P > 1 && !st->planesInPlace) {
        st->mergedRow = decoderAlloc<uint8_t>(st->maxRowBytes);
        if (!st->mergedRow) return kCoreNoMemory;
    }
    if (request != nullptr) {
        st->handedRow = decoderAlloc<uint8_t>(st->maxRowBytes);
        if (!st->handedRow) return kCoreNoMemory;
    }
    st->planeRows = decoderAlloc<const uint8_t*>(st->P);
    return st->planeRows ? kCoreOk : kCoreNoMemory;
}

}  // namespace

uint8_t targetLayerFor(const Bih& bih, uint32_t wantedWidth, uint32_t wantedHeight) {
    return bih.D == 0 ? 0 : chooseTargetLayer(bih.D, bih.XD, bih.YD, wantedWidth, wantedHeight);
}

CoreResult setupDecoder(DecoderState* st, const uint8_t header[20], const DecodeRequest* request, uint32_t wantedWidth,
                        uint32_t wantedHeight) {
    return setupDecoder(st, parseBih(header), request, wantedWidth, wantedHeight);
}

CoreResult setupDecoder(DecoderState* st, const Bih& bih, const DecodeRequest* request, uint32_t wantedWidth,
                        uint32_t wantedHeight) {
    std::memset(st, 0, sizeof *st);
    if (request != nullptr) {
        wantedWidth = request->fitWidth;
        wantedHeight = request->fitHeight;
    }
    st->wantedWidth = wantedWidth;
    st->wantedHeight = wantedHeight;
    st->targetLayer = kNoTargetLayer;
    st->windowLayer = kNoWindow;
    st->DL = bih.DL;
    st->D = bih.D;
    st->P = bih.P;
    st->XD = bih.XD;
    st->YD = bih.YD;
    st->L0 = bih.L0;
    st->MX = bih.MX;
    st->MY = bih.MY;
    st->ORDER = bih.ORDER;
    st->OPTIONS = bih.OPTIONS;

    // Values no stream can be decoded with (the file path's header test
    // refuses them already; the memory path relies on this).
    if (st->P == 0 || st->XD == 0 || st->YD == 0 || st->L0 == 0 || st->D < st->DL) return kCoreBadHeader;
    if (st->MX > 127) return kCoreBadHeader;
    if (st->MY != 0) return kCoreUnsupported;
    if ((st->ORDER & 7) == 1 || (st->ORDER & 7) == 7) return kCoreBadHeader;
    if (st->DL != st->D && (st->ORDER & (kOrderHiToLo | kOrderSeq)) != 0) return kCoreUnsupported;
    // A stream that starts above layer 0 continues layers held elsewhere.
    if (st->DL != 0) return kCoreUnsupported;
    // A private deterministic-prediction table is not supported for layers
    // that would use it; in a single-layer stream it is skipped unread.
    const bool dpPrivate = (st->OPTIONS & (kOptDpOn | kOptDpPriv)) == (kOptDpOn | kOptDpPriv);
    if (st->D > 0 && dpPrivate) return kCoreUnsupported;
    if ((st->OPTIONS & 7) == 6) st->commentSkip = kPrivateDpTableSize;

    if (st->D > 0) {
        st->targetLayer = chooseTargetLayer(st);
        st->previewCount = st->previewInitial = choosePreviewCount(st, request);
    }
    st->stripeCount = ceilDiv(layerHeight(st, 0), st->L0);
    std::memcpy(st->counterAt, kCounterPositions[st->ORDER & 7], 3);
    // Counters all start at 0 (stripe, plane, and the layer counter at DL = 0).

    // Only the target layer and those below it are ever decoded.
    st->layersHeld = st->D == 0 ? 1 : uint32_t(st->targetLayer) + 1;
    if (st->D == 0) {
        // With the plane loop outside the stripe loop a row is complete only
        // once the last plane's stripe is. Rows handed to rowOut one merged
        // row at a time must wait for it, so each plane is kept whole. An
        // output buffer instead takes each plane's bits into its pixels as
        // the plane's stripe ends; as every stripe of a plane comes before
        // the next plane's (as also in a single stripe, whatever the ORDER),
        // one stripe buffer serves all planes in turn.
        const bool planesOutside = st->counterAt[kPlaneCounter] < st->counterAt[kStripeCounter];
        st->wholeImage = request != nullptr && st->P > 1 && planesOutside && st->stripeCount > 1;
        st->planesInPlace = request == nullptr && st->P > 1 && (planesOutside || st->stripeCount == 1);
        // The two rows above a stripe are needed only when there is a next stripe.
        st->aboveRows = st->stripeCount > 1 ? 2 : 0;
        const uint64_t rows = st->wholeImage ? uint64_t(st->YD) : (st->L0 < st->YD ? st->L0 : st->YD);
        if (rows + st->aboveRows > 0xFFFFFFFFu) return kCoreNoMemory;
        st->lineBufRows = uint32_t(rows + st->aboveRows);
    }

    // A layer buffer that no request can obtain is refused here, as the
    // buffers themselves are obtained only as their layers begin.
    for (uint32_t d = 0; st->D > 0 && d < st->layersHeld; ++d)
        if (uint64_t(rowBytesFor(layerWidth(st, d))) * heldLayerRows(st, d) > 0xFFFFFFFFu) return kCoreNoMemory;

    st->coders = decoderAlloc<ArithDecoder*>(st->P);
    st->atTx = decoderAlloc<uint32_t*>(st->P);
    st->resetSeen = decoderAlloc<uint8_t*>(st->P);
    st->lntp = decoderAlloc<uint8_t*>(st->P);
    if (st->D == 0)
        st->lineBuf = decoderAlloc<uint8_t*>(st->P);
    else
        st->layerBuf = decoderAlloc<uint8_t**>(st->P);
    CoreResult result = (st->coders && st->atTx && st->resetSeen && st->lntp && (st->lineBuf || st->layerBuf))
                            ? kCoreOk
                            : kCoreNoMemory;
    for (uint32_t p = 0; result == kCoreOk && p < st->P; ++p) result = allocatePlane(st, p);
    if (result == kCoreOk) result = allocateDelivery(st, request);
    if (result != kCoreOk) {
        releaseDecoder(st);
        return result;
    }
    if (st->OPTIONS & kOptDpOn) st->dpTable = defaultDpTable;
    st->tpPending = 1;
    return kCoreOk;
}

CoreResult prepareLayerBuffer(DecoderState* st) {
    if (st->D == 0 || st->layerBuf == nullptr) return kCoreOk;
    const uint32_t p = planeCounter(st), d = layerCounter(st);
    if (p >= st->P || d >= st->layersHeld || d > st->targetLayer || st->layerBuf[p] == nullptr ||
        st->layerBuf[p][d] != nullptr || (st->lentLayers && d != st->targetLayer))
        return kCoreOk;
    // The choice is made at the target's first stripe, so that a target a
    // caller lowered after set-up is the one windowed.
    const uint64_t rows = heldLayerRows(st, d);
    if (rows < layerHeight(st, d)) st->windowLayer = d;
    st->layerBuf[p][d] = decoderAlloc<uint8_t>(uint64_t(rowBytesFor(layerWidth(st, d))) * rows);
    return st->layerBuf[p][d] != nullptr ? kCoreOk : kCoreNoMemory;
}

void spentLayerDone(DecoderState* st, uint32_t p, uint32_t d) {
    if (st->D == 0 || d == 0 || d >= st->layersHeld || st->layerBuf == nullptr || st->layerBuf[p] == nullptr) return;
    // With the plane loop outermost, plane p's layer d - 1 is delivered only
    // at the last plane's stripes of it, which come after this: a delivered
    // lower layer (previews, every layer) is then kept to the end.
    const bool lowerDelivered = st->everyLayer != 0 || st->previewInitial != 0;
    if ((lowerDelivered && st->P > 1 && st->counterAt[kPlaneCounter] == 0) || st->keepWholeLayers || st->lentLayers)
        return;
    decoderFree(st->layerBuf[p][d - 1]);
}

bool counterPositions(uint8_t order, uint8_t positions[3]) {
    std::memcpy(positions, kCounterPositions[order & 7], 3);
    return positions[0] != 0xFF;
}

void releaseDecoder(DecoderState* st) {
    const uint32_t layers = st->layersHeld;
    // A stripe buffer shared by all planes belongs to plane 0.
    if (st->planesInPlace && st->lineBuf)
        for (uint32_t p = 1; p < st->P; ++p) st->lineBuf[p] = nullptr;
    for (uint32_t p = 0; p < st->P; ++p) {
        if (st->coders && st->coders[p]) {
            for (uint32_t d = 0; d < layers; ++d) {
                decoderFree(st->coders[p][d].contexts);
                decoderFree(st->coders[p][d].entries);
            }
            decoderFree(st->coders[p]);
        }
        if (st->atTx) decoderFree(st->atTx[p]);
        if (st->resetSeen) decoderFree(st->resetSeen[p]);
        if (st->lntp) decoderFree(st->lntp[p]);
        if (st->lineBuf) decoderFree(st->lineBuf[p]);
        if (st->layerBuf && st->layerBuf[p]) {
            for (uint32_t d = 0; d < layers; ++d) decoderFree(st->layerBuf[p][d]);
            decoderFree(st->layerBuf[p]);
        }
    }
    decoderFree(st->coders);
    decoderFree(st->atTx);
    decoderFree(st->resetSeen);
    decoderFree(st->lntp);
    decoderFree(st->lineBuf);
    decoderFree(st->layerBuf);
    decoderFree(st->mergedRow);
    decoderFree(st->handedRow);
    decoderFree(st->planeRows);
}

}  // namespace jbig
