// The module's one acceptance rule for a header with its height resolved.
#include "filter/entry_rule.h"

#include "decoder/decoder_state.h"
#include "format/markers.h"
#include "format/row_size.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"

namespace jbig {

namespace {
// Streams of this many planes carry their palette flags in a palette comment.
inline constexpr uint8_t kPlanesWithPaletteFlags = 16;
}  // namespace

int32_t computeImageSize(uint32_t planes, uint32_t width, uint32_t height, uint32_t* size) {
    // Widening planes to 64 bits first keeps the product from wrapping. Five planes of width 1
    // take 4 bytes here, but 5 in planeRows, so neither size covers the other.
    const uint64_t hostRow = (uint64_t(planes) * width + 31) / 32 * 4;
    const uint64_t planeRows = uint64_t(planes) * planeLineBytes(width);
    const uint64_t total = (hostRow > planeRows ? hostRow : planeRows) * height;
    // On refusal *size is left unwritten.
    if (total > UINT32_MAX) return fltErrBadFormat;
    *size = uint32_t(total);
    return fltSuccess;
}

int32_t acceptResolvedHeader(const Bih& bih) { return bih.YD == kUnknownHeight32 ? fltErrBadFormat : fltSuccess; }

int32_t acceptDeliveredLayer(const Bih& bih, uint32_t width, uint32_t height) {
    // The size itself is dropped; only whether it fits matters here.
    uint32_t size = 0;
    return computeImageSize(bih.P, width, height, &size);
}

int32_t acceptWantedLayer(const Bih& bih, uint32_t wantedWidth, uint32_t wantedHeight) {
    // Layer D is the full image, so with D = 3 and target layer 1 both sides are halved twice.
    const uint32_t halvings = uint32_t(bih.D) - targetLayerFor(bih, wantedWidth, wantedHeight);
    return acceptDeliveredLayer(bih, layerSize(bih.XD, halvings), layerSize(bih.YD, halvings));
}

int32_t acceptStreamLength(const Bih& bih, uint64_t streamBytes) {
    return bih.P == kPlanesWithPaletteFlags && streamBytes < kBihSize + kPaletteHeadSize ? fltErrRead : fltSuccess;
}

int32_t acceptFileLength(int32_t handle, const Bih& bih) {
    if (bih.P != kPlanesWithPaletteFlags) return fltSuccess;
    const int32_t position = hostSeek(handle, 0, hostSeekCurrent);
    const int32_t end = hostSeek(handle, 0, hostSeekEnd);
    // loadFileCounted goes on reading the palette and stripe data from this position, so failing
    // to return to it counts as a read error. The sign tests come first, so a failed seek's result
    // is never used as an offset.
    if (position < 0 || end < 0 || hostSeek(handle, position, hostSeekSet) != position) return fltErrRead;
    return acceptStreamLength(bih, uint64_t(end));
}

}  // namespace jbig
