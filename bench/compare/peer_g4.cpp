/*
 * Runs CCITT Group 4 coding through libtiff with a byte vector in place of a file. encodeG4 and
 * decodeG4 each wrap the vector in a MemFile and open it with openMem, whose callbacks read, write
 * and seek in that vector. The whole image travels as strip 0.
 */
#include <tiffio.h>

#include <cstring>

#include "compare/peer_codecs.h"
#include "support/g4_tags.h"

namespace jbig::bench {

namespace {

// A TIFF file in memory, behind libtiff's client procedures.
struct MemFile {
    // Borrowed: the caller's vector must outlive the TIFF handle, and closing the handle leaves it
    // intact.
    std::vector<uint8_t>* data;
    uint64_t pos;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t size) {
    MemFile& f = *static_cast<MemFile*>(h);
    if (f.pos >= f.data->size()) return 0;
    const uint64_t n = std::min<uint64_t>(uint64_t(size), f.data->size() - f.pos);
    std::memcpy(buf, f.data->data() + f.pos, n);
    f.pos += n;
    return tmsize_t(n);
}

// Overwrites bytes in place and grows the vector only past its end, so libtiff can seek back and
// patch offsets. With 100 bytes held, 8 bytes at position 96 give size 104.
tmsize_t memWrite(thandle_t h, void* buf, tmsize_t size) {
    MemFile& f = *static_cast<MemFile*>(h);
    const uint64_t end = f.pos + uint64_t(size);
    if (end > f.data->size()) f.data->resize(end);
    std::memcpy(f.data->data() + f.pos, buf, size_t(size));
    f.pos = end;
    return size;
}

toff_t memSeek(thandle_t h, toff_t off, int whence) {
    MemFile& f = *static_cast<MemFile*>(h);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.pos : f.data->size();
    f.pos = base + off;
    return f.pos;
}

int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemFile*>(h)->data->size(); }

// The mapping is the vector's own storage, so it holds only while the vector is not resized.
int memMap(thandle_t h, void** base, toff_t* size) {
    MemFile& f = *static_cast<MemFile*>(h);
    *base = f.data->data();
    *size = f.data->size();
    return 1;
}

void memUnmap(thandle_t, void*, toff_t) {}

// Passing nullptr silences libtiff warnings for the whole process, not just this handle.
TIFF* openMem(MemFile& file, const char* mode) {
    TIFFSetWarningHandler(nullptr);
    return TIFFClientOpen("memory", mode, &file, memRead, memWrite, memSeek, memClose, memSize, memMap,
                          memUnmap);
}

}  // namespace

std::string tiffVersion() {
    return std::to_string(TIFFLIB_MAJOR_VERSION) + "." + std::to_string(TIFFLIB_MINOR_VERSION) + "." +
           std::to_string(TIFFLIB_MICRO_VERSION);
}

bool encodeG4(const PnmImage& image, std::vector<uint8_t>& out) {
    out.clear();
    MemFile file{&out, 0};
    TIFF* tif = openMem(file, "w");
    if (tif == nullptr) return false;
    jbig::bench::setG4PageTags(tif, image.width, image.height);
    // The G4 coder reads the strip without changing it.
    const bool ok = TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(image.pixels.data()),
                                          tmsize_t(image.pixels.size())) >= 0;
    // Closing writes the TIFF directory, so out is a complete file only after this call.
    TIFFClose(tif);
    return ok;
}

bool decodeG4(const std::vector<uint8_t>& tiff, uint32_t height, uint32_t stride, uint8_t* rows) {
    std::vector<uint8_t>& data = const_cast<std::vector<uint8_t>&>(tiff);  // read only
    MemFile file{&data, 0};
    TIFF* tif = openMem(file, "r");  // reads the strip straight from the mapped buffer
    if (tif == nullptr) return false;
    // Widened before multiplying: 100000 rows of 50000 bytes exceed 32 bits. A strip that yields
    // any other byte count is a failure.
    const tmsize_t want = tmsize_t(uint64_t(height) * stride);
    const bool ok = TIFFReadEncodedStrip(tif, 0, rows, want) == want;
    TIFFClose(tif);
    return ok;
}

}  // namespace jbig::bench
