// PNG reader and writer (libpng): grey 1 to 16 bits (depths PNG lacks are
// stored one step deeper with an sBIT chunk naming the true depth), palette
// 1 to 8 bits, 8-bit RGB and RGBA.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imageio/image_codecs.h"

namespace jbig::tools {
namespace {

// Reads a PNG file into a whole Image and writes one back, calling libpng directly. A libpng error
// goes to onError, which stores the message and jumps back to the setjmp in readPng or writePng,
// where the libpng structs and the file are released. Bi-level samples are inverted in both
// directions, since a set bit is black in Image and white in PNG. Grey depths that PNG lacks are
// scaled up on writing and shifted down again on reading when sBIT names an accepted depth.
struct PngError {
    char message[200] = "damaged PNG";
};

void onError(png_structp png, png_const_charp msg) {
    auto* e = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(e->message, sizeof e->message, "PNG: %s", msg);
    // libpng does not allow an error handler to return, so this jumps to the setjmp of the running
    // function. The message sits in that function's PngError and is cut to the buffer by snprintf.
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

// Rounds up to the next depth PNG has: 3 becomes 4, 5 to 7 become 8, 9 to 15 become 16.
uint32_t pngDepthFor(uint32_t bits) {
    if (bits <= 2) return bits;
    if (bits <= 4) return 4;
    if (bits <= 8) return 8;
    return 16;
}

// The sBIT depths that readPng takes over as the image's own. With another one, such as 10, the
// samples stay at their stored depth.
bool allowedGreyDepth(uint32_t b) { return (b >= 2 && b <= 8) || b == 12 || b == 16; }

// Repacks every sample of src (srcBits) into dst (dstBits) through f.
template <typename F>
void repack(const std::vector<uint8_t>& src, uint32_t srcBits, Image& dst, F f) {
    // Rows of src end on a whole byte: 10 samples of 3 bits take (30 + 7) / 8 = 4 bytes. dst must
    // have its size, bits and memory before the call.
    size_t srcStride = (size_t(dst.width) * srcBits + 7) / 8;
    for (uint32_t y = 0; y < dst.height; ++y)
        for (uint32_t x = 0; x < dst.width; ++x)
            putSample(dst.row(y), x, dst.bits, f(getSample(src.data() + y * srcStride, x, srcBits)));
}

}  // namespace

IoResult readPng(const std::string& path, Image& image, std::string& warning) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return IoResult::fail(std::string("cannot open: ") + std::strerror(errno));
    PngError err;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &err, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One test covers both failures, as info stays null without png; the destroy call accepts a
    // null png.
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(f);
        return IoResult::fail("out of memory");
    }
    // Both vectors are declared before setjmp, so a jump out of libpng skips neither their
    // construction nor their destruction.
    std::vector<uint8_t> raw;
    std::vector<png_bytep> rows;
    image = Image{};
    // A libpng error from here on returns to this point with a non-zero value. png and info are
    // not changed after setjmp, so they are still valid for the clean-up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return IoResult::fail(err.message);
    }
    png_init_io(png, f);
    // Lifts libpng's own width and height limits; the pixel count test below bounds the memory
    // instead.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
    // Multiplied in 64 bits because w * h can wrap in 32. png_error jumps to the branch above,
    // which frees everything.
    if (uint64_t(w) * h > kMaxPixels) png_error(png, "image too large");
    if (png_get_valid(png, info, PNG_INFO_tRNS)) warning = "transparency (tRNS) dropped";
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
    if ((type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA || type == PNG_COLOR_TYPE_GRAY_ALPHA) &&
        depth == 16)
        png_error(png, "16-bit colour or grey+alpha is not supported (JBIG colour here is 24 or 32 bits)");
    // Grey with alpha becomes RGBA and so ends in the last branch below. The request must precede
    // png_read_update_info, which works out the row size that rowBytes takes.
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    raw.resize(rowBytes * h);
    rows.resize(h);
    for (uint32_t y = 0; y < h; ++y) rows[y] = raw.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);

    image.width = w;
    image.height = h;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp plte = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &plte, &count);
        image.kind = PixelKind::Indexed;
        image.bits = uint32_t(depth);
        // Stops at the number of entries the depth can index, for instance 4 at depth 2.
        for (int i = 0; i < count && i < (1 << depth); ++i) image.palette.push_back({plte[i].red, plte[i].green, plte[i].blue});
        image.pixels = std::move(raw);
    } else if (type == PNG_COLOR_TYPE_GRAY && depth == 1) {
        image.kind = PixelKind::BiLevel;
        image.bits = 1;
        image.pixels = std::move(raw);
        for (uint8_t& b : image.pixels) b = uint8_t(~b);
        // Inverting also turned the unused bits behind the last pixel, so they are cleared. With w
        // = 10 and a stride of 2 bytes pad is 6, and the mask 0xC0 keeps the two pixels of the
        // last byte.
        uint32_t pad = image.stride() * 8 - w;
        if (pad != 0)
            for (uint32_t y = 0; y < h; ++y) image.row(y)[image.stride() - 1] &= uint8_t(0xFF << pad);
    } else if (type == PNG_COLOR_TYPE_GRAY) {
        image.kind = PixelKind::Grey;
        image.bits = uint32_t(depth);
        png_color_8p sig = nullptr;
        if (png_get_sBIT(png, info, &sig) && sig->gray < depth && allowedGreyDepth(sig->gray)) {
            // The true depth goes in before allocate(), and repack then reads the deeper samples
            // from raw. For 5 bits stored in 8 the shift is 3, so 132 becomes 16.
            image.bits = sig->gray;
            image.allocate();
            uint32_t shift = uint32_t(depth) - image.bits;
            repack(raw, uint32_t(depth), image, [shift](uint32_t v) { return v >> shift; });
        } else {
            image.pixels = std::move(raw);
        }
    } else if (type == PNG_COLOR_TYPE_RGB) {
        image.kind = PixelKind::Rgb;
        image.bits = 24;
        image.pixels = std::move(raw);
    } else {
        image.kind = PixelKind::Rgba;
        image.bits = 32;
        image.pixels = std::move(raw);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return {};
}

