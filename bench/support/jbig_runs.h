// One encode or decode of an in-memory image through the module's public
// entry points, with a small in-bench host: pixel rows for fltSaveBuffer,
// the save callbacks and the row callback of fltSave/fltLoad over an
// in-memory image, and the temporary directory for the files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pnm_image.h"
#include "support/temp_dir.h"

namespace jbig::bench {

// Rows padded to a multiple of 4 bytes, as fltSaveBuffer reads them.
std::vector<uint8_t> paddedRows(const PnmImage& image);

// Bytes of one delivered row at a layer of the given width (P x ceil(w / 8)).
uint32_t deliveredRowBytes(uint32_t planes, uint32_t width);

// fltSaveBuffer: codes the padded rows into `stream` (header included).
int32_t saveBuffer(const PnmImage& image, const std::vector<uint8_t>& padded,
                   std::vector<uint8_t>& stream);

// The same into a caller's output buffer that is sized once (by
// saveBufferCapacity) and reused, so that repeated runs time the coding
// alone; `length` receives the bytes written.
size_t saveBufferCapacity(const PnmImage& image);
int32_t saveBufferInto(const PnmImage& image, const std::vector<uint8_t>& padded,
                       std::vector<uint8_t>& output, uint32_t& length);

// fltLoadBuffer of a whole stream into `rows` (sized by the caller to hold
// every delivered row), wanting the full height.
int32_t loadBuffer(const std::vector<uint8_t>& stream, uint32_t width, uint32_t height,
                   uint8_t* rows);

// Whether `rows` (delivered rows of rowBytes bytes) hold exactly the image.
bool samePixels(const PnmImage& image, const uint8_t* rows, uint32_t rowBytes);

// The benchmarks' temporary directory: in memory unless $TMPDIR names one
// (support/temp_dir.h, shared with the tests).
class TempDir : public test::TempDir {
public:
    TempDir() : test::TempDir(Base::Memory) {}
};

// fltSave of the image into `fileName` with `layers` resolution layers
// (1 = a single layer), format 270 (plain planes), rows fetched once each
// (row cache option). Any existing file is removed first.
int32_t saveFile(const PnmImage& image, const std::string& fileName, int32_t layers);

// Rows delivered by fltLoad.
struct LoadedImage {
    uint32_t width = 0, height = 0, rowBytes = 0;
    uint32_t rowsDelivered = 0;
    std::vector<uint8_t> rows;  // height x rowBytes
};

// Size of a dimension after `halvings` halvings, each rounding up.
uint32_t halvedSize(uint32_t size, uint32_t halvings);

// fltLoad of `fileName` (an image of planes x fullWidth x fullHeight) as
// format 270, asking for the layer `halvings` halvings below the full size
// (0: the full image; below fileLayers) and no previews. `out` is sized here
// and can be reused.
int32_t loadFile(const std::string& fileName, uint32_t planes, uint32_t fullWidth,
                 uint32_t fullHeight, uint32_t halvings, LoadedImage& out);

// Resolution layers in a JBIG file (D + 1 from its header), or 0. The encoder
// codes fewer than asked for when the image is small.
uint32_t fileLayers(const std::string& fileName);

// Size of the file, or 0.
uint64_t fileSize(const std::string& fileName);

}  // namespace jbig::bench
