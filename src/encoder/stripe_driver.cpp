// Stripe driver: set-up for any size, and single-layer stripes as their rows
// arrive.
#include "encoder/stripe_driver.h"

#include <cstring>

#include "arith/arith_encoder.h"
#include "encoder/encoder_memory.h"
#include "encoder/encoder_state.h"
#include "encoder/lowest_stripe.h"
#include "format/bih.h"
#include "format/dp_table.h"
#include "format/layers.h"
#include "format/reduction_table.h"
#include "format/core_result.h"

namespace jbig {

namespace {

// Prepares an EncoderState and walks it through the stripe encoders in the order the stream needs.
// The layer count is capped first, then set-up fills the state, and after that either single
// stripes are coded from row windows or a whole image is coded layer by layer. The stripe encoders
// get their input through hiRows and loRows in the shared state, so one stripe of one plane is in
// hand at a time. The sink has to be attached between set-up and coding, because set-up clears the
// whole state.
inline constexpr uint32_t kSmallestLayerShift = 3;  // a reduced image keeps 2^3 pixels a side

// Counts the shifts until v is 1, so 600 gives 9. Both 0 and 1 give 0.
uint32_t floorLog2(uint32_t v) {
    uint32_t r = 0;
    while (v > 1) {
        v >>= 1;
        ++r;
    }
    return r;
}

}  // namespace

uint32_t drivenLayerCount(uint32_t width, uint32_t height, uint32_t layersWanted) {
    uint32_t L = layersWanted == 0 ? 1 : layersWanted;
    if (L > kMaxDriverLayers) L = kMaxDriverLayers;
    if (L == 1) return 1;
    const uint32_t smaller = width < height ? width : height;
    // For 1000 x 600 and 7 layers the limit is 2^10 = 1024, above 600, so L becomes 9 - 3 = 6; the
    // five halvings then leave 19 lines. The result also keeps every layer that reducePlane reads
    // above its minimum side of 8.
    if (uint64_t(smaller) < (uint64_t(1) << (L + kSmallestLayerShift))) {
        const uint32_t log = floorLog2(smaller);
        L = log > kSmallestLayerShift ? log - kSmallestLayerShift : 1;
    }
    return L == 0 ? 1 : L;
}

int32_t setupDrivenEncoder(EncoderState* st, uint32_t width, uint32_t height, uint32_t P, uint32_t layers,
                           const CodingParams& params) {
    std::memset(st, 0, sizeof *st);
    st->params = params;
    // The core's record check, with the stripe height checked here: any L0
    // from 1 up can be stated and coded.
    CodingParams checked = params;
    checked.L0 = 0;
    checked.layerSetting = 0;
    if (checkCodingParams(checked) != kCoreOk) return kCoreInvalidArgument;
    if (width == 0 || height == 0 || P == 0 || P > kMaxDriverPlanes) return kCoreInvalidArgument;
    if (layers == 0 || layers > kMaxDriverLayers) return kCoreInvalidArgument;
    const bool open = height == kUnknownHeight32;
    if (open && layers != 1) return kCoreInvalidArgument;

    st->width = width;
    st->height = height;
    st->P = uint8_t(P);
    st->DL = 0;
    st->D = uint8_t(layers - 1);
    st->halvings = st->D;
    const uint32_t layer0Height = ceilShift(height, st->halvings);
    if (params.L0 == 0) {
        st->L0 = moduleStripeHeight(height, st->halvings);
    } else {
        st->L0 = params.L0;
    }
    // Rows per stripe at layer 0 for the geometry: never above the layer's
    // height, so that one stripe covers it when L0 says so.
    st->stripeLines = (!open && st->L0 > layer0Height) ? layer0Height : st->L0;
    const uint64_t stripes = open ? 0 : (uint64_t(layer0Height) + st->stripeLines - 1) / st->stripeLines;
    st->stripeCount = uint16_t(stripes > 0xFFFF ? 0xFFFF : stripes);  // informative only here
    st->MX = params.MX;
    st->MY = 0;
    st->ORDER = kOrderIleave | kOrderSmid;
    // The prediction bits by the rule every encoder shares: no DPON with
    // differential layers.
    st->OPTIONS = uint8_t(predictionOptionsFor(params.options, st->D) |
                          (params.lowTemplate == LowTemplate::twoLine ? kOptLrlTwo : 0) |
                          (open ? kOptVLength : 0));
    st->dpTable = defaultDpTable;
    st->reductionTable = resolutionReductionTable;
    st->memoryOutput = 1;

    st->coders = allocArray<ArithEncoder>(P);
    if (st->coders == nullptr) return kCoreNoMemory;
    for (uint32_t p = 0; p < P; ++p) st->coders[p].states = nullptr;
    bool ok = true;
    for (uint32_t p = 0; ok && p < P; ++p) {
        st->coders[p].states = allocArray<ContextStates>(1);
        ok = st->coders[p].states != nullptr;
    }
    st->atOffsets = ok ? allocArray<uint8_t>(P) : nullptr;
    if (st->atOffsets == nullptr) {
        releaseDrivenEncoder(st);
        return kCoreNoMemory;
    }
    std::memset(st->atOffsets, 0, P);
    // Typical prediction marks serve the differential layers only.
    if (st->D > 0) {
        const uint32_t marks = ceilShift(width, 1);
        st->tpdMarks = allocArray<uint8_t>(marks);
        if (st->tpdMarks == nullptr) {
            releaseDrivenEncoder(st);
            return kCoreNoMemory;
        }
        std::memset(st->tpdMarks, 2, marks);
    }
    return kCoreOk;
}

void releaseDrivenEncoder(EncoderState* st) { releaseEncoder(st); }

void drivenHeader(const EncoderState& st, uint8_t out[20]) {
    Bih bih{};
    bih.DL = st.DL;
    bih.D = st.D;
    bih.P = st.P;
    bih.XD = st.width;
    bih.YD = st.height;
    // States L0 as requested, not stripeLines, which may have been lowered to the height of layer
    // 0.
    bih.L0 = st.L0;
    bih.MX = st.MX;
    bih.MY = st.MY;
    bih.ORDER = st.ORDER;
    bih.OPTIONS = st.OPTIONS;
    serializeBih(bih, out);
}

int32_t codeDrivenStripe(EncoderState* st, uint32_t s, uint8_t* const* windows) {
    for (uint32_t p = 0; p < st->P; ++p) {
        st->hiRows = windows[p];
        const int32_t r = encodeLowestStripe(st, s, p);
        if (r < 1) return r;
    }
    return kCoreOk;
}

}  // namespace jbig
