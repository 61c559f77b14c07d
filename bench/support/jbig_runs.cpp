/*
 * Drives the codec's save and load entry points on bench images, once through memory and once
 * through files. In memory, rows are first padded to four-byte strides by paddedRows, coded by
 * saveBufferInto or saveBuffer, and read back by loadBuffer. On the file path, saveFile and
 * loadFile build a host object on the stack whose callbacks supply or collect rows while fltSave
 * or fltLoad runs. Rows from either path can be checked against the source with samePixels.
 */
#include "support/jbig_runs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/module_callbacks.h"
#include "jbig_filter.h"

namespace jbig::bench {

std::vector<uint8_t> paddedRows(const PnmImage& image) {
    // Rounds the stride up to a multiple of four: 13 becomes 16, 16 stays 16. The added bytes stay
    // zero from the vector's fill.
    const uint32_t padded = (image.stride + 3) & ~3u;
    std::vector<uint8_t> rows(size_t(padded) * image.height, 0);
    for (uint32_t y = 0; y < image.height; ++y)
        std::memcpy(&rows[size_t(y) * padded], &image.pixels[size_t(y) * image.stride], image.stride);
    return rows;
}

// Each plane is rounded up to whole bytes on its own: 4 planes of 10 pixels take 8 bytes, not the
// 5 that 40 packed bits would need.
uint32_t deliveredRowBytes(uint32_t planes, uint32_t width) { return planes * ((width + 7) / 8); }

// Divides by two to the power of halvings, rounding up: 1001 halved twice is (1001 + 3) >> 2 =
// 251. The sum is formed in 64 bits so that sizes near the 32-bit limit do not wrap.
uint32_t halvedSize(uint32_t size, uint32_t halvings) {
    const uint64_t step = uint64_t(1) << halvings;
    return uint32_t((uint64_t(size) + step - 1) >> halvings);
}

size_t saveBufferCapacity(const PnmImage& image) {
    // Room for the worst case: the arithmetic coder can expand incompressible
    // planes slightly, and stuffing adds a byte per 0xFF.
    return size_t(image.stride) * image.height * 2 + 65536;
}

int32_t saveBufferInto(const PnmImage& image, const std::vector<uint8_t>& padded,
                       std::vector<uint8_t>& output, uint32_t& length) {
    // Windows bitmap information header: width at 4, height at 8, bit count at 14.
    uint8_t info[40] = {};
    info[0] = 40;
    const uint32_t w = image.width, h = image.height;
    std::memcpy(info + 4, &w, 4);
    std::memcpy(info + 8, &h, 4);
    info[12] = 1;
    info[14] = uint8_t(image.bitsPerPixel);
    // Only ever grows the buffer, so repeated runs reuse one allocation. Its size is therefore not
    // the stream's size; callers must go by length, which goes in as the capacity.
    if (output.size() < saveBufferCapacity(image)) output.resize(saveBufferCapacity(image));
    length = uint32_t(output.size());
    return fltSaveBuffer(padded.data(), info, output.data(), &length, 0, 0, 0, 0, 0);
}

int32_t saveBuffer(const PnmImage& image, const std::vector<uint8_t>& padded,
                   std::vector<uint8_t>& stream) {
    uint32_t length = 0;
    const int32_t r = saveBufferInto(image, padded, stream, length);
    // Trims the buffer to the coded bytes; a failed save leaves the stream empty.
    stream.resize(r == fltSuccess ? length : 0);
    return r;
}

int32_t loadBuffer(const std::vector<uint8_t>& stream, uint32_t width, uint32_t height,
                   uint8_t* rows) {
    return fltLoadBuffer(stream.data(), uint32_t(stream.size()), rows, 0, width, int32_t(height), 0,
                         0, 0);
}

// Compares only the first stride bytes of each row, so padding behind them is ignored, while
// unused bits in the last image byte do count.
bool samePixels(const PnmImage& image, const uint8_t* rows, uint32_t rowBytes) {
    if (rowBytes < image.stride) return false;
    for (uint32_t y = 0; y < image.height; ++y)
        if (std::memcmp(rows + size_t(y) * rowBytes, &image.pixels[size_t(y) * image.stride],
                        image.stride) != 0)
            return false;
    return true;
}

// Header byte 1 counts the layers above the lowest one, so a value of 2 gives 3. A result of 0
// means the file could not be opened or is shorter than 20 bytes.
uint32_t fileLayers(const std::string& fileName) {
    uint8_t header[20] = {};
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (f == nullptr) return 0;
    const bool whole = std::fread(header, 1, sizeof header, f) == sizeof header;
    std::fclose(f);
    return whole ? uint32_t(header[1]) + 1 : 0;
}

uint64_t fileSize(const std::string& fileName) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(fileName, ec);
    return ec ? 0 : uint64_t(size);
}

