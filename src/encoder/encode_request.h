// What drives one encoding: the image's size and depth, where its rows come
// from (a function and its context), the layer setting and the wanted size
// of the top layer. The doors fill it from their own records (the module's
// save request, the library's options, the tuned encoder's image).
#pragma once

#include <cstdint>

namespace jbig {

// Hands over row `row` of the image (0 = top): *bytes points at its bytes
// and *length says how many there are (fewer than the encoder needs are
// taken as zero). Rows hold P bits per pixel, first pixel in the high bits
// of byte 0; one-bit rows are 1 = black. The bytes must stay valid until the
// next call. Returns kCoreOk, or anything else to end the encoding with
// that result (the module's door passes the host's own result on).
using RowIn = int32_t (*)(void* context, uint32_t row, const uint8_t** bytes, uint32_t* length);

struct EncodeRequest {
    uint32_t width;
    uint32_t height;
    uint32_t planes;  // P: bits per pixel
    RowIn rowIn;
    void* context;
    // Bytes each row holds at most (what the row cache keeps of a row).
    uint32_t rowBytes;
    // Asks rowIn for every row once: rows shared by two stripe windows are
    // kept by the encoder instead of being asked for again.
    bool eachRowOnce;
    // Resolution layers, 0 .. 28 (0 and 1 code one layer); the set-up lowers
    // it to what the size allows and writes that back.
    int32_t layerSetting;
    // Null, or the size the lowest coded layer is wanted near (width,
    // height; 0 leaves that side free): the set-up clamps it to the image
    // and adds halvings below the coded layers to reach it.
    uint32_t* wantedSize;
};

}  // namespace jbig
