// A host's side of the module's callbacks: the pixel store and bitmap
// records of an image, and the row callback of a load and the three
// callbacks of a save, each handing its call to the object that hosts the
// bitmap. The module gives every callback the bitmap of its request, so the
// bitmap leads back to its host: no global state, any number of loads and
// saves at once. Header only; used by the program, the tests, the fuzz
// harnesses and the benchmarks.
#pragma once

#include <cstdint>

#include "jbig_filter.h"
#include "jbig_host_kernel.h"

namespace jbig::host {

// A store of w x h pixels of `bits` bits, rows `stride` bytes apart, first
// row at the top; no palette.
inline void initPixelStore(HostPixelStore& store, uint8_t* pixels, uint32_t stride, uint32_t w, uint32_t h,
                           uint32_t bits) {
    store = HostPixelStore{};
    store.pixels = pixels;
    store.stride = stride;
    store.width = w;
    store.height = h;
    store.bitsPerPixel = bits;
    store.orientation = 1;
}

// A bitmap record of w x h pixels over `store` (null: none), first row at
// the top, flags clear.
inline void initHostBitmap(HostBitmap& bitmap, HostPixelStore* store, uint32_t w, uint32_t h, uint32_t bits,
                           uint32_t stride) {
    bitmap = HostBitmap{};
    bitmap.kernelData = store;
    bitmap.width = w;
    bitmap.height = h;
    bitmap.bitsPerPixel = bits;
    bitmap.bytesPerLine = stride;
    bitmap.orientation = 1;
}

// The bitmap a request is given: a host bitmap that knows its host.
template <typename Host>
struct HostedBitmap : HostBitmap {
    Host* host = nullptr;
};

// The module's callbacks for a Host, each calling the Host member of the
// same job with the callback's other arguments:
//   onRow(info, row, flags, rowNumber, rowCount, userValue)
//   onSaveBegin(working, bitsPerPixel, optionsWord, rowBuffer, one, passThroughA, passThroughB, paletteBlock)
//   onRowFetch(working, rowBuffer, rowNumber, rowCount, optionsWord, passThroughA, passThroughB, paletteBlock)
//   onSaveEnd(working, optionsWord, rowBuffer, paletteBlock)
// A host that only loads needs onRow only.
template <typename Host>
struct ModuleCallbacks {
    static Host& hostOf(HostBitmap* bitmap) { return *static_cast<HostedBitmap<Host>*>(bitmap)->host; }

    static int32_t row(FileInfo* info, HostBitmap* bitmap, const uint8_t* row, uint32_t flags, uint32_t rowNumber,
                       uint32_t rowCount, uint32_t userValue) {
        return hostOf(bitmap).onRow(info, row, flags, rowNumber, rowCount, userValue);
    }
    static int32_t saveBegin(HostBitmap* bitmap, HostBitmap** working, uint32_t bitsPerPixel, uint32_t* optionsWord,
                             uint8_t** rowBuffer, int32_t one, uint32_t passThroughA, uint32_t passThroughB,
                             uint8_t** paletteBlock) {
        return hostOf(bitmap).onSaveBegin(working, bitsPerPixel, optionsWord, rowBuffer, one, passThroughA,
                                          passThroughB, paletteBlock);
    }
    static int32_t rowFetch(HostBitmap* bitmap, HostBitmap* working, uint8_t* rowBuffer, uint32_t rowNumber,
                            uint32_t rowCount, uint32_t optionsWord, uint32_t passThroughA, uint32_t passThroughB,
                            uint8_t* paletteBlock) {
        return hostOf(bitmap).onRowFetch(working, rowBuffer, rowNumber, rowCount, optionsWord, passThroughA,
                                         passThroughB, paletteBlock);
    }
    static int32_t saveEnd(HostBitmap* bitmap, HostBitmap** working, uint32_t* optionsWord, uint8_t** rowBuffer,
                           uint8_t** paletteBlock) {
        return hostOf(bitmap).onSaveEnd(working, optionsWord, rowBuffer, paletteBlock);
    }
};

// fltLoad of fileName into the host's bitmap (its width and height choose
// the layer), the rows to Host::onRow.
template <typename Host>
LoadRequest loadRequestFor(HostedBitmap<Host>& bitmap, const char* fileName, FileInfo* info,
                           const LayerSelect* layerSelect, uint32_t userValue = 0) {
    return LoadRequest{fileName, &bitmap, ModuleCallbacks<Host>::row, userValue, info, layerSelect};
}

// fltSave of the host's bitmap into fileName as formatCode, the rows from
// Host's save members; options, pass-through values, layers and the wanted
// size are left 0 for the caller.
template <typename Host>
SaveRequest saveRequestFor(HostedBitmap<Host>& bitmap, const char* fileName, uint32_t bitsPerPixel,
                           int32_t formatCode) {
    SaveRequest request{};
    request.fileName = fileName;
    request.bitmap = &bitmap;
    request.bitsPerPixel = bitsPerPixel;
    request.formatCode = formatCode;
    request.saveBegin = ModuleCallbacks<Host>::saveBegin;
    request.saveEnd = ModuleCallbacks<Host>::saveEnd;
    request.rowFetch = ModuleCallbacks<Host>::rowFetch;
    return request;
}

}  // namespace jbig::host
