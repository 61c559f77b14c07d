/*
 * Runs PNG coding through libpng between images in memory and byte vectors. The public encodePng
 * and decodePng own or borrow the buffers and pass plain pointers to encodeRows and decodeRows,
 * which drive libpng in its required order: create, set the I/O callback, header, rows, end,
 * destroy. Any libpng error jumps back to the setjmp in these two, which frees the structs and
 * returns false.
 */
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "compare/peer_codecs.h"

namespace jbig::bench {

namespace {

// Borrowed input with a read position; pos stays at or below size, which keeps the subtraction in
// readFromMemory from wrapping.
struct ReadCursor {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void writeToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

// libpng expects exactly length bytes, so a short buffer is an error, not a partial read.
// png_error does not return; it jumps to the setjmp in decodeRows.
void readFromMemory(png_structp png, png_bytep data, png_size_t length) {
    auto* in = static_cast<ReadCursor*>(png_get_io_ptr(png));
    if (in->size - in->pos < length) png_error(png, "PNG data cut short");
    std::memcpy(data, in->data + in->pos, length);
    in->pos += length;
}

void quietWarning(png_structp, png_const_charp) {}

// Both coders below keep no C++ objects with destructors between setjmp and
// a possible longjmp out of libpng.
bool encodeRows(const PnmImage& image, const PngSettings& settings, std::vector<uint8_t>* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quietWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // setjmp yields 0 on the first pass and nonzero when libpng jumps back after an error, so both
    // failures share this cleanup. The test for info comes first, and destroying accepts a null
    // info.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, writeToVector, flushNothing);
    if (image.bilevel()) {
        png_set_IHDR(png, info, image.width, image.height, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        // Entry 0 is white and entry 1 black, matching the image's own bits.
        png_color palette[2] = {{255, 255, 255}, {0, 0, 0}};
        png_set_PLTE(png, info, palette, 2);
    } else {
        png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    }
    // Negative values leave libpng's defaults alone. These settings must be in place before the
    // first row is compressed.
    if (settings.level >= 0) png_set_compression_level(png, settings.level);
    if (settings.maxMemLevel) png_set_compression_mem_level(png, 9);
    if (settings.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filters);
    png_write_info(png, info);
    for (uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + size_t(y) * image.stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool decodeRows(ReadCursor* cursor, uint32_t height, uint32_t stride, uint8_t* rows) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quietWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, cursor, readFromMemory);
    png_read_info(png, info);
    // png_read_row writes rowbytes bytes, so a wider row would overrun the caller's buffer. A
    // 1-bit row of 20 pixels takes 3 bytes and fits a stride of 4, whose last byte stays
    // untouched.
    bool ok = png_get_image_height(png, info) == height && png_get_rowbytes(png, info) <= stride;
    for (uint32_t y = 0; ok && y < height; ++y) png_read_row(png, rows + size_t(y) * stride, nullptr);
    // Reads on through the end of the file, so a stream cut off after its last row also fails.
    if (ok) png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

}  // namespace

bool encodePng(const PnmImage& image, const PngSettings& settings, std::vector<uint8_t>& out) {
    out.clear();
    return encodeRows(image, settings, &out);
}

// The cursor lives here, outside the function that calls setjmp, and starts at the first byte.
bool decodePng(const std::vector<uint8_t>& png, uint32_t height, uint32_t stride, uint8_t* rows) {
    ReadCursor cursor{png.data(), png.size(), 0};
    return decodeRows(&cursor, height, stride, rows);
}

std::string pngVersion() { return PNG_LIBPNG_VER_STRING; }

// Five masks force a single filter each; the last lets libpng choose among all five row by row.
std::vector<int> pngFilterChoices() {
    return {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH, PNG_ALL_FILTERS};
}

// Matches whole masks only, so -1 and mixed masks such as sub with up both give "default".
const char* pngFilterName(int filters) {
    switch (filters) {
        case PNG_FILTER_NONE: return "none";
        case PNG_FILTER_SUB: return "sub";
        case PNG_FILTER_UP: return "up";
        case PNG_FILTER_AVG: return "avg";
        case PNG_FILTER_PAETH: return "paeth";
        case PNG_ALL_FILTERS: return "all";
        default: return "default";
    }
}

}  // namespace jbig::bench
