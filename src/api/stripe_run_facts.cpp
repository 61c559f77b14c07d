// jbig_stripe_runs and jbig_layer_stripe_runs: the runs of stripes between
// SDRST markers a decode with threads takes side by side, found by the
// stripe-end scan the decoder's runs use.
#include <cstring>

#include "decoder/decoder_state.h"
#include "format/bih.h"
#include "format/stripe_end_scan.h"
#include "jbig.h"

namespace jbig {
namespace {

// The most layers a stream may have (D is one byte).
inline constexpr uint32_t kMostLayers = 256;

// Per layer, the runs of its stripes a decode takes side by side, counted
// per plane (the planes' stripes go in step): 1 + the SDRST stripe ends that
// are not the layer's last (a layer's last stripe ends a run whatever its
// marker), as far as the bytes reach and up to a NEWLEN, ABORT or unknown
// marker. A single-layer stream keeps its count of every SDRST but the one
// that ends the image. All 0 where the decoder takes the stripes in order
// only: a progressive stream whose stripes do not come layer by layer for
// each plane, or whose lowest layer is above 0. JBIG_OK or the probe's error.
int layerStripeRuns(const void* data, size_t size, jbig_info* info, uint64_t runs[kMostLayers]) {
    std::memset(runs, 0, sizeof(uint64_t) * kMostLayers);
    const int r = jbig_probe(data, size, info);
    if (r != JBIG_OK) return r;
    const uint32_t layers = info->highest_layer + 1, planes = info->planes;
    uint8_t positions[3];
    const bool ordered = counterPositions(uint8_t(info->order), positions);
    const bool layerByLayer = positions[kLayerCounter] < positions[kStripeCounter];
    if (planes == 0 || info->lowest_layer != 0) return JBIG_OK;
    if (layers > 1 &&
        (!ordered || !layerByLayer || info->stripes == 0 || (info->order & (kOrderHiToLo | kOrderSeq)) != 0))
        return JBIG_OK;
    const uint64_t limits[3] = {info->stripes, layers, planes};
    const auto* stream = static_cast<const uint8_t*>(data);
    StripeEndScan scan;
    startStripeEndScan(&scan, uint8_t(info->options));
    uint64_t ends = 0, inside[kMostLayers] = {}, resets = 0;
    bool lastReset = false;
    for (uint64_t at = 20; at < size && !scan.stopped;) {
        ScannedEnd end = ScannedEnd::none;
        at += scanStripeEnd(&scan, stream + at, size - at, &end);
        if (end == ScannedEnd::none) continue;
        const uint64_t index = ends++;
        lastReset = end == ScannedEnd::reset;
        if (!lastReset) continue;
        ++resets;
        if (layers == 1) continue;
        // The stripe and layer of this stripe end in the stream's loop order
        // (the innermost loop counting fastest).
        uint64_t counters[3] = {}, rest = index;
        for (int pos = 2; pos >= 0; --pos) {
            uint32_t role = 0;
            while (positions[role] != pos) ++role;
            counters[role] = rest % limits[role];
            rest /= limits[role];
        }
        if (counters[kStripeCounter] + 1 < info->stripes && rest == 0) ++inside[counters[kLayerCounter]];
    }
    if (layers == 1) {
        const uint64_t all = uint64_t(info->stripes) * planes;
        runs[0] = 1 + (resets - (lastReset && ends >= all ? 1 : 0)) / planes;
        return JBIG_OK;
    }
    for (uint32_t d = 0; d < layers; ++d) runs[d] = 1 + inside[d] / planes;
    return JBIG_OK;
}

}  // namespace
}  // namespace jbig

extern "C" {

int jbig_stripe_runs(const void* data, size_t size, uint64_t* runs, int* in_parallel) {
    if (in_parallel != nullptr) *in_parallel = 0;
    if (data == nullptr || runs == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    *runs = 0;
    jbig_info info;
    uint64_t perLayer[jbig::kMostLayers];
    const int r = jbig::layerStripeRuns(data, size, &info, perLayer);
    if (r != JBIG_OK) return r;
    for (uint32_t d = 0; d <= info.highest_layer; ++d)
        if (perLayer[d] > *runs) *runs = perLayer[d];
    if (in_parallel != nullptr) *in_parallel = *runs >= 2 || (info.planes >= 2 && info.planes <= 32) ? 1 : 0;
    return JBIG_OK;
}

int jbig_layer_stripe_runs(const void* data, size_t size, uint32_t layer, uint64_t* runs) {
    if (data == nullptr || runs == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    *runs = 0;
    jbig_info info;
    uint64_t perLayer[jbig::kMostLayers];
    const int r = jbig::layerStripeRuns(data, size, &info, perLayer);
    if (r != JBIG_OK) return r;
    if (layer > info.highest_layer) return JBIG_ERR_INVALID_ARGUMENT;
    *runs = perLayer[layer];
    return JBIG_OK;
}

}  // extern "C"
