// A small test host for fltSave: a bitmap held in a HostPixelStore, the three
// save callbacks serving its rows, a palette block, and a record of every
// call the module made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jbig_filter.h"
#include "host/module_callbacks.h"
#include "jbig_host_kernel.h"

namespace jbig::test {

struct SaveHost {
    HostPixelStore store{};
    host::HostedBitmap<SaveHost> bitmap;  // the bitmap being saved; also the working bitmap
    std::vector<uint8_t> image;       // the store's rows
    std::vector<uint8_t> rowBuffer;
    std::vector<uint8_t> paletteBlock;  // two 32-bit words, then 4-byte entries

    // Behaviour.
    int32_t beginResult = 1;
    int64_t failRow = -1;             // rowFetch returns failResult for this row
    int32_t failResult = 0;
    uint32_t optionsToSet = 0;        // ORed into the options word by saveBegin
    bool handNoPalette = false;       // saveBegin hands back no palette block

    // Record.
    std::vector<std::string> calls;   // "begin", "fetch", "end" in order
    std::vector<uint32_t> fetchedRows;
    std::vector<uint32_t> fetchOptions;
    uint32_t beginBitsPerPixel = 0;
    int32_t beginOne = 0;
    uint32_t passA = 0, passB = 0;
    bool endGotBeginValues = false;   // saveEnd received what saveBegin handed back
    std::vector<uint8_t> paletteAtEnd;

    SaveHost() { bitmap.host = this; }
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;

    // The module's save callbacks (host/module_callbacks.h), recording each call.
    int32_t onSaveBegin(HostBitmap** working, uint32_t bitsPerPixel, uint32_t* options, uint8_t** rows, int32_t one,
                        uint32_t passThroughA, uint32_t passThroughB, uint8_t** palette);
    int32_t onRowFetch(HostBitmap* working, uint8_t* rows, uint32_t row, uint32_t count, uint32_t options, uint32_t,
                       uint32_t, uint8_t*);
    int32_t onSaveEnd(HostBitmap** working, uint32_t* options, uint8_t** rows, uint8_t** palette);
};

// A white bitmap of w x h pixels of P bits (rows padded to 4 bytes, top row
// first) with a palette block of min(2^P, 256) entries: black then white for
// P = 1, a grey ramp otherwise.
void initSaveHost(SaveHost& host, uint32_t w, uint32_t h, uint32_t P);
// Fills the pixels with a reproducible pattern (seeded), keeping padding 0.
void fillPattern(SaveHost& host, uint32_t seed);
// Sets every bit behind the last pixel of each row (row padding) to 1: the
// module must not code them.
void dirtyPadding(SaveHost& host);
uint32_t storeStride(const SaveHost& host);
// Pixel value (P bits) at (x, y) of the store.
uint32_t pixelOf(const SaveHost& host, uint32_t x, uint32_t y);
void setPixelOf(SaveHost& host, uint32_t x, uint32_t y, uint32_t value);

// A request for saving the host's bitmap into `fileName`.
SaveRequest saveRequestFor(SaveHost& host, const char* fileName, int32_t formatCode, int32_t layerSetting,
                           uint32_t* wantedSize);

// The rows as the decoder delivers them: P x ceil(w / 8) bytes per row,
// pixels packed, padding 0.
std::vector<uint8_t> packedRows(const SaveHost& host);

// fltLoad of the top layer of `path` (w x h, P planes) under a format code:
// the rows of the delivered layer back to back, and the bitmap's colour
// count when asked for. Returns fltLoad's result, or -1000 when rows arrived
// out of order.
int32_t loadRows(const std::string& path, int32_t formatCode, uint32_t w, uint32_t h, uint32_t P,
                 std::vector<uint8_t>* rows, uint32_t* colourCount = nullptr);

}  // namespace jbig::test
