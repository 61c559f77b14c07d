// TIFF reader and writer (libtiff). Bi-level, grey (1 to 16 bits) and
// palette images are read sample for sample from strips or tiles, any
// compression libtiff decodes; other colour images go through libtiff's RGBA
// reader. Written: bi-level as CCITT G4 (min-is-white, so 1 = black), the
// others with Deflate.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imageio/image_codecs.h"

namespace jbig::tools {
namespace {

// Reads or writes a whole TIFF image per call, with a guard that closes the libtiff handle on
// early returns. readTiff either stores samples as they stand in the file or, for other colour,
// takes 8-bit pixels from libtiff's RGBA reader. Stored samples are then normalised in place:
// padding cleared, bi-level turned to 1 = black, grey to 0 = black, the colour map cut to 8 bits.
// writeTiff leaves the samples alone and picks the photometric tag that matches them. Both gather
// libtiff's error text in a local string declared before the guard, so it outlives the handle.
struct Tiff {
    TIFF* t;
    ~Tiff() {
        if (t) TIFFClose(t);
    }
};

// libtiff reports through handlers; the per-handle variants carry the
// message back to this call, so parallel readers do not mix messages.
int onMessage(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* msg = static_cast<std::string*>(user);
    char buf[256];
    // Longer messages are cut to 255 characters and a terminator.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    // The first error is kept and later ones are dropped, so the result names the earliest
    // failure.
    if (msg->empty()) *msg = buf;
    // Non-zero tells libtiff the message is dealt with, so its global handler does not print it as
    // well.
    return 1;
}
int onQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The handle keeps the address of message, which must therefore stay alive until TIFFClose. The
// options are copied into the handle and can be freed right after the open.
TIFF* openTiff(const std::string& path, const char* mode, std::string& message) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, onMessage, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, onQuiet, nullptr);
    TIFF* t = TIFFOpenExt(path.c_str(), mode, opts);
    TIFFOpenOptionsFree(opts);
    return t;
}

IoResult failWith(const std::string& what, const std::string& message) {
    return IoResult::fail("TIFF: " + (message.empty() ? what : message));
}

// Copies one decoded strip/tile row of `bytes` bytes into the image at
// pixel column x0 (a multiple of 8 / bits pixels, as tiles are 16 wide).
void placeRow(Image& img, uint32_t y, uint32_t x0, const uint8_t* src, uint32_t pixels) {
    size_t off = size_t(x0) * img.bits / 8;
    // Rounds up to whole bytes: 10 pixels of 1 bit copy 2 bytes. The 6 surplus bits come along and
    // are cleared by readTiff once all rows are in place.
    size_t n = (size_t(pixels) * img.bits + 7) / 8;
    std::memcpy(img.row(y) + off, src, n);
}

}  // namespace

