// Serving the module through the host kernel layer: host bitmaps backed by
// HostPixelStore, the row callback of a load, the three callbacks of a save.
// One session per call; no state is shared between threads.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "imageio/image.h"
#include "imageio/image_stream.h"
#include "jbig/module_loader.h"

namespace jbig::tools {

// fltInfo on a file opened through the kernel; wishes 0 = none. The request's
// wishes come back clamped.
int32_t queryInfo(const FilterModule& m, const std::string& path, uint32_t wantWidth, uint32_t wantHeight,
                  FileInfo& info);
// The same on a handle the caller opened through the kernel (and closes).
int32_t queryInfoOn(const FilterModule& m, int32_t handle, uint32_t wantWidth, uint32_t wantHeight, FileInfo& info);
// fltEnumDimensions: the size of every resolution layer, lowest first.
int32_t queryLayers(const FilterModule& m, const std::string& path, std::vector<DimensionEntry>& layers);

struct DecodeRequest {
    int32_t formatCode = fmtJbigPlain;
    uint32_t bitmapWidth = 0;   // the size the host bitmap asks for (chooses the layer)
    uint32_t bitmapHeight = 0;
    uint32_t layerWidth = 0;    // the size of the layer that this asks for
    uint32_t layerHeight = 0;
    uint32_t planes = 1;        // P
    bool paletteComment = false;
    // When set, every row goes here as it arrives (with the palette the
    // module found, empty when none) instead of into the outcome's image; a
    // false return stops the decode. The rows of the layer asked for arrive
    // in order, stripe by stripe (no previews are asked for); the forward
    // refuses any other order (the rows count as unexpected and missing).
    std::function<bool(uint32_t row, const uint8_t* pixels, const std::vector<PaletteEntry>& palette)> forward;
};

struct DecodeOutcome {
    int32_t result = 0;
    Image image;
    uint32_t rowsArrived = 0;
    uint32_t leadingRows = 0;     // rows 0, 1, ... that arrived before the first missing one
    bool outOfMemory = false;     // the layer's image could not be allocated (nothing was decoded)
    uint32_t unexpectedRows = 0;  // rows of another size or number than the layer asked for
    bool stopped = false;         // the forward said stop
};

// fltLoad into a bitmap of the layer's size; rows are placed as they arrive.
// An image that cannot be allocated sets outOfMemory and loads nothing.
DecodeOutcome decodeWithModule(const FilterModule& m, const std::string& path, const DecodeRequest& request);

struct EncodeRequest {
    int32_t formatCode = fmtJbigPlain;
    int32_t layerSetting = 0;
    bool wantSize = false;
    uint32_t wantWidth = 0, wantHeight = 0;
};

struct EncodeOutcome {
    int32_t result = 0;
    int32_t layerSetting = 0;  // as the module corrected it
    uint32_t wantWidth = 0, wantHeight = 0;
    uint32_t rowsFetched = 0;
    std::string readError;  // the row reader's message when it failed
};

// fltSave of image into path (the module creates and writes the file).
EncodeOutcome encodeWithModule(const FilterModule& m, const Image& image, const std::string& path,
                               const EncodeRequest& request);
// The same, serving the module's row fetch from a reader, row by row: for
// single-layer saves, which fetch every row once, in order. The module then
// holds only its stripe window, and the program one row.
EncodeOutcome encodeWithModule(const FilterModule& m, ImageReader& reader, const std::string& path,
                               const EncodeRequest& request);

// The palette block a save hands to the module for this image: two words,
// then 2^P entries (at least 2) in the kernel's layout.
std::vector<uint8_t> paletteBlockFor(PixelKind kind, uint32_t bits, const std::vector<PaletteEntry>& palette);

}  // namespace jbig::tools