IoResult writePng(const std::string& path, const Image& image) {
    // Prepare the rows first: nothing below may fail except libpng itself.
    Image out = image;
    int type = PNG_COLOR_TYPE_GRAY;
    uint32_t depth = image.bits;
    bool sbit = false;
    switch (image.kind) {
        case PixelKind::BiLevel:
            for (uint8_t& b : out.pixels) b = uint8_t(~b);
            depth = 1;
            break;
        case PixelKind::Grey:
            depth = pngDepthFor(image.bits);
            if (depth != image.bits) {
                sbit = true;
                // out gets its new depth before allocate(). The samples are then taken from image,
                // which still has the old layout.
                out.bits = depth;
                out.allocate();
                uint32_t from = (uint32_t(1) << image.bits) - 1, to = (uint32_t(1) << depth) - 1;
                // Scales to the full range of the new depth with rounding: from 3 to 4 bits, 5
                // becomes (5 * 15 + 3) / 7 = 11. readPng shifts that right by 1 and gets 5 again.
                repack(image.pixels, image.bits, out, [=](uint32_t v) { return (v * to + from / 2) / from; });
            }
            break;
        case PixelKind::Indexed:
            type = PNG_COLOR_TYPE_PALETTE;
            depth = pngDepthFor(image.bits);
            if (depth != image.bits) {
                out.bits = depth;
                out.allocate();
                // Indices only get a wider field. Scaling them as grey is scaled would make them
                // point at other entries.
                repack(image.pixels, image.bits, out, [](uint32_t v) { return v; });
            }
            break;
        case PixelKind::Rgb: type = PNG_COLOR_TYPE_RGB; depth = 8; break;
        case PixelKind::Rgba: type = PNG_COLOR_TYPE_RGB_ALPHA; depth = 8; break;
    }
    std::vector<png_color> plte;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        for (const PaletteEntry& e : image.palette) plte.push_back({e.r, e.g, e.b});
        // Fills the palette with black up to the index range, so that each index has an entry: 5
        // colours at 3 bits become 8.
        size_t want = size_t(1) << (image.bits > 8 ? 8 : image.bits);
        while (plte.size() < want) plte.push_back({0, 0, 0});
    }

    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return IoResult::fail(std::string("cannot create: ") + std::strerror(errno));
    PngError err;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(f);
        return IoResult::fail("out of memory");
    }
    // Created before setjmp for the same reason as the vectors in readPng.
    std::vector<png_bytep> rows(out.height);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return IoResult::fail(err.message);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, out.width, out.height, int(depth), type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), int(plte.size()));
    if (sbit) {
        png_color_8 sig{};
        sig.gray = png_byte(image.bits);
        png_set_sBIT(png, info, &sig);
    }
    // Writes the chunks in front of the image data, so the header, palette and sBIT must be set by
    // now.
    png_write_info(png, info);
    for (uint32_t y = 0; y < out.height; ++y) rows[y] = out.row(y);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    bool bad = std::ferror(f) != 0;
    // fclose stands first in the test so that it runs even when bad is set. It also flushes the
    // last buffered bytes, so a full disk may show only here.
    if (std::fclose(f) != 0 || bad) return IoResult::fail(std::string("write failed: ") + std::strerror(errno));
    return {};
}

}  // namespace jbig::tools
