// The two load paths: a JBIG file read through the host kernel into the
// host's bitmap row by row (fltLoad), and a stream held in memory decoded
// into a caller's buffer (fltLoadBuffer). Both report the decoder's work
// count when asked.
#include "filter/load_paths.h"

#include <cstring>

#include "decoder/decode_request.h"
#include "decoder/decoder_state.h"
#include "decoder/stream_intake.h"
#include "decoder/stripe_routines.h"
#include "filter/core_results.h"
#include "filter/entry_rule.h"
#include "filter/file_height.h"
#include "format/bih.h"
#include "format/markers.h"
#include "jbig_host_kernel.h"

namespace jbig {

namespace {

inline constexpr int32_t kFeedBlockSize = 1024;

StripeRoutine routineFor(const DecoderState& st) { return st.D == 0 ? decodeStripeFast : decodeStripeLayered; }

// Opened host file, closed on every return.
struct OpenFile {
    int32_t handle;
    ~OpenFile() { if (handle != -1) hostClose(handle); }
};
// Releases the decoder on every return, reporting its work count first.
struct DecoderGuard {
    DecoderState* st = nullptr;
    uint64_t* work = nullptr;
    ~DecoderGuard() {
        if (st == nullptr) return;
        if (work != nullptr) *work = st->work;
        releaseDecoder(st);
    }
};
struct BlockGuard {
    void* block = nullptr;
    ~BlockGuard() { if (block) hostFree(block); }
};

// Reads the header and parses it, once per place looked at, into *bih.
int32_t readHeader(int32_t handle, int32_t formatCode, Bih* bih) {
    uint8_t header[kBihSize];
    if (hostRead(handle, header, kBihSize) != int32_t(kBihSize)) return fltErrRead;
    *bih = parseBih(header);
    if (acceptHeader(*bih, HeaderPolicy::kModule) == fltSuccess) return fltSuccess;
    if (formatCode == fmtJbig) return fltErrBadFormat;
    // Other format codes look once more, 40 bytes further back.
    if (hostSeek(handle, -40, hostSeekCurrent) == -1) return fltErrBadFormat;
    if (hostRead(handle, header, kBihSize) != int32_t(kBihSize)) return fltErrBadFormat;
    *bih = parseBih(header);
    return acceptHeader(*bih, HeaderPolicy::kModule) == fltSuccess ? fltSuccess : fltErrBadFormat;
}

// The height the stream's rows end at goes into the header the decoder is
// set up from, so that it chooses the layer, sizes its buffers and flags
// the last row by the height fltInfo reports.
int32_t resolveHeight(int32_t handle, Bih* bih) {
    if (!heightIsDeferred(bih->YD) && (bih->OPTIONS & kOptVLength) == 0) return fltSuccess;
    const int32_t position = hostSeek(handle, 0, hostSeekCurrent);
    uint32_t yd = 0;
    const int32_t r = streamHeightInFile(handle, *bih, &yd);
    if (r != fltSuccess) return r;
    if (position < 0 || hostSeek(handle, position, hostSeekSet) != position) return fltErrRead;
    bih->YD = yd;
    return fltSuccess;
}

// Reads the palette comment whose 10-byte head was just read. At most 2^P
// entries are installed; whatever the comment holds beyond them is left to
// the intake to skip. A comment too short to hold its own head is not a
// palette comment and goes to the intake whole.
int32_t readPalette(int32_t handle, DecoderState& st, const LoadRequest& request,
                    const PaletteCommentFacts& palette) {
    const uint32_t count = palette.entries;
    st.commentSkip = palette.rest;
    // A comment without entries still installs its (empty) palette.
    BlockGuard entries{count != 0 ? hostAlloc(count * 4) : nullptr};
    if (count != 0 && entries.block == nullptr) return fltErrNoMemory;
    if (count != 0 && hostRead(handle, entries.block, int32_t(count * 4)) != int32_t(count * 4)) return fltErrRead;
    if (request.info->formatCode == fmtJbig) {
        request.bitmap->colourCount = count;
        hostSetPalette(request.bitmap, static_cast<const uint8_t*>(entries.block), int32_t(count));
        request.bitmap->bitmapFlags = 0;
    }
    return fltSuccess;
}

// Palette comment or default palette, and the Gray-code decision.
int32_t preparePalette(int32_t handle, DecoderState& st, const LoadRequest& request) {
    const int32_t format = request.info->formatCode;
    if (st.P > 8) {
        if (format == fmtJbig) request.bitmap->bitmapFlags = 0;
        return fltSuccess;
    }
    bool taken = false;
    if (stripeDataOffset(st.OPTIONS) == kBihSize) {
        uint8_t head[kPaletteHeadSize];
        const int32_t got = hostRead(handle, head, kPaletteHeadSize);
        if (got < 0) return fltErrRead;
        // A stream shorter than a palette comment head simply has none.
        PaletteCommentFacts palette{};
        if (got == int32_t(kPaletteHeadSize) && readPaletteCommentHead(head, st.P, &palette)) {
            taken = true;
            const int32_t r = readPalette(handle, st, request, palette);
            if (r != fltSuccess) return r;
        }
        if (!taken && got > 0) hostSeek(handle, -got, hostSeekCurrent);
    }
    if (taken) return fltSuccess;
    st.grayCoded = (format == fmtJbigPlain || format == fmtJbigPlainLsb) ? 0 : 1;
    if (format == fmtJbig) {
        if (st.P == 1) {
            static constexpr uint8_t kWhiteThenBlack[8] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
            hostSetPalette(request.bitmap, kWhiteThenBlack, 2);
        } else {
            hostSetDefaultPalette(request.bitmap);
        }
        request.bitmap->bitmapFlags = 0;
    }
    return fltSuccess;
}

// A decoded row to the host's row callback, which returns 1 to go on.
bool rowToHost(void* context, const uint8_t* row, uint32_t number, uint32_t, uint32_t flags) {
    const LoadRequest* request = static_cast<const LoadRequest*>(context);
    return request->rowCallback(request->info, request->bitmap, row, flags, number, 1, request->userValue) == 1;
}

// The layer selection's preview count in the decoder's terms: previewLayers
// l from 1 to the delivered layer gives the l - 1 layers below it, 0 none,
// and any other value every layer below it.
uint32_t previewLayersFor(const LayerSelect* select) {
    if (select == nullptr) return 0;
    const int32_t l = select->previewLayers;
    if (l < 0) return kAllPreviews;
    return l == 0 ? 0 : uint32_t(l) - 1;
}

// The decoder's request for a load request: the bitmap's size chooses the
// layer, the rows go to the host's callback, least significant bit first
// for that format code.
DecodeRequest decodeRequestFor(LoadRequest* request) {
    DecodeRequest d;
    d.fitWidth = request->bitmap->width;
    d.fitHeight = request->bitmap->height;
    d.previewLayers = previewLayersFor(request->layerSelect);
    d.rowOut = rowToHost;
    d.context = request;
    d.lowBitFirst = request->info->formatCode == fmtJbigPlainLsb;
    return d;
}

}  // namespace

int32_t loadFileCounted(LoadRequest* request, uint64_t* work) {
    if (work != nullptr) *work = 0;
    if (request == nullptr) return fltErrInvalidParameter;
    if (request->fileName == nullptr) return fltErrNoFileName;
    if (request->bitmap == nullptr || request->info == nullptr || request->rowCallback == nullptr)
        return fltErrInvalidParameter;
    OpenFile file{hostOpen(request->fileName, hostOpenReadOnly, hostModeRead)};
    if (file.handle == -1) return fltErrOpen;
    Bih bih{};
    int32_t r = readHeader(file.handle, request->info->formatCode, &bih);
    if (r != fltSuccess) return r;
    r = resolveHeight(file.handle, &bih);
    if (r != fltSuccess) return r;
    // A height left open for good (no layer has a size, no host a last
    // row), and a layer too large for fltInfo to report, are refused here
    // too, before anything is allocated.
    r = acceptResolvedHeader(bih);
    if (r != fltSuccess) return r;
    r = acceptWantedLayer(bih, request->bitmap->width, request->bitmap->height);
    if (r != fltSuccess) return r;
    r = acceptFileLength(file.handle, bih);
    if (r != fltSuccess) return r;

    const DecodeRequest decode = decodeRequestFor(request);
    DecoderState st;
    const CoreResult set = setupDecoder(&st, bih, &decode, 0, 0);
    if (set != kCoreOk) return toModuleResult(set);
    DecoderGuard guard{&st, work};
    r = preparePalette(file.handle, st, *request);
    if (r != fltSuccess) return r;
    if (request->info->formatCode == fmtJbig) request->bitmap->orientation = 1;

    BlockGuard block{hostAlloc(kFeedBlockSize)};
    if (block.block == nullptr) return fltErrNoMemory;
    auto* bytes = static_cast<uint8_t*>(block.block);
    const StripeRoutine routine = routineFor(st);
    for (;;) {
        const int32_t got = hostRead(file.handle, bytes, kFeedBlockSize);
        if (got < 0) return fltErrRead;
        if (got == 0) break;  // a file that ends early keeps the rows delivered
        uint16_t consumed = 0;
        CoreResult status = kCoreMoreData;
        while (status == kCoreMoreData && consumed < got)
            status = feedDecoder(&st, bytes, uint32_t(got), &consumed, &decode, nullptr, routine);
        if (status < 0) return toModuleResult(status);
        if (status != kCoreMoreData) break;
    }
    return fltSuccess;
}

int32_t loadBufferCounted(const uint8_t* stream, uint32_t size, uint8_t* output, uint32_t wantedWidth,
                          int32_t wantedHeight, uint64_t* work) {
    if (work != nullptr) *work = 0;
    if (size < kBihSize || stream == nullptr || output == nullptr) return fltErrInvalidParameter;
    // The header test of the file paths, so that the three entry points
    // accept and refuse the same streams.
    Bih bih = parseBih(stream);
    if (acceptHeader(bih, HeaderPolicy::kModule) != fltSuccess) return fltErrBadFormat;
    const uint32_t height = wantedHeight < 0 ? 0u - uint32_t(wantedHeight) : uint32_t(wantedHeight);
    // The height the rows end at, as fltInfo reports it: a NEWLEN (with
    // VLENGTH) lowers a fixed height and states an open one. A stream that
    // leaves the height open for good has no last row, so no caller could
    // size the output for it: refused.
    uint32_t yd = 0;
    const int32_t scan = streamHeightInBuffer(bih, stream, size, &yd);
    if (scan != fltSuccess) return scan;
    if (yd == kUnknownHeight32) return fltErrBadFormat;
    bih.YD = yd;
    // The rule of the other entry points: a layer too large for fltInfo to
    // report (and for a caller to size a buffer by) is refused.
    if (acceptWantedLayer(bih, wantedWidth, height) != fltSuccess) return fltErrBadFormat;
    if (acceptStreamLength(bih, size) != fltSuccess) return fltErrRead;
    DecoderState st;
    const CoreResult set = setupDecoder(&st, bih, nullptr, wantedWidth, height);
    if (set != kCoreOk) return toModuleResult(set);
    DecoderGuard guard{&st, work};
    const StripeRoutine routine = routineFor(st);
    const uint8_t* data = stream + kBihSize;
    uint32_t left = size - kBihSize;
    CoreResult status = kCoreMoreData;
    do {
        const uint32_t piece = left < 0xFFFF ? left : 0xFFFF;
        uint16_t consumed = 0;
        status = feedDecoder(&st, data, piece, &consumed, nullptr, output, routine);
        while (status == kCoreMoreData && consumed < piece)
            status = feedDecoder(&st, data, piece, &consumed, nullptr, output, routine);
        data += piece;
        left -= piece;
    } while (status == kCoreMoreData && left > 0);
    return toModuleResult(status);
}

}  // namespace jbig

