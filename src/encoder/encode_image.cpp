// Encoding driver: reads the bitmap one stripe window at a time, builds the
// lower layers by reduction, codes layers D .. 0 stripe by stripe and plane by
// plane, and finally reorders the layers inside the output file.
#include "encoder/encode_image.h"

#include "encoder/byte_sink.h"
#include "encoder/diff_stripe.h"
#include "encoder/encode_request.h"
#include "encoder/encoder_memory.h"
#include "encoder/encoder_state.h"
#include "encoder/file_reorder.h"
#include "encoder/lowest_stripe.h"
#include "encoder/resolution_reduction.h"
#include "encoder/stripe_window.h"
#include "format/layers.h"
#include "format/core_result.h"
#include "jbig_host_kernel.h"

namespace jbig {

namespace {

// The driver's own working memory.
struct DriverMemory {
    // Working images of the layers below H. Two sets suffice because coding layer d needs only
    // layers d and d - 1; encodeImage frees both sets and the positions on every path.
    uint8_t** setA;      // P images of layer H - 1, later H - 3, ...
    uint8_t** setB;      // P images of layer H - 2, later H - 4, ...
    int32_t* positions;  // file offset of every coded layer
};

uint32_t layerWidth(const EncoderState& st, uint32_t d) { return ceilShift(st.width, st.halvings - d); }
uint32_t layerHeight(const EncoderState& st, uint32_t d) { return ceilShift(st.height, st.halvings - d); }
// Widened to 64 bits before the multiplication, so the size of a large layer cannot wrap.
uint64_t layerBytes(const EncoderState& st, uint32_t d) {
    return uint64_t(bytesForPixels(layerWidth(st, d))) * layerHeight(st, d);
}

// Also takes a set that was never allocated, so the caller can release both sets without tracking
// how far the run got.
void freeImageSet(uint8_t**& set, uint32_t P) {
    if (set == nullptr) return;
    for (uint32_t p = 0; p < P; ++p) freeBlock(set[p]);
    freeBlock(set);
}

// A pointer array of P null images.
uint8_t** newImageSet(uint32_t P) {
    uint8_t** set = allocArray<uint8_t*>(P);
    if (set != nullptr)
        for (uint32_t p = 0; p < P; ++p) set[p] = nullptr;
    return set;
}

// Stops at the first failed allocation and leaves the images already made in the set; their
// release is up to the owner of the set.
int32_t fillImageSet(uint8_t** set, uint32_t P, uint64_t bytes) {
    for (uint32_t p = 0; p < P; ++p) {
        set[p] = allocArray<uint8_t>(bytes);
        if (set[p] == nullptr) return kCoreNoMemory;
    }
    return kCoreOk;
}

// Builds stripeRows[s][layer][plane]. Each level is filled with null before the next is allocated,
// so an early return leaves null entries, not stray pointers.
int32_t buildStripeTable(EncoderState* st) {
    const uint32_t N = st->stripeCount, layers = uint32_t(st->halvings) + 1, P = st->P;
    st->stripeRows = allocArray<uint8_t***>(N);
    if (st->stripeRows == nullptr) return kCoreNoMemory;
    for (uint32_t s = 0; s < N; ++s) st->stripeRows[s] = nullptr;
    for (uint32_t s = 0; s < N; ++s) {
        uint8_t*** entry = allocArray<uint8_t**>(layers);
        if (entry == nullptr) return kCoreNoMemory;
        for (uint32_t j = 0; j < layers; ++j) entry[j] = nullptr;
        st->stripeRows[s] = entry;
        for (uint32_t j = 0; j < layers; ++j) {
            entry[j] = newImageSet(P);
            if (entry[j] == nullptr) return kCoreNoMemory;
        }
    }
    return kCoreOk;
}

// The sink must be open; memory output holds a single layer (nothing to reorder).
int32_t checkDriverInputs(const EncoderState* st) {
    if (st->sink == nullptr || st->sink->staging == nullptr || st->coders == nullptr ||
        st->atOffsets == nullptr || st->tpdMarks == nullptr)
        return kCoreInvalidArgument;
    if (st->memoryOutput != 0 && st->halvings != 0) return kCoreInvalidArgument;
    return kCoreOk;
}

// Works from layer H down to 0. Each pass first makes layer d - 1 where it does not exist yet,
// then codes layer d in all stripes and planes, because differential coding reads both.
int32_t runLayers(EncoderState* st, RowIntake* in, DriverMemory* mem) {
    const uint32_t H = st->halvings, D = st->D, P = st->P, N = st->stripeCount;
    const uint32_t L = st->stripeLines;
    if (st->stripeRows == nullptr) {
        const int32_t r = buildStripeTable(st);
        if (r != kCoreOk) return r;
    }
    if (H > 0) {
        mem->setA = newImageSet(P);
        if (mem->setA == nullptr) return kCoreNoMemory;
        // Layer H - 1 is the largest this set ever holds; H - 3 and below reuse the same buffers.
        int32_t r = fillImageSet(mem->setA, P, layerBytes(*st, H - 1));
        if (r != kCoreOk) return r;
        mem->positions = allocArray<int32_t>(H + 1);
        if (mem->positions == nullptr) return kCoreNoMemory;
        if (H > 1) {
            mem->setB = newImageSet(P);
            if (mem->setB == nullptr) return kCoreNoMemory;
        }
        // The loop below never reduces layer H itself: layer H - 1 has to be filled through this
        // pointer while the stripe windows of layer H are read.
        in->halfImages = mem->setA;
    }
    // Layer d (< H) lives in set A when H - d is odd, in set B when even.
    auto imageSet = [&](uint32_t d) { return ((H - d) & 1) != 0 ? mem->setA : mem->setB; };

    // The decrement sits in the condition, so the unsigned d takes the values H .. 0 without
    // wrapping below zero inside the body.
    for (uint32_t d = H + 1; d-- > 0;) {
        const bool coded = d == 0 || d <= D;
        const uint32_t bpl = bytesForPixels(layerWidth(*st, d));
        const uint32_t lowBpl = d > 0 ? bytesForPixels(layerWidth(*st, d - 1)) : 0;
        // Reducing into the other set overwrites layer d + 1 when d < H - 1. That is harmless
        // here, since the previous pass has finished coding it.
        if (H > 1 && d > 0 && d < H) {
            if (d == H - 1) {
                const int32_t r = fillImageSet(mem->setB, P, layerBytes(*st, H - 2));
                if (r != kCoreOk) return r;
            }
            // Stripes of a coded layer that end with SDRST see white above them.
            const uint64_t restart =
                (st->params.stripeEnd == StripeEnd::sdrst && d <= D) ? uint64_t(L) << d : 0;
            for (uint32_t p = 0; p < P; ++p) {
                const int32_t r = reducePlane(imageSet(d)[p], imageSet(d - 1)[p], layerWidth(*st, d),
                                              layerHeight(*st, d), restart);
                if (r != kCoreOk) return r;
            }
        }
        // Layers above D still go through this loop: layer H must be read even when it is not
        // coded, as the lower layers derive from it.
        for (uint32_t s = 0; s < N; ++s) {
            if (d == H) {
                const int32_t r = readStripeWindow(st, in, s);
                if (r != kCoreOk) return r;
            }
            uint8_t** windows = st->stripeRows[s][d];
            for (uint32_t p = 0; p < P; ++p) {
                if (coded) {
                    if (H > 0 && s == 0 && p == 0) {
                        // A seek by 0 from the current position only reports the offset at which
                        // this layer's first stripe begins. Entries above D stay unwritten.
                        const int32_t at = hostSeek(st->sink->handle, 0, hostSeekCurrent);
                        if (at < 0) return kCoreWriteFailed;
                        mem->positions[d] = at;
                    }
                    const uint64_t firstLine = uint64_t(s) * L << d;
                    // For layer H this is the start of the window, where encodeDiffStripe skips
                    // two lines when s > 0; for lower layers it points into a whole image, so the
                    // lines above are reached directly.
                    st->hiRows = d == H ? windows[p] : imageSet(d)[p] + firstLine * bpl;
                    int32_t r;
                    if (d == 0) {
                        r = encodeLowestStripe(st, s, p);
                    } else {
                        st->loRows = imageSet(d - 1)[p] + (firstLine >> 1) * lowBpl;
                        r = encodeDiffStripe(st, s, d, p);
                    }
                    // The stripe coders return 1 on success; a lower result ends the run and is
                    // passed on unchanged.
                    if (r < 1) return r;
                }
                freeBlock(windows[p]);
            }
        }
    }
    if (H > 0) return reorderLayers(in->request, st->sink->handle, mem->positions, D, st->sink->staging);
    return kCoreOk;
}

}  // namespace

int32_t encodeImage(EncoderState* st, const EncodeRequest* request) {
    RowIntake in{};
    in.request = request;
    in.rowCache = request != nullptr && request->eachRowOnce;
    in.lastFetched = -1;
    DriverMemory mem{nullptr, nullptr, nullptr};
    int32_t r = checkDriverInputs(st);
    if (r == kCoreOk) r = runLayers(st, &in, &mem);
    // Cleanup runs after failures as well. The next lines still read st->P, so the plane count
    // must outlive the release of the buffers.
    freeEncoderBuffers(st);
    freeImageSet(mem.setA, st->P);
    freeImageSet(mem.setB, st->P);
    freeBlock(mem.positions);
    releaseRowIntake(&in);
    return r;
}

namespace {

struct MemoryRows {
    const uint8_t* pixels;
    uint64_t stride;
};

// Hands out a pointer into the caller's bitmap without copying, so the pixels must stay valid
// until encoding ends.
int32_t memoryRowIn(void* context, uint32_t row, const uint8_t** bytes, uint32_t* length) {
    const auto* rows = static_cast<const MemoryRows*>(context);
    *bytes = rows->pixels + uint64_t(row) * rows->stride;
    *length = rows->stride > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(rows->stride);
    return kCoreOk;
}

}  // namespace

int32_t encodeRows(EncoderState* st, const uint8_t* pixels) {
    // Rows hold P bits per pixel, padded to 32-bit units: P = 1 and width 33 give (33 + 31) / 32 =
    // 2 units, or 8 bytes.
    MemoryRows rows{pixels, ((uint64_t(st->P) * st->width + 31) / 32) * 4};
    EncodeRequest request{};
    request.width = st->width;
    request.height = st->height;
    request.planes = st->P;
    request.rowIn = pixels != nullptr ? memoryRowIn : nullptr;
    // Points at a local, which is sufficient because encodeImage finishes before this function
    // returns.
    request.context = &rows;
    request.rowBytes = uint32_t(rows.stride > 0xFFFFFFFFu ? 0xFFFFFFFFu : rows.stride);
    return encodeImage(st, &request);
}

}  // namespace jbig
