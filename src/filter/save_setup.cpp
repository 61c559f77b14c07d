// The encoder's request from the module's save records, and the host's rows
// brought into the encoder's row form.
#include "filter/save_setup.h"

#include <cstring>

#include "encoder/encode_image.h"
#include "encoder/encoder_state.h"
#include "format/bit_reversal.h"

namespace jbig {

namespace {

// What the rows of a file save come from: the request and what
// SaveBeginCallback handed back.
struct HostRows {
    const SaveRequest* request;
    HostBitmap* workingBitmap;
    uint8_t* paletteBlock;
    uint8_t* rowBuffer;
};

// Rows are changed in place in the host's single row buffer, so *bytes holds a row only until the
// next call. The inversion also relies on rowFetch refilling the buffer each time: a row left
// there would be flipped back.
int32_t hostRowIn(void* context, uint32_t row, const uint8_t** bytes, uint32_t* length) {
    const auto* host = static_cast<const HostRows*>(context);
    const SaveRequest* rq = host->request;
    uint8_t* buffer = host->rowBuffer;
    const uint32_t n = host->workingBitmap->bytesPerLine;
    const int32_t r = rq->rowFetch(rq->bitmap, host->workingBitmap, buffer, row, 1, rq->optionsWord, rq->passThroughA,
                                   rq->passThroughB, host->paletteBlock);
    // Anything but exactly fltSuccess ends here and is passed on unchanged, with *bytes and
    // *length unset.
    if (r != fltSuccess) return r;
    if (rq->formatCode == fmtJbigPlainLsb)
        for (uint32_t i = 0; i < n; ++i) buffer[i] = kBitReversal[buffer[i]];
    // Runs over all n bytes, so padding bits at the row's end flip too. With both steps, a fetched
    // 0xC4 is reversed to 0x23 and then inverted to 0xDC.
    if (host->workingBitmap->bitsPerPixel == 1)
        for (uint32_t i = 0; i < n; ++i) buffer[i] = uint8_t(~buffer[i]);
    *bytes = buffer;
    *length = n;
    return fltSuccess;
}

// memcpy because header fields may sit at unaligned addresses; the bytes are taken in the
// machine's own order.
uint32_t readLe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

EncodeRequest encodeRequestFor(const SaveRequest* request) {
    EncodeRequest encode{};
    encode.width = request->bitmap->width;
    encode.height = request->bitmap->height;
    encode.planes = request->bitsPerPixel;
    encode.layerSetting = request->layerSetting;
    encode.wantedSize = request->wantedSize;
    return encode;
}

int32_t initEncoderForFile(EncoderState* state, SaveRequest* request, const CodingParams* params) {
    if (request == nullptr || request->bitmap == nullptr) {
        setupFileEncoder(state, nullptr, params);  // leaves the state's pointers cleared
        return fltErrInvalidParameter;
    }
    EncodeRequest encode = encodeRequestFor(request);
    const int32_t r = setupFileEncoder(state, &encode, params);
    // Written back even when the set-up failed.
    request->layerSetting = encode.layerSetting;
    return r;
}

int32_t initEncoderForBuffer(EncoderState* state, const uint8_t* header, const CodingParams* params) {
    EncodeRequest encode{};
    if (header != nullptr) {
        encode.width = readLe32(header + 4);
        encode.height = readLe32(header + 8);
        // Only the low byte of the bit count is read.
        encode.planes = header[14];
    }
    // Runs even for a null header, with an all-zero request, so that the state still passes
    // through the set-up; its result is then replaced by fltErrInvalidParameter.
    const int32_t r = setupMemoryEncoder(state, encode, params);
    return header == nullptr ? fltErrInvalidParameter : r;
}

int32_t encodeHostBitmap(EncoderState* state, const SaveRequest* request, HostBitmap* workingBitmap,
                         uint8_t* paletteBlock, uint8_t* rowBuffer) {
    // Lives on this stack frame, so the context pointer is good only until encodeImage returns.
    HostRows host{request, workingBitmap, paletteBlock, rowBuffer};
    EncodeRequest encode{};
    if (request != nullptr && request->bitmap != nullptr) encode = encodeRequestFor(request);
    const bool ready =
        request != nullptr && workingBitmap != nullptr && rowBuffer != nullptr && request->rowFetch != nullptr;
    encode.rowIn = ready ? hostRowIn : nullptr;
    encode.context = &host;
    encode.rowBytes = workingBitmap != nullptr ? workingBitmap->bytesPerLine : 0;
    // fltSave stores the options word back after saveBegin, so the host's own change to this bit
    // counts here.
    encode.eachRowOnce = request != nullptr && (request->optionsWord & FLT_OPTION_ROW_CACHE) != 0;
    return encodeImage(state, &encode);
}

}  // namespace jbig
