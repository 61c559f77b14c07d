// Stream intake: collects marker segments across block boundaries, hands
// runs of protected stripe data to the stripe routine, acts on every marker,
// and at each stripe end has the rows delivered, resets the stripe's decoder
// and advances the stripe, layer and plane counters in ORDER's nesting.
// Stripes of layers above the target layer cannot reach the output: their
// data is stepped over from marker to marker, never decoded, and the intake
// ends as soon as no stripe that is still to come can deliver rows.
#include "decoder/stream_intake.h"

#include <cstring>

#include "decoder/row_delivery.h"
#include "format/bih.h"
#include "format/layers.h"
#include "format/markers.h"

namespace jbig {

namespace {

// Length of the segment that begins with ESC code, or 0 for an unknown code.
uint32_t segmentLength(uint8_t code) {
    switch (code) {
    case kStuff: case kSdnorm: case kSdrst: case kAbort: return 2;
    case kNewlen: case kComment: return 6;
    case kAtmove: return 8;
    default: return 0;
    }
}

// Hands the finished stripe's rows to the delivery once its last plane is
// done, and keeps the rows above the next stripe. Returns 1 or a delivery error.
CoreResult deliverStripe(DecoderState* st, const DecodeRequest* request, uint8_t* output) {
    const uint32_t plane = planeCounter(st), layer = layerCounter(st), stripe = stripeCounter(st);
    const bool last = uint64_t(stripe) + 1 >= st->stripeCount;
    if (st->D == 0) {
        const uint64_t first = uint64_t(st->L0) * stripe;
        if (st->planesInPlace && first < st->YD) {
            const uint64_t rows = st->YD - first < st->L0 ? st->YD - first : st->L0;
            const CoreResult placed = placePlaneRows(st, output, plane, uint32_t(rows), uint32_t(first));
            if (placed < 1) return placed;
        }
        if (!last && !st->wholeImage && st->aboveRows == 2 && uint64_t(st->L0) + 2 <= st->lineBufRows) {
            // The stripe's last two rows become the rows above the next stripe.
            const uint32_t bpl = rowBytesFor(st->XD);
            uint8_t* buf = st->lineBuf[plane];
            std::memmove(buf, buf + uint64_t(st->L0) * bpl, 2 * uint64_t(bpl));
        }
        if (plane + 1 != st->P || first >= st->YD || st->planesInPlace) return kCoreOk;
        const uint64_t rows = st->YD - first < st->L0 ? st->YD - first : st->L0;
        return deliverRows(st, request, output, uint32_t(rows), uint32_t(first), kRowOfDeliveredLayer, 0);
    }
    if (plane + 1 != st->P) return kCoreOk;
    // The preview count goes down once per layer that the last plane enters.
    if (layer != st->lastLayerSeen) {
        st->lastLayerSeen = layer;
        if (st->previewCount > 0) --st->previewCount;
    }
    const uint32_t height = layerHeight(st, layer);
    const uint64_t s = layer >= 32 ? height : uint64_t(st->L0) << layer;
    const uint64_t first = s * stripe;
    if (first >= height) return kCoreOk;
    const uint32_t rows = uint32_t(height - first < s ? height - first : s);
    CoreResult delivered = kCoreOk;
    if (layer == st->targetLayer) {
        const uint32_t value = st->targetLayer > 0 && st->previewInitial != 0 ? kRowWithPreviews : kRowOfDeliveredLayer;
        delivered = deliverRows(st, request, output, rows, uint32_t(first), value, layer);
    } else if (layer < st->targetLayer && (st->previewCount > 0 || st->everyLayer != 0)) {
        delivered = deliverRows(st, request, output, rows, uint32_t(first),
                                layer == 0 ? kRowPreviewOfLayer0 : kRowPreviewOfHigherLayer, layer);
    }
    if (delivered < 1 || layer != st->windowLayer || last) return delivered;
    // A stripe window: every plane's rows of the stripe are delivered, and
    // its last two rows become the rows above the next stripe.
    const uint32_t bpl = rowBytesFor(layerWidth(st, layer));
    for (uint32_t p = 0; p < st->P; ++p) {
        uint8_t* buf = st->layerBuf[p][layer];
        if (buf != nullptr) std::memmove(buf, buf + s * bpl, uint64_t(kWindowRowsAbove) * bpl);
    }
    return kCoreOk;
}

// Moves the counters on like an odometer. Returns 1 when the last stripe
// data entity is done or the wanted layer is complete, else 105.
CoreResult advanceCounters(DecoderState* st) {
    const uint32_t limits[3] = {st->stripeCount - 1, st->D, uint32_t(st->P) - 1};
    int32_t pos = 2;
    for (; pos >= 0; --pos) {
        uint32_t role = 0;
        while (st->counterAt[role] != pos) ++role;
        uint32_t& c = st->counter[pos];
        if (c + 1 <= limits[role] && c + 1 != 0) {
            ++c;
            break;
        }
        c = 0;
    }
    if (pos < 0) return kCoreOk;
    if (st->D > 0 && st->counterAt[kPlaneCounter] == 0 && planeCounter(st) + 1u == st->P &&
        layerCounter(st) > st->targetLayer) {
        // Planes outermost: the last plane has passed the target layer, and
        // every entity still to come belongs to a layer above it.
        st->targetLayer = kNoTargetLayer;
        return kCoreOk;
    }
    if (pos == 0 && st->counterAt[kLayerCounter] == 0) {
        // A new layer begins and every layer below it is complete.
        // The target was chosen to fit the wanted size, so this stops at the
        // first layer above it.
        const uint32_t d = st->counter[0];
        if (d > st->targetLayer || layerWidth(st, d) > st->wantedWidth || layerHeight(st, d) > st->wantedHeight) {
            st->targetLayer = kNoTargetLayer;
            return kCoreOk;
        }
    }
    // The next entity may be the first stripe of a held layer.
    const CoreResult ready = prepareLayerBuffer(st);
    return ready != kCoreOk ? ready : kCoreMoreData;
}

// A NEWLEN may follow the stripe that now holds the last row, so the stripe
// the counters have moved on to can lie past the end of its layer. When
// nothing of that stripe was decoded yet, its entity does not exist: the
// counters inside the stripe counter, which stand at their starts, are set
// to their ends so that the odometer carries out of the stripe counter to
// the next entity that exists (or ends the image).
CoreResult skipStripeBeyondNewHeight(DecoderState* st) {
    if (stripeCounter(st) < st->stripeCount || st->lineX != 0 || st->lineInStripe != 0 || st->skippedData != 0)
        return kStatusMoreData;
    const uint32_t limits[3] = {st->stripeCount - 1, st->D, uint32_t(st->P) - 1};
    for (uint32_t role = 0; role < 3; ++role)
        if (st->counterAt[role] >= st->counterAt[kStripeCounter]) st->counter[st->counterAt[role]] = limits[role];
    return advanceCounters(st);
}

// True while the current stripe data entity belongs to a layer above the
// target (for D = 0 the target is kNoTargetLayer and nothing is skipped), or
// to one without a decoder (the target was given up once the wanted layer
// was complete).
inline bool skippingEntity(const DecoderState* st) {
    const uint32_t layer = layerCounter(st);
    return layer > st->targetLayer || layer >= st->layersHeld;
}

// The end of a stripe that was stepped over: nothing decoded, nothing to deliver.
CoreResult endSkippedStripe(DecoderState* st) {
    st->atMoveCount = 0;
    st->skippedData = 0;
    st->tpPending = 1;
    return advanceCounters(st);
}

CoreResult endStripe(DecoderState* st, const DecodeRequest* request, uint8_t* output, StripeRoutine routine,
                     uint8_t code) {
    if (skippingEntity(st)) return endSkippedStripe(st);
    // The decoder meets the marker and completes the stripe from zero bits.
    routine(st, st->markerBuf, 2, request);
    const CoreResult delivered = deliverStripe(st, request, output);
    if (delivered < 1) return delivered;
    const uint32_t plane = planeCounter(st), layer = layerCounter(st);
    const bool lastStripe = uint64_t(stripeCounter(st)) + 1 >= st->stripeCount;
    if (lastStripe) spentLayerDone(st, plane, layer);
    ArithDecoder& dec = st->coders[plane][layer];
    dec.keepContexts = (!lastStripe && code == kSdnorm) ? 1 : 0;
    resetArithDecoder(&dec);
    st->resetSeen[plane][layer] = code == kSdrst ? 1 : 0;
    st->lineX = 0;
    st->lineInStripe = 0;
    st->atMoveCount = 0;
    st->tpPending = 1;
    return advanceCounters(st);
}

CoreResult handleSegment(DecoderState* st, const DecodeRequest* request, uint8_t* output, StripeRoutine routine) {
    const uint8_t* m = st->markerBuf;
    switch (m[1]) {
    case kStuff:
        // A data byte 0xFF whose two bytes arrived apart; a stripe that is
        // already complete takes nothing, and data after its last row is a fault.
        if (skippingEntity(st)) {
            st->skippedData = 1;
            return kStatusMoreData;
        }
        return routine(st, m, 2, request) == 2 ? kStatusMoreData : kCoreBadStream;
    case kComment:
        st->commentSkip = readBe32(m + 2);
        return kStatusMoreData;
    case kAtmove: {
        if (st->atMoveCount >= kMaxAtMoves) return kCoreBadStream;
        const uint32_t tx = m[6];
        if (tx > st->MX) return kCoreBadStream;
        // A stripe stepped over uses no AT position: the segment is only checked.
        if (skippingEntity(st)) {
            ++st->atMoveCount;
            return kStatusMoreData;
        }
        st->atMoveLine[st->atMoveCount] = readBe32(m + 2);
        st->atMoveTx[st->atMoveCount] = tx;
        ++st->atMoveCount;
        return kStatusMoreData;
    }
    case kNewlen: {
        const uint32_t v = readBe32(m + 2);
        if (v > st->YD || (st->OPTIONS & kOptVLength) == 0 || v == 0) return kCoreBadStream;
        st->YD = v;
        st->stripeCount = ceilDiv(layerHeight(st, 0), st->L0);
        return skipStripeBeyondNewHeight(st);
    }
    case kAbort:
        return kStatusAborted;
    default:  // SDNORM or SDRST
        return endStripe(st, request, output, routine, m[1]);
    }
}

}  // namespace

CoreResult feedDecoder(DecoderState* st, const uint8_t* bytes, uint32_t length, uint16_t* consumed,
                       const DecodeRequest* request, uint8_t* output, StripeRoutine routine) {
    const uint16_t len = uint16_t(length);
    if (consumed == nullptr || bytes == nullptr || len == 0) return kCoreInvalidArgument;
    // The first stripe's buffer, once the caller has settled the target layer.
    const CoreResult ready = prepareLayerBuffer(st);
    if (ready != kCoreOk) return ready;
    while (*consumed < len) {
        const uint32_t at = *consumed;
        const uint32_t left = len - at;
        if (st->commentSkip > 0) {
            const uint32_t n = st->commentSkip < left ? st->commentSkip : left;
            st->commentSkip -= n;
            *consumed = uint16_t(at + n);
            continue;
        }
        if (st->markerLen == 0) {
            if (bytes[at] == kEsc) {
                st->markerBuf[0] = kEsc;
                st->markerLen = 1;
                *consumed = uint16_t(at + 1);
                continue;
            }
            if (skippingEntity(st)) {
                // Data of a stripe stepped over: on to the next marker.
                const void* esc = std::memchr(bytes + at, kEsc, left);
                const uint32_t run = esc ? uint32_t(static_cast<const uint8_t*>(esc) - (bytes + at)) : left;
                st->skippedData = 1;
                *consumed = uint16_t(at + run);
                continue;
            }
            uint32_t used = routine(st, bytes + at, left, request);
            // The routine leaves bytes only once its stripe is complete (or at a
            // final lone ESC). Trailing 0x00 bytes there carry nothing the zero
            // bits fed after the marker would not: an encoder may keep them, so
            // they are passed over; any other data after the last row is a fault.
            while (used < left && bytes[at + used] == 0x00) ++used;
            *consumed = uint16_t(at + used);
            if (used < left && bytes[at + used] != kEsc) return kCoreBadStream;
            continue;
        }
        // A marker is open: collect its code byte, then the rest of the segment.
        uint32_t pos = at;
        if (st->markerLen < 2) st->markerBuf[st->markerLen++] = bytes[pos++];
        const uint32_t need = segmentLength(st->markerBuf[1]);
        if (need == 0) return kCoreBadStream;
        while (st->markerLen < need && pos < len) st->markerBuf[st->markerLen++] = bytes[pos++];
        *consumed = uint16_t(pos);
        if (st->markerLen < need) break;
        st->markerLen = 0;
        const CoreResult status = handleSegment(st, request, output, routine);
        if (status != kStatusMoreData) return status;
    }
    return kStatusMoreData;
}

}  // namespace jbig