IoResult readTiff(const std::string& path, Image& image, std::string& warning) {
    std::string message;
    Tiff tif{openTiff(path, "r", message)};
    if (tif.t == nullptr) return failWith("cannot open", message);
    image = Image{};
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif.t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif.t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.t, TIFFTAG_COMPRESSION, &compression);
    // libtiff has no default for this tag, so a file without it is read as min-is-white.
    if (!TIFFGetField(tif.t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE;
    if (w == 0 || h == 0) return failWith("the image has no pixels", message);
    // The product is taken in 64 bits; 65536 x 65536 would wrap to 0 in 32 bits and pass the test.
    if (uint64_t(w) * h > kMaxPixels) return failWith("the image is too large", message);
    if (TIFFNumberOfDirectories(tif.t) > 1) warning = "only the first page of the TIFF is read";
    image.width = w;
    image.height = h;

    // With one sample per pixel the planar layout makes no difference, so it is not tested here.
    bool sampled = spp == 1 && (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
                                photometric == PHOTOMETRIC_PALETTE);
    bool directRgb = photometric == PHOTOMETRIC_RGB && bps == 8 && planar == PLANARCONFIG_CONTIG &&
                     (spp == 3 || spp == 4) && compression != COMPRESSION_OJPEG;
    if (!sampled && !directRgb) {
        // Colour of any kind libtiff can turn into RGBA.
        uint16_t extra = 0;
        uint16_t* extraTypes = nullptr;
        TIFFGetField(tif.t, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
        // The RGBA reader returns 8 bits per channel, so deeper RGB would silently lose precision.
        if (bps > 8 && photometric == PHOTOMETRIC_RGB)
            return failWith("colour with more than 8 bits per channel is not supported", "");
        std::vector<uint32_t> rgba(size_t(w) * h);
        // The orientation is asked for explicitly because libtiff's plain RGBA call puts the
        // bottom row first, while the image wants the top row first.
        if (!TIFFReadRGBAImageOriented(tif.t, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0))
            return failWith("cannot decode this TIFF", message);
        bool alpha = extra > 0;
        image.kind = alpha ? PixelKind::Rgba : PixelKind::Rgb;
        image.bits = alpha ? 32 : 24;
        image.allocate();
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // Each pixel is one packed 32-bit word; the TIFFGet macros take it apart by
                // shifts, independent of the machine's byte order.
                uint32_t p = rgba[size_t(y) * w + x];
                uint8_t* o = image.row(y) + size_t(x) * (image.bits / 8);
                o[0] = uint8_t(TIFFGetR(p));
                o[1] = uint8_t(TIFFGetG(p));
                o[2] = uint8_t(TIFFGetB(p));
                if (alpha) o[3] = uint8_t(TIFFGetA(p));
            }
        return {};
    }
    if (directRgb) {
        // 8-bit RGB and RGBA exactly as stored (libtiff's RGBA reader would
        // premultiply the alpha).
        image.kind = spp == 4 ? PixelKind::Rgba : PixelKind::Rgb;
        // From here on bps means bits per pixel, 24 or 32, so the tile arithmetic below serves RGB
        // as well as single samples.
        bps = uint16_t(8 * spp);
    } else if (bps < 1 || bps > 16 || (photometric == PHOTOMETRIC_PALETTE && bps > 8))
        return failWith(std::to_string(bps) + " bits per sample is not supported", "");
    else if (bps > 8 && bps != 12 && bps != 16)
        return failWith(std::to_string(bps) + " bits per sample is not supported", "");
    image.bits = bps;
    // A 1-bit palette image stays Indexed, since its two colours come from the colour map and need
    // not be black and white.
    if (!directRgb)
        image.kind = bps == 1 && photometric != PHOTOMETRIC_PALETTE ? PixelKind::BiLevel
                 : photometric == PHOTOMETRIC_PALETTE         ? PixelKind::Indexed
                                                              : PixelKind::Grey;
    image.allocate();
    if (TIFFIsTiled(tif.t)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif.t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif.t, TIFFTAG_TILELENGTH, &th);
        // A tile row has to fill whole bytes for tileStride to be exact: 16 pixels of 12 bits are
        // 192 bits, or 24 bytes.
        if (tw == 0 || th == 0 || (uint64_t(tw) * bps) % 8 != 0) return failWith("unusable tile size", message);
        std::vector<uint8_t> tile(TIFFTileSize(tif.t));
        size_t tileStride = size_t(tw) * bps / 8;
        for (uint32_t ty = 0; ty < h; ty += th)
            for (uint32_t tx = 0; tx < w; tx += tw) {
                if (TIFFReadTile(tif.t, tile.data(), tx, ty, 0, 0) < 0) return failWith("damaged tile", message);
                // Tiles at the right and bottom edge are stored in full size and clipped here.
                // With w = 100 and tw = 64 the second tile starts at 64 and gives min(64, 36) = 36
                // pixels.
                for (uint32_t y = ty; y < h && y < ty + th; ++y)
                    placeRow(image, y, tx, tile.data() + (y - ty) * tileStride, std::min(tw, w - tx));
            }
    } else {
        std::vector<uint8_t> line(TIFFScanlineSize(tif.t));
        // Rows are read in ascending order, as libtiff needs for compressed strips.
        for (uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(tif.t, line.data(), y, 0) < 0) return failWith("damaged image data", message);
            placeRow(image, y, 0, line.data(), w);
        }
    }
    // Clear the padding bits behind the last pixel of every row.
    uint32_t pad = image.stride() * 8 - w * image.bits;
    // Ten 1-bit pixels in a 2-byte row leave pad = 6, and the mask 0xC0 keeps the two used bits of
    // the last byte.
    if (pad != 0)
        for (uint32_t y = 0; y < h; ++y) image.row(y)[image.stride() - 1] &= uint8_t(0xFF << pad);
    // RGB has neither a polarity to turn nor a palette to load.
    if (directRgb) return {};
    uint32_t top = (uint32_t(1) << bps) - 1;
    if (image.kind == PixelKind::BiLevel && photometric == PHOTOMETRIC_MINISBLACK) {
        // Inverting whole bytes also sets the padding bits, so they have to be cleared a second
        // time.
        for (uint8_t& b : image.pixels) b = uint8_t(~b);
        if (pad != 0)
            for (uint32_t y = 0; y < h; ++y) image.row(y)[image.stride() - 1] &= uint8_t(0xFF << pad);
    } else if (image.kind == PixelKind::Grey && photometric == PHOTOMETRIC_MINISWHITE) {
        // Mirrors each sample within its range: at 4 bits top is 15 and a stored 3 becomes 12.
        // Working by sample leaves the padding at zero.
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) putSample(image.row(y), x, bps, top - getSample(image.row(y), x, bps));
    } else if (image.kind == PixelKind::Indexed) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif.t, TIFFTAG_COLORMAP, &r, &g, &b)) return failWith("palette image without colour map", message);
        // A TIFF colour map has 2^bps entries of 16 bits per channel; the high byte is kept.
        for (uint32_t i = 0; i <= top; ++i) image.palette.push_back({uint8_t(r[i] >> 8), uint8_t(g[i] >> 8), uint8_t(b[i] >> 8)});
    }
    return {};
}

