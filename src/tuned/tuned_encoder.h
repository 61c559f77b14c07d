// The tuned encoder: checks the caller's choices, splits the image into bit
// planes, decides plain or Gray-coded planes, runs the tuned search and has
// the codec core code the stream with the chosen parameters, the search's
// per-stripe offsets reaching it through the core's AT hook.
#pragma once

#include <cstdint>

#include "encoder/coding_params.h"
#include "jbig_tuned.h"

namespace jbig {

// An image in the caller's memory (jbig_tuned.h describes the layout).
struct TunedImage {
    const uint8_t* pixels;
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    uint32_t stride;
    uint32_t threads = 1;  // for the search: its planes side by side (0: one per core)
};

// 1 when image and params can be coded, else kCoreInvalidArgument.
int32_t checkTunedRequest(const TunedImage& image, const JbigTunedParams& params);

// Encodes the whole stream (header, palette comment when the planes are
// plain and 2 to 8, stripe data) into output (capacity *length; null to
// learn the length). *length receives the stream's length, also when it did
// not fit (then the result is kCoreWriteFailed). report may be null. With owned
// not null, output is not used and *owned receives the stream in a block
// from coreAlloc, which the caller frees with coreFree.
int32_t tunedEncode(const TunedImage& image, const JbigTunedParams& params, uint8_t* output,
                    uint32_t* length, JbigTunedReport* report, uint8_t** owned = nullptr);

// Encodes into the file `path` with the core's file save, which also
// codes several resolution layers (params.layers above 1).
int32_t tunedEncodeFile(const char* path, const TunedImage& image, const JbigTunedParams& params,
                        JbigTunedReport* report);

// The tuned encoder's choices for a progressive stream of layers
// resolution layers (2 and up) that another driver codes: the plane coding,
// and the search's template, stripe height and AT plan for the lowest
// layer, replayed through the AT hook of *params. The record owns the plan
// that hook reads; it lives until releaseTunedLayers.
struct TunedLayers;
// 1, kCoreInvalidArgument or kCoreNoMemory; *out is null on failure.
int32_t chooseTunedLayers(const TunedImage& image, const JbigTunedParams& params, uint32_t layers,
                          TunedLayers** out);
// The core's parameters (params->layerSetting is not used by such drivers)
// and whether the planes are Gray-coded.
const CodingParams& tunedLayersParams(const TunedLayers* choice);
bool tunedLayersGray(const TunedLayers* choice);
void releaseTunedLayers(TunedLayers* choice);

// Gray-coded values (plane j in bit j, as a plain merge delivers them) back
// to pixel values, in place.
void ungrayRows(uint8_t* rows, uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t stride);

}  // namespace jbig