namespace {

// The host side of one fltSave: the image's rows through the save callbacks.
struct SaveHost {
    host::HostedBitmap<SaveHost> bitmap;
    HostBitmap working;
    const PnmImage* image;
    std::vector<uint8_t> rowBuffer;
    // Two 32-bit words, then 256 entries of 4 bytes: a grey ramp (entry 0
    // black). One-plane images saved as format 270 carry no palette comment.
    uint8_t paletteBlock[8 + 256 * 4];

    int32_t onSaveBegin(HostBitmap** workingBitmap, uint32_t, uint32_t*, uint8_t** rows, int32_t, uint32_t, uint32_t,
                        uint8_t** palette) {
        *workingBitmap = &working;
        *rows = rowBuffer.data();
        *palette = paletteBlock;
        return 1;
    }
    int32_t onRowFetch(HostBitmap*, uint8_t* rows, uint32_t rowNumber, uint32_t, uint32_t, uint32_t, uint32_t,
                       uint8_t*) {
        if (rowNumber >= image->height) return 0;
        std::memcpy(rows, &image->pixels[size_t(rowNumber) * image->stride], image->stride);
        return 1;
    }
    int32_t onSaveEnd(HostBitmap**, uint32_t*, uint8_t**, uint8_t**) { return 1; }
};

// The host side of one fltLoad: the delivered layer's rows into `out`.
struct LoadHost {
    host::HostedBitmap<LoadHost> bitmap;
    LoadedImage* out;

    int32_t onRow(FileInfo*, const uint8_t* row, uint32_t flags, uint32_t rowNumber, uint32_t, uint32_t) {
        // Returning 1 here skips the row without ending the load.
        if ((flags & 3) < 2 || rowNumber >= out->height) return 1;  // a preview row
        std::memcpy(&out->rows[size_t(rowNumber) * out->rowBytes], row, out->rowBytes);
        ++out->rowsDelivered;
        return 1;
    }
};

}  // namespace

int32_t saveFile(const PnmImage& image, const std::string& fileName, int32_t layers) {
    // Removed first so that a failed save does not leave an earlier file to be measured.
    std::remove(fileName.c_str());
    SaveHost host{};
    // No pixel store: the rows come through the row fetch only.
    host::initHostBitmap(host.bitmap, nullptr, image.width, image.height, image.bitsPerPixel, image.stride);
    host.bitmap.host = &host;
    host.working = host.bitmap;
    host.image = &image;
    host.rowBuffer.assign(image.stride, 0);
    // Entry i starts at byte 8 + 4 * i and gets i in three bytes; the fourth stays zero from the
    // initialisation of host.
    for (uint32_t i = 0; i < 256; ++i)
        for (uint32_t c = 0; c < 3; ++c) host.paletteBlock[8 + 4 * i + c] = uint8_t(i);
    uint32_t wantedSize[2] = {image.width, image.height};
    SaveRequest request = host::saveRequestFor(host.bitmap, fileName.c_str(), image.bitsPerPixel, fmtJbigPlain);
    request.optionsWord = FLT_OPTION_ROW_CACHE;
    request.layerSetting = layers > 1 ? layers : 0;
    request.wantedSize = wantedSize;
    return fltSave(&request);
}

int32_t loadFile(const std::string& fileName, uint32_t planes, uint32_t fullWidth,
                 uint32_t fullHeight, uint32_t halvings, LoadedImage& out) {
    out.width = halvedSize(fullWidth, halvings);
    out.height = halvedSize(fullHeight, halvings);
    out.rowBytes = deliveredRowBytes(planes, out.width);
    out.rowsDelivered = 0;
    // A reused buffer keeps old pixels, so rowsDelivered, not the contents, tells how many rows
    // arrived.
    out.rows.resize(size_t(out.rowBytes) * out.height);
    LoadHost host{};
    host.bitmap.width = out.width;
    host.bitmap.height = out.height;
    host.bitmap.host = &host;
    host.out = &out;
    FileInfo info{};
    info.formatCode = fmtJbigPlain;
    info.width = out.width;
    info.height = out.height;
    info.bitsPerPixel = planes;
    LayerSelect select{};
    select.previewLayers = 0;
    LoadRequest request = host::loadRequestFor(host.bitmap, fileName.c_str(), &info, &select);
    return fltLoad(&request);
}

}  // namespace jbig::bench
