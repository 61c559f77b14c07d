// Encoder state of one save: geometry, header parameters, the per-plane
// arithmetic coders and the working buffers of the encoding driver; its two
// set-ups (file save, memory save) and its two releases.
#pragma once

#include <cstdint>

#include "arith/arith_encoder.h"
#include "encoder/coding_params.h"
#include "format/bih.h"
#include "format/row_size.h"

namespace jbig {

struct ByteSink;
struct EncodeRequest;
struct EncoderLoops;

struct EncoderState {
    uint8_t halvings;       // H: halvings from the saved bitmap down to layer 0
    uint8_t DL;
    uint8_t D;              // highest coded layer, D <= H
    uint8_t P;
    uint32_t width;         // of the bitmap being saved
    uint32_t height;
    uint32_t L0;            // as written into the header (0xFFFFFFFF: one stripe)
    uint16_t stripeCount;
    uint8_t MX;
    uint8_t MY;
    uint8_t ORDER;
    uint8_t OPTIONS;
    const uint8_t* dpTable;
    ByteSink* sink;
    const uint8_t* reductionTable;
    uint8_t* atOffsets;     // per plane: TX in force
    ArithEncoder* coders;   // per plane
    const uint8_t* hiRows;  // set by the driver before each stripe-encoder call
    const uint8_t* loRows;
    uint8_t**** stripeRows; // [stripe][layer 0..H][plane] window buffers
    uint8_t* tpdMarks;      // ceilShift(width, 1) marks for differential typical prediction
    uint32_t invertRows;
    uint32_t memoryOutput;
    // Coding choices (modulePreset() for the module's own saves) and the
    // lines per stripe at layer 0 used for the geometry: L0, or the height of
    // layer 0 when the header says "one stripe".
    CodingParams params;
    uint32_t stripeLines;
    // The compiled copy of the stripe loops to run (encoder/stripe_loops.h);
    // null, as every set-up leaves it, runs the process's choice.
    const EncoderLoops* loops;
    // Every layer's rows are stripe windows (the stripe's rows and the two
    // above them), not whole images below the top layer: what an AT hook
    // may read around a stripe (progressive_windows.h).
    uint8_t stripeWindows;
};

// Largest packed row (P x ceil(width / 8)) and stripe count the encoder takes.
inline constexpr uint32_t kMaxRowBytes = 0xFFFFu;
inline constexpr uint32_t kMaxStripes = 0xFFFFu;

// True for the plane counts the header test accepts: 1..8, 12, 16, 24, 32.
bool isSupportedPlaneCount(uint32_t P);

// The module's stripe height L0 for a bitmap of `height` rows coded with H
// halvings down to layer 0.
uint32_t moduleStripeHeight(uint32_t height, uint32_t H);

// Set-up of an encoding into a file (any number of layers, put into stream
// order in the file at the end) from the request's size, planes, layer
// setting and wanted size. params null means modulePreset(). Returns kCoreOk,
// kCoreInvalidArgument or kCoreNoMemory; nothing stays allocated on
// failure. Writes back the corrected layer setting (params->layerSetting
// kLayersFromRequest) and, for a layer setting above 0, the clamped wanted
// size.
int32_t setupFileEncoder(EncoderState* state, EncodeRequest* request, const CodingParams* params = nullptr);
// Set-up of an encoding into memory: a single resolution layer of the
// request's size and planes (its layer setting and wanted size, and
// params->layerSetting, are not read). Returns kCoreOk, kCoreInvalidArgument or kCoreNoMemory.
int32_t setupMemoryEncoder(EncoderState* state, const EncodeRequest& request,
                           const CodingParams* params = nullptr);
// Frees what a set-up allocated except the sink record; safe on null members.
void releaseEncoder(EncoderState* state);
// releaseEncoder plus the driver's stripe window table with every buffer in it.
void freeEncoderBuffers(EncoderState* state);

// The header parameters of the encoding (writeBihFile, writeBihMemory).
inline BihParams bihParamsOf(const EncoderState& st) {
    return BihParams{st.DL, st.D, st.P, st.width, st.height, st.halvings, st.L0, st.MX, st.MY, st.ORDER, st.OPTIONS};
}

// Geometry helpers shared by the driver, the row intake and the stripe encoders.
inline uint32_t bytesForPixels(uint32_t pixels) { return planeLineBytes(pixels); }
// Pixel x of a packed line (first pixel in bit 7 of byte 0).
inline uint32_t pixelAt(const uint8_t* line, uint32_t x) { return (uint32_t(line[x >> 3]) >> (7 - (x & 7))) & 1u; }
// Rows of the bitmap in one stripe: stripeLines x 2^H (64-bit: it may exceed the height).
inline uint64_t bitmapStripeRows(const EncoderState& st) {
    return uint64_t(st.stripeLines) << st.halvings;
}

}  // namespace jbig
