// Encoder set-up: layers, halvings, stripe height and fixed options from a
// request, for a file or for memory; per-plane coder memory.
#include "encoder/encoder_state.h"

#include <cstring>

#include "encoder/byte_sink.h"
#include "encoder/encode_request.h"
#include "encoder/encoder_memory.h"
#include "format/bih.h"
#include "format/dp_table.h"
#include "format/layers.h"
#include "format/reduction_table.h"
#include "format/core_result.h"

namespace jbig {

namespace {

inline constexpr uint32_t kSmallestLayer0 = 8;  // layer 0 is at least 8 x 8 pixels
inline constexpr uint32_t kMaxHalvings = 31;

// Halves v until 1 is left and counts the steps, so 100 gives 6. Zero also gives 0, which is why
// the caller tests for a zero size before it uses the result.
uint32_t floorLog2(uint32_t v) {
    uint32_t r = 0;
    while (v > 1) { v >>= 1; ++r; }
    return r;
}

// Both set-ups run this before their first check, so a set-up that fails early leaves null
// pointers and the releases find nothing to free.
void clearWorkingMembers(EncoderState* st) {
    st->sink = nullptr;
    st->atOffsets = nullptr;
    st->coders = nullptr;
    st->tpdMarks = nullptr;
    st->hiRows = nullptr;
    st->loRows = nullptr;
    st->stripeRows = nullptr;
    st->invertRows = 0;
    st->loops = nullptr;
    st->stripeWindows = 0;
}

// Everything after the geometry: stripe height, options, size limits and the
// allocations. Shared by both set-ups.
int32_t finishSetup(EncoderState* st) {
    const CodingParams& cp = st->params;
    const uint32_t H = st->halvings;
    const uint32_t layer0Height = ceilShift(st->height, H);
    // L0 is the value for the header, stripeLines the one for the geometry. They differ only for a
    // single stripe, where the header's marker cannot serve as a line count and the height of
    // layer 0 stands in for it.
    if (cp.L0 == 0) {
        st->L0 = moduleStripeHeight(st->height, H);
        st->stripeLines = st->L0;
    } else if (cp.L0 == kSingleStripe) {
        st->L0 = kSingleStripe;
        st->stripeLines = layer0Height;
    } else {
        st->L0 = cp.L0;
        st->stripeLines = cp.L0;
    }
    st->MX = cp.MX;
    st->MY = 0;
    st->ORDER = kOrderIleave | kOrderSmid;
    // The prediction options depend on D, so D must be final before this function runs.
    st->OPTIONS = uint8_t(predictionOptionsFor(cp.options, st->D) |
                          (cp.lowTemplate == LowTemplate::twoLine ? kOptLrlTwo : 0));
    st->dpTable = defaultDpTable;
    st->reductionTable = resolutionReductionTable;

    // Rounds up so that a short last stripe counts: 100 lines in stripes of 3 give 34. The divisor
    // is never 0, as each case above sets a nonzero height.
    const uint64_t stripes = (uint64_t(layer0Height) + st->stripeLines - 1) / st->stripeLines;
    if (stripes > kMaxStripes) return kCoreInvalidArgument;
    st->stripeCount = uint16_t(stripes);

    // Row byte counts are 16-bit; buffers are requested from the kernel with
    // 32-bit sizes: refuse what cannot be held rather than let a size wrap.
    const uint64_t bpr = bytesForPixels(st->width);
    if (bpr * st->P > kMaxRowBytes) return kCoreInvalidArgument;
    // A stripe can reach past the end of the bitmap, so its window is cut to the image height
    // before its size is tested.
    uint64_t windowRows = bitmapStripeRows(*st) + 3;
    if (windowRows > st->height) windowRows = st->height;
    if (bpr * st->P * windowRows > 0xFFFFFFFFu) return kCoreInvalidArgument;
    // The first halving gives the largest reduced layer, so if one whole plane of it fits 32 bits,
    // the smaller layers do too.
    if (H > 0 && uint64_t(bytesForPixels(ceilShift(st->width, 1))) * ceilShift(st->height, 1) >
                     0xFFFFFFFFu)
        return kCoreInvalidArgument;

    const uint32_t P = st->P;
    st->coders = allocArray<ArithEncoder>(P);
    if (st->coders == nullptr) return kCoreNoMemory;
    // releaseEncoder walks all P coders, so each states pointer must be null before a later
    // allocation can fail.
    for (uint32_t p = 0; p < P; ++p) st->coders[p].states = nullptr;
    st->atOffsets = allocArray<uint8_t>(P);
    const uint32_t marks = ceilShift(st->width, 1);
    // Each allocation is tried only if the one before it succeeded, so a sink that is not null
    // proves all three are there.
    st->tpdMarks = st->atOffsets != nullptr ? allocArray<uint8_t>(marks) : nullptr;
    if (st->tpdMarks != nullptr) std::memset(st->tpdMarks, 2, marks);
    st->sink = st->tpdMarks != nullptr ? allocArray<ByteSink>(1) : nullptr;
    bool ok = st->sink != nullptr;
    for (uint32_t p = 0; ok && p < P; ++p) {
        st->coders[p].states = allocArray<ContextStates>(1);
        ok = st->coders[p].states != nullptr;
    }
    if (!ok) {
        // releaseEncoder leaves the sink alone, so it is freed separately here.
        releaseEncoder(st);
        freeBlock(st->sink);
        return kCoreNoMemory;
    }
    return kCoreOk;
}

int32_t adoptParams(EncoderState* st, const CodingParams* params) {
    st->params = params != nullptr ? *params : modulePreset();
    return checkCodingParams(st->params);
}

}  // namespace

// A 35th of the bitmap height within 3..32, and 3 whenever a stripe would
// cover more than 128 bitmap rows.
uint32_t moduleStripeHeight(uint32_t height, uint32_t H) {
    // A height of 1000 gives 28. With H = 2 a stripe covers 112 bitmap rows and 28 stays; with H =
    // 3 it would cover 224, so the result drops to 3.
    uint32_t L0 = height / 35;
    if (L0 > 32) L0 = 32;
    if (L0 < 3) L0 = 3;
    if ((uint64_t(L0) << H) > 128) L0 = 3;
    return L0;
}

bool isSupportedPlaneCount(uint32_t P) {
    return (P >= 1 && P <= 8) || P == 12 || P == 16 || P == 24 || P == 32;
}

int32_t setupFileEncoder(EncoderState* st, EncodeRequest* request, const CodingParams* params) {
    clearWorkingMembers(st);
    st->memoryOutput = 0;
    if (request == nullptr) return kCoreInvalidArgument;
    int32_t r = adoptParams(st, params);
    if (r != kCoreOk) return r;

    st->width = request->width;
    st->height = request->height;
    st->P = uint8_t(request->planes);
    if (!isSupportedPlaneCount(st->P)) return kCoreInvalidArgument;

    const bool layersFromRequest = st->params.layerSetting == kLayersFromRequest;
    int32_t L = layersFromRequest ? request->layerSetting : st->params.layerSetting;
    if (L < 0 || L > 28) return kCoreInvalidArgument;
    const uint32_t smaller = st->width < st->height ? st->width : st->height;
    // L layers need a smaller side of at least 2^(L + 3). For a side of 100 and L = 5 that is 256,
    // so L becomes 6 - 3 = 3, which needs only 64.
    if (smaller < (uint32_t(1) << (L + 3))) {
        const int32_t corrected = smaller == 0 ? -1 : int32_t(floorLog2(smaller)) - 3;
        L = corrected < 0 ? 0 : corrected;
    }
    if (layersFromRequest) request->layerSetting = L;

    st->DL = 0;
    // L counts layers while D is the index of the highest one, so settings 0 and 1 both give D =
    // 0.
    st->D = uint8_t(L > 0 ? L - 1 : 0);
    uint32_t H = 0;
    if (L > 0 && request->wantedSize != nullptr) {
        uint32_t* wanted = request->wantedSize;
        if (wanted[0] > st->width) wanted[0] = st->width;
        if (wanted[1] > st->height) wanted[1] = st->height;
        const int32_t byWidth = layerCountFor(st->width, wanted[0]);
        const int32_t byHeight = layerCountFor(st->height, wanted[1]);
        int32_t n;
        // A side of 0 is free and leaves the choice to the other. With both sides given, or
        // neither, the larger count wins.
        if (wanted[0] == 0 && wanted[1] != 0) n = byHeight;
        else if (wanted[0] != 0 && wanted[1] == 0) n = byWidth;
        else n = byWidth > byHeight ? byWidth : byHeight;
        // For a 100 x 100 image with D = 2 and n = 5, n falls to 1: four halvings would leave 7
        // pixels, three leave 13. H is then 3.
        if (n < 0) n = 0;
        // A wanted size below the smallest legal image gives that image:
        // layer 0 stays at least 8 x 8 and H below 32.
        while (n > 0 && (uint32_t(st->D) + uint32_t(n) > kMaxHalvings ||
                         ceilShift(st->width, uint32_t(st->D) + uint32_t(n)) < kSmallestLayer0 ||
                         ceilShift(st->height, uint32_t(st->D) + uint32_t(n)) < kSmallestLayer0))
            --n;
        H = st->D + uint32_t(n);
    } else if (L > 0) {
        H = st->D;  // no wanted size: the bitmap itself is the top layer
    }
    st->halvings = uint8_t(H);
    if (st->D > st->halvings) st->D = st->halvings;
    // Still needed after the loop above, which is skipped without a wanted size: an image under 8
    // pixels on a side is turned down here even with no halvings.
    if (ceilShift(st->width, H) < kSmallestLayer0) return kCoreInvalidArgument;
    if (ceilShift(st->height, H) < kSmallestLayer0) return kCoreInvalidArgument;
    return finishSetup(st);
}

int32_t setupMemoryEncoder(EncoderState* st, const EncodeRequest& request, const CodingParams* params) {
    clearWorkingMembers(st);
    st->memoryOutput = 1;
    int32_t r = adoptParams(st, params);
    if (r != kCoreOk) return r;
    st->width = request.width;
    st->height = request.height;
    st->P = uint8_t(request.planes);
    // With no halvings layer 0 is the image itself, so the size tests below compare width and
    // height directly.
    st->halvings = 0;
    st->D = 0;
    st->DL = 0;
    if (st->width < kSmallestLayer0) return kCoreInvalidArgument;
    if (st->height < kSmallestLayer0) return kCoreInvalidArgument;
    if (!isSupportedPlaneCount(st->P)) return kCoreInvalidArgument;
    return finishSetup(st);
}

void releaseEncoder(EncoderState* st) {
    // P must still be the count the coders were allocated for. The states go first, since their
    // pointers lie in the array freed next.
    if (st->coders != nullptr)
        for (uint32_t p = 0; p < st->P; ++p) freeBlock(st->coders[p].states);
    freeBlock(st->coders);
    freeBlock(st->atOffsets);
    freeBlock(st->tpdMarks);
}

void freeEncoderBuffers(EncoderState* st) {
    releaseEncoder(st);
    // Frees from the plane buffers outwards, because each level holds the only pointers to the
    // next. Null entries are skipped, so a partly filled table can be released if its unfilled
    // entries are null. stripeCount, halvings and P must be unchanged since it was built.
    if (st->stripeRows == nullptr) return;
    for (uint32_t s = 0; s < st->stripeCount; ++s) {
        uint8_t*** layers = st->stripeRows[s];
        if (layers == nullptr) continue;
        // Inclusive bound: H halvings make H + 1 layers, 0 to H.
        for (uint32_t j = 0; j <= st->halvings; ++j) {
            uint8_t** planes = layers[j];
            if (planes == nullptr) continue;
            for (uint32_t p = 0; p < st->P; ++p) freeBlock(planes[p]);
            freeBlock(layers[j]);
        }
        freeBlock(st->stripeRows[s]);
    }
    freeBlock(st->stripeRows);
}

}  // namespace jbig
