// Saving entry points: fltSave (host bitmap into a JBIG file, through the
// host's save callbacks) and fltSaveBuffer (pixel rows into a memory stream).
#include <cstring>

#include "encoder/byte_sink.h"
#include "encoder/encode_image.h"
#include "encoder/encoder_memory.h"
#include "encoder/encoder_state.h"
#include "filter/save_setup.h"
#include "format/bih.h"
#include "format/markers.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"

namespace jbig {

namespace {

// The 8-entry palette of format 270 at 3 bits per pixel: bit 0 of the index
// lights the first colour byte, bit 1 the second, bit 2 the third.
constexpr uint8_t kEightColours[8 * 4] = {
    0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,
    0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x00,
};

inline constexpr uint32_t kPaletteWords = 8;  // two 32-bit words before the entries

// Entry 0 black and entry 1 white (colour bytes only).
bool isBlackThenWhite(const uint8_t* entries) {
    return entries[0] == 0 && entries[1] == 0 && entries[2] == 0 && entries[4] == 0xFF &&
           entries[5] == 0xFF && entries[6] == 0xFF;
}

bool writesPaletteComment(uint32_t P, int32_t formatCode) { return P <= 8 && (formatCode == fmtJbig || P != 1); }

// The comment and the inversion decision read the palette block for every
// depth but a one-plane image saved without a comment.
bool needsPaletteBlock(uint32_t P, int32_t formatCode) { return writesPaletteComment(P, formatCode) || P > 8; }

// Writes the palette comment when the format and depth call for one and sets
// the encoder's row inversion. Returns 1 or fltErrWrite.
int32_t writePaletteComment(EncoderState* st, const SaveRequest* request, uint8_t* paletteBlock) {
    const uint32_t P = st->P;
    const bool comment = writesPaletteComment(P, request->formatCode);
    uint8_t* entries = paletteBlock != nullptr ? paletteBlock + kPaletteWords : nullptr;
    if (!comment) {
        if (P == 1) st->invertRows = 1;
        else if (P > 8) st->invertRows = isBlackThenWhite(entries) ? 0 : 1;
        return fltSuccess;
    }
    if (P == 1) {
        if (isBlackThenWhite(entries)) {
            st->invertRows = 1;
        } else {
            st->invertRows = 0;
            for (uint32_t i = 0; i < 4; ++i) {
                const uint8_t t = entries[i];
                entries[i] = entries[4 + i];
                entries[4 + i] = t;
            }
        }
    }
    const uint32_t entryBytes = 4u << P;
    uint8_t head[kPaletteHeadSize];
    head[0] = kEsc;
    head[1] = kComment;
    writeBe32(head + 2, entryBytes + 4);
    head[6] = uint8_t(request->bitmap->bitmapFlags);
    head[7] = 'J';
    head[8] = 'B';
    head[9] = 'G';
    const int32_t handle = st->sink->handle;
    if (hostWrite(handle, head, int32_t(kPaletteHeadSize)) != int32_t(kPaletteHeadSize)) return fltErrWrite;
    if (hostWrite(handle, entries, int32_t(entryBytes)) != int32_t(entryBytes)) return fltErrWrite;
    return fltSuccess;
}

// Everything of fltSave after the host prepared the bitmap: adjustments, the
// sink, header, palette comment and the encoding driver.
int32_t saveWithPreparedBitmap(EncoderState* st, SaveRequest* request, HostBitmap* working, uint8_t* rowBuffer,
                               uint8_t* paletteBlock, bool* driverRan) {
    HostBitmap* bitmap = request->bitmap;
    // Refused before the file is touched: what the host handed back must
    // serve the whole save.
    if (working == nullptr || rowBuffer == nullptr ||
        (paletteBlock == nullptr && needsPaletteBlock(st->P, request->formatCode)))
        return fltErrInvalidParameter;
    if (request->formatCode == fmtJbigPlain && request->bitsPerPixel == 3)
        hostConvertToPalette(bitmap, bitmap, bitmap->kernelData, 3, 0x10010, kEightColours, 0, 8, 0, 0);
    if (bitmap->orientation != 1) hostReorient(0, bitmap, bitmap->kernelData, 1);
    int32_t r = sinkOpenFile(request, st->sink, request->fileName);
    if (r != fltSuccess) return r;
    r = writeBihFile(st->sink->handle, bihParamsOf(*st));
    if (r != fltSuccess) return r;
    r = writePaletteComment(st, request, paletteBlock);
    if (r != fltSuccess) return r;
    *driverRan = true;
    return encodeHostBitmap(st, request, working, paletteBlock, rowBuffer);
}

uint32_t readLe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

}  // namespace jbig

extern "C" {

int32_t fltSave(SaveRequest* request) {
    using namespace jbig;
    if (request == nullptr || request->bitmap == nullptr || request->saveBegin == nullptr ||
        request->saveEnd == nullptr || request->rowFetch == nullptr)
        return fltErrInvalidParameter;
    EncoderState st;
    int32_t r = initEncoderForFile(&st, request);
    if (r < 1) return r;
    st.sink->handle = -1;  // not opened yet
    st.sink->staging = nullptr;

    HostBitmap* working = nullptr;
    uint8_t* rowBuffer = nullptr;
    uint8_t* paletteBlock = nullptr;
    uint32_t options = request->optionsWord;
    r = request->saveBegin(request->bitmap, &working, request->bitsPerPixel, &options, &rowBuffer, 1,
                           request->passThroughA, request->passThroughB, &paletteBlock);
    request->optionsWord = options;
    bool driverRan = false;
    if (r >= 1) r = saveWithPreparedBitmap(&st, request, working, rowBuffer, paletteBlock, &driverRan);
    if (r >= 1) r = fltSuccess;

    request->saveEnd(request->bitmap, &working, &options, &rowBuffer, &paletteBlock);
    if (!driverRan) releaseEncoder(&st);  // the driver releases its buffers itself
    // The sink is finished on every path once it was opened (what is staged
    // still reaches the file); a lost byte anywhere fails the save.
    if (st.sink->handle != -1 || st.sink->staging != nullptr) {
        const int32_t finish = sinkFinishFile(request, st.sink);
        if (r == fltSuccess && finish < 1) r = finish;
    }
    freeBlock(st.sink);
    return r;
}

int32_t fltSaveBuffer(const uint8_t* pixels, uint8_t* bitmapInfo, uint8_t* output, uint32_t* length,
                      uint32_t /*unused5*/, uint32_t /*unused6*/, uint32_t /*unused7*/,
                      uint32_t /*unused8*/, uint32_t /*unused9*/) {
    using namespace jbig;
    // Refused before anything is written: no data, or no room for the header.
    if (pixels == nullptr || bitmapInfo == nullptr || output == nullptr || length == nullptr)
        return fltErrInvalidParameter;
    if (*length < kBihSize) return fltErrInvalidParameter;
    const uint32_t height = readLe32(bitmapInfo + 8);
    const uint32_t positive = int32_t(height) < 0 ? 0u - height : height;
    std::memcpy(bitmapInfo + 8, &positive, 4);

    EncoderState st;
    int32_t r = initEncoderForBuffer(&st, bitmapInfo);
    if (r < 1) return r;
    writeBihMemory(output, bihParamsOf(st));
    *length -= kBihSize;
    r = sinkOpenMemory(st.sink, output + kBihSize, length);
    if (r < 1) {
        releaseEncoder(&st);
        freeBlock(st.sink);
        *length = kBihSize;  // the header is in the buffer, nothing behind it
        return r;
    }
    r = encodeRows(&st, pixels);
    if (r < 1) releaseEncoder(&st);
    // The length always tells how many bytes arrived, header included; coded
    // bytes that did not fit fail the save with fltErrWrite.
    const int32_t finish = sinkFinishMemory(st.sink);
    freeBlock(st.sink);
    *length += kBihSize;
    if (r < 1) return r;
    return finish < 1 ? finish : fltSuccess;
}

}  // extern "C"