IoResult writeTiff(const std::string& path, const Image& image) {
    std::string message;
    Tiff tif{openTiff(path, "w", message)};
    if (tif.t == nullptr) return failWith("cannot create", message);
    uint16_t spp = 1, bps = uint16_t(image.bits), photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
    switch (image.kind) {
        // The image holds 1 = black, which is what min-is-white means, so rows go out unchanged.
        case PixelKind::BiLevel: photometric = PHOTOMETRIC_MINISWHITE; compression = COMPRESSION_CCITTFAX4; break;
        case PixelKind::Grey: break;
        case PixelKind::Indexed: photometric = PHOTOMETRIC_PALETTE; break;
        // image.bits counts the whole pixel for colour, while the tag wants the bits of one
        // sample.
        case PixelKind::Rgb: photometric = PHOTOMETRIC_RGB; spp = 3; bps = 8; break;
        case PixelKind::Rgba: photometric = PHOTOMETRIC_RGB; spp = 4; bps = 8; break;
    }
    TIFFSetField(tif.t, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif.t, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif.t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif.t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif.t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif.t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif.t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // The default strip size is worked out from the size, sample and compression tags, so this
    // comes after them.
    TIFFSetField(tif.t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.t, 0));
    if (image.kind == PixelKind::Rgba) {
        // Declares the fourth sample as alpha that is not multiplied into the colours.
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif.t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (image.kind == PixelKind::Indexed) {
        size_t n = size_t(1) << image.bits;
        // The map must have 2^bits entries even if the palette is shorter; the rest stay 0, which
        // is black.
        std::vector<uint16_t> r(n), g(n), b(n);
        for (size_t i = 0; i < n && i < image.palette.size(); ++i) {
            // Spreads 8 bits over the full 16-bit range: 255 becomes 65535 and 0x80 becomes
            // 0x8080, whose high byte gives the old value back on reading.
            r[i] = uint16_t(image.palette[i].r * 257);
            g[i] = uint16_t(image.palette[i].g * 257);
            b[i] = uint16_t(image.palette[i].b * 257);
        }
        TIFFSetField(tif.t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    std::vector<uint8_t> line(image.stride());
    for (uint32_t y = 0; y < image.height; ++y) {
        // libtiff takes a non-const buffer and may alter it while encoding, so it gets a copy and
        // the caller's image stays intact.
        std::memcpy(line.data(), image.row(y), line.size());
        if (TIFFWriteScanline(tif.t, line.data(), y, 0) < 0) return failWith("write failed", message);
    }
    if (!TIFFWriteDirectory(tif.t)) return failWith("write failed", message);
    TIFF* t = tif.t;
    // The guard must not close the handle again. Closing by hand lets errors from the final flush
    // reach message before it is tested, as TIFFClose itself returns nothing.
    tif.t = nullptr;
    TIFFClose(t);
    if (!message.empty()) return failWith("write failed", message);
    return {};
}

}  // namespace jbig::tools
