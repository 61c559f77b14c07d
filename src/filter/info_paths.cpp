// The image-information paths behind fltInfo (what a JBIG file holds and
// which layer size the host will get) and fltEnumDimensions (the size of
// every resolution layer): each reads and parses the header once.
#include "filter/info_paths.h"

#include "decoder/decoder_state.h"
#include "filter/entry_rule.h"
#include "filter/file_height.h"
#include "format/bih.h"
#include "format/layers.h"
#include "format/markers.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"

namespace jbig {
namespace {

constexpr int32_t kOpenForReading = hostOpenReadOnly;
constexpr int32_t kReadPermission = hostModeRead;

struct LayerSize {
    uint32_t width, height;
};

// The layer the host gets for its wishes (already clamped to the image): the
// full image without wishes, else the one `layerCountFor` halvings down, the
// width deciding whenever it is given, never below layer 0.
LayerSize chooseReportedLayer(uint32_t xd, uint32_t yd, uint8_t d, uint32_t wantWidth, uint32_t wantHeight) {
    if (wantWidth == 0 && wantHeight == 0) return {xd, yd};
    int32_t n = wantWidth != 0 ? layerCountFor(xd, wantWidth) : layerCountFor(yd, wantHeight);
    if (n > int32_t(d)) n = d;
    if (n < 0) n = 0;  // only for an empty dimension, which the header test refuses
    return {layerSize(xd, uint32_t(n)), layerSize(yd, uint32_t(n))};
}

// Reads exactly `count` bytes at `offset`; 1 or fltErrRead.
int32_t readAt(int32_t handle, int32_t offset, int32_t origin, uint8_t* out, int32_t count) {
    if (hostSeek(handle, offset, origin) < 0) return fltErrRead;
    return hostRead(handle, out, count) == count ? fltSuccess : fltErrRead;
}

// Reads and checks the header, then takes the height the rows end at: the
// NEWLEN's for an open height, and for a fixed one with VLENGTH a NEWLEN
// that lowers it, as both load paths take it; then the rule every entry
// point applies to the resolved header.
int32_t readImageSize(int32_t handle, Bih* bih) {
    uint8_t header[kBihSize];
    int32_t r = readAt(handle, 0, hostSeekSet, header, int32_t(kBihSize));
    if (r != fltSuccess) return r;
    *bih = parseBih(header);
    r = acceptHeader(*bih, HeaderPolicy::kModule);
    if (r != fltSuccess) return r;
    r = streamHeightInFile(handle, *bih, &bih->YD);
    if (r != fltSuccess) return r;
    return acceptResolvedHeader(*bih);
}

// infoFlags: 2 for 12 planes; for 16 planes the flag byte of a palette
// comment right after the header, else 0.
int32_t readInfoFlags(int32_t handle, uint8_t planes, uint32_t* flags) {
    *flags = 0;
    if (planes == 12) *flags = 2;
    if (planes != 16) return fltSuccess;
    uint8_t head[kPaletteHeadSize];
    int32_t r = readAt(handle, int32_t(kBihSize), hostSeekSet, head, int32_t(kPaletteHeadSize));
    if (r != fltSuccess) return r;
    PaletteCommentFacts palette{};
    if (readPaletteCommentHead(head, planes, &palette)) *flags = palette.flags;
    return fltSuccess;
}

bool endsWithStripeEnd(const uint8_t last[2]) { return last[0] == kEsc && (last[1] == kSdnorm || last[1] == kSdrst); }

// Closes a handle the module opened on every return path.
struct OpenFile {
    int32_t handle;
    ~OpenFile() {
        if (handle != -1) hostClose(handle);
    }
};

constexpr uint16_t kFormatName[] = {'J', 'B', 'I', 'G', 0};

}  // namespace

int32_t readInfo(InfoRequest* request) {
    if (request == nullptr || request->info == nullptr) return fltErrInvalidParameter;
    FileInfo* info = request->info;
    Bih bih;
    int32_t r = readImageSize(request->fileHandle, &bih);
    if (r != fltSuccess) return r;

    if (request->wantWidth > bih.XD) request->wantWidth = bih.XD;
    if (request->wantHeight > bih.YD) request->wantHeight = bih.YD;
    const LayerSize layer = chooseReportedLayer(bih.XD, bih.YD, bih.D, request->wantWidth, request->wantHeight);
    info->width = layer.width;
    info->height = layer.height;
    info->formatCode = fmtJbig;
    info->bitsPerPixel = bih.P;

    // A layer too large to report is refused before anything else is read,
    // as fltEnumDimensions and the loads refuse it.
    r = computeImageSize(info->bitsPerPixel, info->width, info->height, &info->imageSize);
    if (r != fltSuccess) return r;
    r = readInfoFlags(request->fileHandle, bih.P, &info->infoFlags);
    if (r != fltSuccess) return r;
    info->pageCount = 1;
    for (uint32_t i = 0; i < sizeof kFormatName / sizeof kFormatName[0]; ++i) info->formatName[i] = kFormatName[i];
    return fltSuccess;
}

int32_t enumerateLayers(EnumRequest* request) {
    if (request == nullptr) return fltErrInvalidParameter;
    OpenFile file{hostOpen(request->fileName, kOpenForReading, kReadPermission)};
    if (file.handle == -1) return fltErrOpen;

    // A complete stream ends with the end of a stripe, or with the NEWLEN
    // that follows the stripe holding the last row.
    uint8_t last[6];
    int32_t r = readAt(file.handle, -2, hostSeekEnd, last + 4, 2);
    if (r != fltSuccess) return r;
    if (!endsWithStripeEnd(last + 4)) {
        if (readAt(file.handle, -6, hostSeekEnd, last, 6) != fltSuccess) return fltErrBadFormat;
        if (last[0] != kEsc || last[1] != kNewlen) return fltErrBadFormat;
    }

    Bih bih;
    r = readImageSize(file.handle, &bih);
    if (r != fltSuccess) return r;
    // The list's top entry is the full image, which fltInfo without wishes
    // reports: refused alike when its size does not fit 32 bits.
    r = acceptDeliveredLayer(bih, bih.XD, bih.YD);
    if (r != fltSuccess) return r;
    r = acceptFileLength(file.handle, bih);
    if (r != fltSuccess) return r;

    if (request->countOut != nullptr) *request->countOut = int32_t(bih.D) + 1;
    if (request->entries != nullptr) {
        // Layers 32 or more halvings down measure 1 x 1, as the decoder
        // sizes them; a shift taken modulo 32 would list them near full size.
        for (uint32_t i = 0; i <= bih.D; ++i) {
            request->entries[i].width = layerSize(bih.XD, bih.D - i);
            request->entries[i].height = layerSize(bih.YD, bih.D - i);
        }
    }
    return fltSuccess;
}

}  // namespace jbig
