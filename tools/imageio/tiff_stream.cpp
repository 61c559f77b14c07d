// TIFF through the libtiff plugin, row by row. Bi-level, grey (1 to 16 bits)
// and palette pages are read sample for sample from strips or tiles in any
// compression libtiff decodes; other colour goes through libtiff's RGBA
// reader. Written: bi-level as CCITT G4 (min-is-white, so 1 = black) and the
// others with Deflate unless another compression is asked for.
//
// A page with Compression 34661 holds a JBIG stream: its raw strip is handed
// to the program as it is stored (readJbigStream), and writeJbigPage stores a
// stream as the single raw strip of a page; nothing here decodes JBIG.
//
// libtiff seeks, so a TIFF read from a pipe is first spooled into an
// anonymous temporary file, and one written to a non-seekable stream is
// written to such a file and copied to the stream when finished.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imageio/image_backends.h"
#include "imageio/plugin_loader.h"

namespace jbig::tools {
namespace {

// TIFF tag values used here (the program itself does not include libtiff).
constexpr uint16_t kNone = 1, kG3 = 3, kG4 = 4, kLzw = 5, kDeflate = 8, kJbig = 34661;
// Photometric values: whether 0 means white or black, or whether samples are colours or palette
// indices.
constexpr uint16_t kMinIsWhite = 0, kMinIsBlack = 1, kRgb = 2, kPalette = 3;
constexpr uint16_t kUnitInch = 2, kUnitCentimetre = 3;

void collectWarning(void* user, const char* line) {
    addLibraryWarning(static_cast<WarningSink*>(user), "TIFF", line);
}

IoResult libraryFailure(const JbigIoDiag& diag, const char* fallback) {
    return IoResult::fail(std::string("TIFF: ") + (diag.error[0] ? diag.error : fallback));
}

// Copies what is left of source (pushed-back bytes first) into an anonymous
// temporary file; returns a descriptor of it at offset 0, or -1.
int spool(ByteSource& source, std::string& error) {
    // The file has no name to clean up and vanishes when its last descriptor is closed.
    FILE* tmp = std::tmpfile();
    if (tmp == nullptr) {
        error = std::string("cannot create a temporary file to read the TIFF: ") + std::strerror(errno);
        return -1;
    }
    unsigned char buf[65536];
    size_t n;
    bool bad = false;
    while ((n = readBytes(source, buf, sizeof buf)) > 0)
        if (std::fwrite(buf, 1, n, tmp) != n) bad = true;
    // readBytes returns 0 at the end and after a read error alike, so the stream is asked which it
    // was. Otherwise a broken pipe read would pass for a complete TIFF.
    if (std::ferror(source.file)) bad = true;
    if (std::fflush(tmp) != 0) bad = true;
    // Flushing comes before this, since bytes still in stdio's buffer would be lost to a reader of
    // the descriptor. The duplicate keeps the file alive when tmp is closed.
    int fd = bad ? -1 : dup(fileno(tmp));
    std::fclose(tmp);  // the file lives on through fd
    if (fd < 0) {
        error = std::string("cannot spool the TIFF into a temporary file: ") + std::strerror(errno);
        return -1;
    }
    // The duplicate shares its offset with tmp, which stands at the end after writing.
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// --- reading -----------------------------------------------------------------

enum class Fix { None, Invert, GreyFlip, DropAlpha };

// No ByteSource is kept here, unlike in the PNG reader: openTiffReader closes it once it has a
// descriptor of its own.
struct ReadState {
    const JbigIoTiffApi* api = nullptr;
    void* handle = nullptr;
    JbigIoDiag diag{};
    // Refilled by the plugin for each page; describe turns it into header and fix.
    JbigIoTiffPage page{};
    ImageHeader header;
    // Chosen by describe for the current page and applied to every row by readRows.
    Fix fix = Fix::None;
    // Kept because nextPage checks later pages against the same limits.
    ReadOptions options;
    uint64_t fileBytes = 0;  // the TIFF's length (a strip cannot be longer)
    std::vector<uint8_t> raw;
};

// Also called when opening fails, where handle may still be null.
void closeRead(void* state) {
    auto* st = static_cast<ReadState*>(state);
    if (st->handle != nullptr) st->api->closeRead(st->handle);
    delete st;
}

// Decodes into the caller's buffer when the library's row has the same length, and adjusts it
// there; otherwise it goes through raw. done counts the valid rows even when the result is a
// failure.
IoResult readRows(void* state, uint8_t* rows, uint32_t count, uint32_t& done) {
    auto* st = static_cast<ReadState*>(state);
    done = 0;
    if (st->header.jbigTiff) return IoResult::fail("a JBIG TIFF page has no rows here: read its JBIG stream");
    const ImageHeader& h = st->header;
    size_t stride = h.stride();
    // DropAlpha needs the detour because the library delivers 4 bytes a pixel where the caller's
    // row has room for 3.
    bool direct = st->page.rowBytes == stride && st->fix != Fix::DropAlpha;
    uint8_t* target = rows;
    if (!direct) {
        try {
            st->raw.resize(size_t(st->page.rowBytes) * count);
        } catch (...) {
            return IoResult::fail("out of memory");
        }
        target = st->raw.data();
    }
    uint32_t got = 0;
    int ok = st->api->readRows(st->handle, target, count, &got);
    // Unused low bits in the last byte of a row: 10 bi-level pixels in 2 bytes leave 6.
    uint32_t pad = uint32_t(stride * 8 - uint64_t(h.width) * h.bits);
    // The largest sample, for GreyFlip. Colour of 24 or 32 bits gets 0, which avoids a shift by
    // the full width of the type; GreyFlip is set for grey only.
    uint32_t top = h.bits <= 16 ? (uint32_t(1) << h.bits) - 1 : 0;
    for (uint32_t y = 0; y < got; ++y) {
        uint8_t* out = rows + y * stride;
        if (!direct) {
            const uint8_t* in = st->raw.data() + size_t(y) * st->page.rowBytes;
            if (st->fix == Fix::DropAlpha) {
                // Copies the first 3 of every 4 bytes, leaving the fourth behind.
                for (uint32_t x = 0; x < h.width; ++x) std::memcpy(out + 3 * size_t(x), in + 4 * size_t(x), 3);
            } else {
                std::memcpy(out, in, stride);
            }
        }
        // Both adjustments work in place on the caller's row. Invert flips whole bytes of 1-bit
        // pixels; GreyFlip mirrors each sample, so a 4-bit 3 becomes 15 - 3 = 12.
        if (st->fix == Fix::Invert)
            for (size_t i = 0; i < stride; ++i) out[i] = uint8_t(~out[i]);
        else if (st->fix == Fix::GreyFlip)
            for (uint32_t x = 0; x < h.width; ++x) putSample(out, x, h.bits, top - getSample(out, x, h.bits));
        // Comes after the inversion, which would set these bits again. It also clears whatever the
        // file had there.
        if (pad != 0) out[stride - 1] &= uint8_t(0xFF << pad);
    }
    done = got;
    if (!ok) return libraryFailure(st->diag, "damaged image data");
    return {};
}

// Hands over the strip as stored. The caller's vector is resized to the strip, and its content is
// of use only when the result is ok.
IoResult readJbig(void* state, std::vector<uint8_t>& stream) {
    auto* st = static_cast<ReadState*>(state);
    if (!st->header.jbigTiff) return IoResult::fail("not a JBIG TIFF page");
    if (st->page.strips != 1)
        return IoResult::fail("this JBIG TIFF page is stored in " + std::to_string(st->page.strips) +
                              " strips; only single-strip pages (one JBIG stream) are read");
    int64_t size = st->api->rawStripSize(st->handle, 0);
    if (size <= 0) return libraryFailure(st->diag, "the JBIG strip is empty");
    // The size comes from the file's own tags, so it is held against the real file length before
    // memory is allocated for it.
    if (uint64_t(size) > st->fileBytes)
        return IoResult::fail("TIFF: the JBIG strip claims " + std::to_string(size) + " bytes, the file has " +
                              std::to_string(st->fileBytes));
    try {
        stream.resize(size_t(size));
    } catch (...) {
        return IoResult::fail("out of memory");
    }
    if (!st->api->readRawStrip(st->handle, 0, stream.data(), uint64_t(size)))
        return libraryFailure(st->diag, "cannot read the JBIG strip");
    return {};
}

// Stops at the largest value instead of wrapping, so a huge band cannot appear small and slip
// under the limit. The test for 0 guards the division.
uint64_t timesSaturated(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// Maps the page libtiff describes to the pixels the program holds.
IoResult describe(ReadState& st) {
    const JbigIoTiffPage& p = st.page;
    ImageHeader& h = st.header;
    h.format = ImageFormat::Tiff;
    h.width = p.width;
    h.height = p.height;
    h.pages = p.pages;
    // The size computations and row loops that follow rely on at least one pixel in each
    // direction.
    if (p.width == 0 || p.height == 0) return IoResult::fail("TIFF: the image has no pixels");
    // Resolution, in dots per inch (a centimetre is 2.54 of an inch).
    if (p.resolutionUnit == kUnitInch || p.resolutionUnit == kUnitCentimetre) {
        const double perInch = p.resolutionUnit == kUnitCentimetre ? 2.54 : 1.0;
        h.xDpi = p.xResolution * perInch;
        h.yDpi = p.yResolution * perInch;
    }
    uint16_t bps = p.bitsPerSample, spp = p.samplesPerPixel;
    // Taken before the other cases, because a JBIG page is not decoded here: its tags only tell
    // which kind of image the stream will give, and no row adjustment is set.
    if (p.compression == kJbig) {
        h.jbigTiff = true;
        // The order matters: a 1-bit palette page would also match the bi-level test further down
        // and lose its colours.
        if (spp == 1 && p.photometric == kPalette && bps <= 8) h.kind = PixelKind::Indexed, h.bits = bps;
        else if (spp == 2 && bps <= 16) h.kind = PixelKind::GreyAlpha, h.bits = 2u * bps;
        else if (spp == 1 && bps == 1) h.kind = PixelKind::BiLevel, h.bits = 1;
        else if (spp == 1) h.kind = PixelKind::Grey, h.bits = bps;
        else if (spp == 3 && bps == 8) h.kind = PixelKind::Rgb, h.bits = 24;
        else if (spp == 4 && bps == 8) h.kind = PixelKind::Rgba, h.bits = 32;
        else return IoResult::fail("TIFF: a JBIG page of " + std::to_string(spp) + " samples of " + std::to_string(bps) + " bits");
    } else if (p.rgba) {
        // The RGBA reader gives 8 bits a channel, so deeper RGB is refused rather than silently
        // reduced.
        if (bps > 8 && p.photometric == kRgb)
            return IoResult::fail("TIFF: colour with more than 8 bits per channel is not supported");
        bool alpha = p.extraSamples > 0;
        h.kind = alpha ? PixelKind::Rgba : PixelKind::Rgb;
        h.bits = alpha ? 32 : 24;
        // The reader delivers 4 bytes a pixel even for an image without alpha; the fourth is
        // removed in readRows.
        if (!alpha) st.fix = Fix::DropAlpha;
    } else if (p.photometric == kRgb) {
        // These rows come sample for sample, so 3 samples give 24 bits and 4 give 32 with no
        // adjustment.
        h.kind = spp == 4 ? PixelKind::Rgba : PixelKind::Rgb;
        h.bits = 8u * spp;
    } else if (spp == 2) {
        // Grey + alpha, 8 or 16 bits a channel (the plugin reads no other).
        h.kind = PixelKind::GreyAlpha;
        h.bits = 2u * bps;
    } else {
        // Grey is taken at 1 to 8, 12 and 16 bits and palettes at 1 to 8; a depth of 10, for
        // example, is refused.
        if (bps < 1 || bps > 16 || (p.photometric == kPalette && bps > 8) || (bps > 8 && bps != 12 && bps != 16))
            return IoResult::fail("TIFF: " + std::to_string(bps) + " bits per sample is not supported");
        h.bits = bps;
        if (p.photometric == kPalette) {
            h.kind = PixelKind::Indexed;
            if (p.colormapSize == 0) return IoResult::fail("TIFF: palette image without colour map");
        } else if (bps == 1) {
            h.kind = PixelKind::BiLevel;
            // Bi-level images hold 1 as black. A min-is-white page already does; a min-is-black
            // one has to be inverted.
            if (p.photometric == kMinIsBlack) st.fix = Fix::Invert;
        } else {
            h.kind = PixelKind::Grey;
            // Grey is the other way round: 0 is black in the program, so here the min-is-white
            // page is mirrored.
            if (p.photometric == kMinIsWhite) st.fix = Fix::GreyFlip;
        }
    }
    // TIFF colour maps have 16 bits a channel, of which the upper 8 are kept: 0x8080 becomes 0x80.
    // This runs for JBIG palette pages too.
    if (h.kind == PixelKind::Indexed)
        for (uint32_t i = 0; i < p.colormapSize; ++i)
            h.palette.push_back({uint8_t(p.colormap[0][i] >> 8), uint8_t(p.colormap[1][i] >> 8), uint8_t(p.colormap[2][i] >> 8)});
    IoResult sized = checkImageSize("TIFF", h.width, h.height, h.bits, st.options);
    if (!sized.ok) return sized;
    // What is decoded at once: a band of tiles and one tile, or for the RGBA
    // reader a whole strip of the source's samples and its RGBA raster,
    // counted like the image against the limit before anything is read.
    const uint64_t sourceBits = uint64_t(bps) * spp;
    uint64_t bandBits = 0;
    if (p.rgba) {
        // The width is rounded up to whole tiles, since edge tiles are decoded in full: 1000
        // pixels with tiles of 256 count as 1024.
        const uint64_t across = p.tileWidth != 0 ? (uint64_t(p.width) + p.tileWidth - 1) / p.tileWidth * p.tileWidth
                                                 : p.width;
        // Source samples and raster are held together: a strip of 16 rows of 1000 pixels with 3 x
        // 8 bits counts 16000 * (24 + 32) = 896000 bits.
        bandBits = timesSaturated(timesSaturated(across, p.bandRows), sourceBits + 32);
    } else if (p.tileWidth != 0) {
        const uint64_t across = (uint64_t(p.width) + p.tileWidth - 1) / p.tileWidth * p.tileWidth;
        // The added tileWidth stands for the single tile held beside the band. A width of 1000
        // with 256 x 256 tiles of 8 bits gives 1280 * 256 * 8 = 2621440 bits.
        bandBits = timesSaturated(timesSaturated(across + p.tileWidth, p.tileLength), sourceBits);
    } else {
        // Strips outside the RGBA reader are counted as one row.
        bandBits = timesSaturated(p.width, sourceBits);
    }
    // A limit of 0 means no limit. The test is separate from checkImageSize because a small image
    // may still sit in enormous tiles or strips.
    if (st.options.maxPlanePixels != 0 && bandBits > st.options.maxPlanePixels)
        return IoResult::fail("TIFF: the " + std::string(p.tileWidth != 0 ? "tiles" : "strips") + " of " +
                              std::to_string(p.bandRows) + " rows of " + std::to_string(p.width) + " pixels of " +
                              std::to_string(spp) + " x " + std::to_string(bps) + " bits, decoded whole, are " +
                              std::to_string(bandBits) + " plane pixels, above the limit of " +
                              std::to_string(st.options.maxPlanePixels) + " (--max-pixels)");
    h.heldBytes = bandBits / 8;
    return {};
}

// Moves the open handle on by one page and describes it anew. The caller's header is written only
// on success.
IoResult nextPage(void* state, const ReadOptions&, ImageHeader& header, WarningSink*, bool& noMore) {
    auto* st = static_cast<ReadState*>(state);
    const uint32_t page = st->header.page + 1;
    // Lets the caller tell the plain end of the file from a page that cannot be read; both come
    // back as failures.
    noMore = page > st->page.pages;
    if (noMore)
        return IoResult::fail("page " + std::to_string(page) + " asked for, the file has " +
                              std::to_string(st->page.pages));
    // describe appends to the palette and sets jbigTiff and fix only in some cases, so leftovers
    // of the previous page must be gone before it runs.
    st->header = ImageHeader{};
    st->fix = Fix::None;
    if (!st->api->nextPage(st->handle, &st->page)) return libraryFailure(st->diag, "cannot read the next page");
    IoResult r = describe(*st);
    if (!r.ok) return r;
    st->header.page = page;
    header = st->header;
    return {};
}

// --- writing -----------------------------------------------------------------

struct WriteState {
    const JbigIoTiffApi* api = nullptr;
    void* handle = nullptr;
    JbigIoDiag diag{};
    WriteOptions options;
    FILE* spool = nullptr;  // writing to a stream: the file copied to it at the end
    // Where finishWrite copies the spool. It is flushed there but not closed by this code.
    FILE* stream = nullptr;
    // open holds between beginWrite and endWrite. failed is never cleared: after one failed page
    // finishWrite reports an error and copies nothing to the stream.
    bool open = false, failed = false;
    uint32_t height = 0, row = 0;
};

// Shared by row pages and JBIG pages, which differ in the compression passed in. Grey needs no
// case of its own, as the defaults set before the switch describe it.
IoResult pageFor(const ImageHeader& h, uint16_t compression, JbigIoTiffPage& p) {
    p = JbigIoTiffPage{};
    p.width = h.width;
    p.height = h.height;
    p.compression = compression;
    p.samplesPerPixel = 1;
    p.bitsPerSample = uint16_t(h.bits);
    p.photometric = kMinIsBlack;
    // Without two positive resolutions the three fields stay at their zero defaults.
    if (h.xDpi > 0 && h.yDpi > 0) {
        p.xResolution = h.xDpi;
        p.yResolution = h.yDpi;
        p.resolutionUnit = kUnitInch;
    }
    switch (h.kind) {
        case PixelKind::BiLevel: p.photometric = kMinIsWhite; break;
        case PixelKind::Grey: break;
        case PixelKind::Indexed:
            if (h.bits > 8) return IoResult::fail("TIFF holds palettes of 1 to 8 bits");
            p.photometric = kPalette;
            // The map has an entry for every possible index; those the palette lacks stay 0, which
            // is black.
            p.colormapSize = uint32_t(1) << h.bits;
            for (size_t i = 0; i < p.colormapSize && i < h.palette.size(); ++i) {
                // Spreads 8 bits over 16 so that 255 becomes 65535. The upper byte is the original
                // value, so describe reads back the same colour.
                p.colormap[0][i] = uint16_t(h.palette[i].r * 257);
                p.colormap[1][i] = uint16_t(h.palette[i].g * 257);
                p.colormap[2][i] = uint16_t(h.palette[i].b * 257);
            }
            break;
        case PixelKind::Rgb: p.photometric = kRgb; p.samplesPerPixel = 3; p.bitsPerSample = 8; break;
        case PixelKind::Rgba:
            p.photometric = kRgb;
            p.samplesPerPixel = 4;
            p.bitsPerSample = 8;
            // Declares the fourth sample as an extra one beside red, green and blue.
            p.extraSamples = 1;
            break;
        case PixelKind::GreyAlpha:
            // h.bits covers both channels, so 16 and 32 mean 8 and 16 bits each. Other depths are
            // refused here, whereas the PNG writer scales them.
            if (h.bits != 16 && h.bits != 32) return IoResult::fail("TIFF holds grey + alpha of 8 or 16 bits a channel");
            p.samplesPerPixel = 2;
            p.bitsPerSample = uint16_t(h.bits / 2);
            p.extraSamples = 1;
            break;
    }
    return {};
}

// Can be called again after endWrite, once for each page of the file. Refusals before beginPage
// leave failed unset, as nothing has been written yet.
IoResult beginWrite(void* state, const ImageHeader& h) {
    auto* st = static_cast<WriteState*>(state);
    if (st->open) return IoResult::fail("a page is still being written");
    bool biLevel = h.kind == PixelKind::BiLevel;
    uint16_t compression = biLevel ? kG4 : kDeflate;
    switch (st->options.tiffCompression) {
        case TiffCompression::Default: break;
        case TiffCompression::G4:
        case TiffCompression::G3:
            // CCITT fax coding knows black and white runs only, so other kinds are turned down
            // before the library sees them.
            if (!biLevel) return IoResult::fail("G3 and G4 compression hold bi-level images only");
            compression = st->options.tiffCompression == TiffCompression::G4 ? kG4 : kG3;
            break;
        case TiffCompression::Lzw: compression = kLzw; break;
        case TiffCompression::Deflate: compression = kDeflate; break;
        case TiffCompression::None: compression = kNone; break;
        case TiffCompression::Jbig:
            return IoResult::fail("a JBIG TIFF page is written from its JBIG stream, not from rows");
    }
    JbigIoTiffPage page;
    IoResult r = pageFor(h, compression, page);
    if (!r.ok) return r;
    if (!st->api->beginPage(st->handle, &page)) {
        st->failed = true;
        return libraryFailure(st->diag, "cannot set up the page");
    }
    st->open = true;
    st->height = h.height;
    st->row = 0;
    return {};
}

IoResult writeRows(void* state, const uint8_t* rows, uint32_t count) {
    auto* st = static_cast<WriteState*>(state);
    if (!st->open) return IoResult::fail("rows written outside a page");
    // row stays at or below height, so the subtraction cannot wrap.
    if (count > st->height - st->row) return IoResult::fail("more rows written than the image has");
    if (!st->api->writeRows(st->handle, rows, count)) {
        st->failed = true;
        return libraryFailure(st->diag, "write failed");
    }
    st->row += count;
    return {};
}

IoResult endWrite(void* state) {
    auto* st = static_cast<WriteState*>(state);
    if (!st->open) return IoResult::fail("no page is being written");
    // Cleared before the checks, so a page that ends badly is not left open; failed records it
    // instead.
    st->open = false;
    // A short page would lack part of its image data, so it counts as a failure of the whole file.
    if (st->row != st->height) {
        st->failed = true;
        return IoResult::fail(std::to_string(st->row) + " of " + std::to_string(st->height) + " rows written");
    }
    if (!st->api->endPage(st->handle)) {
        st->failed = true;
        return libraryFailure(st->diag, "write failed");
    }
    return {};
}

// Does a whole page in one call, without beginWrite and endWrite, so it must not come between
// them. The bytes are stored as given and not checked against the header.
IoResult jbigPage(void* state, const ImageHeader& h, const uint8_t* data, size_t size) {
    auto* st = static_cast<WriteState*>(state);
    if (st->open) return IoResult::fail("a page is still being written");
    JbigIoTiffPage page;
    IoResult r = pageFor(h, kJbig, page);
    if (!r.ok) return r;
    // The order is fixed, and a failing step skips those after it.
    if (!st->api->beginPage(st->handle, &page) || !st->api->writeRawStrip(st->handle, data, size) ||
        !st->api->endPage(st->handle)) {
        st->failed = true;
        return libraryFailure(st->diag, "write failed");
    }
    return {};
}

IoResult finishWrite(void* state) {
    auto* st = static_cast<WriteState*>(state);
    if (st->open) return IoResult::fail("the last page is not complete");
    // Closing comes before the copy, since the library may still write to the file while closing,
    // and this is where such an error shows.
    int ok = st->api->closeWrite(st->handle);
    // Set whatever the result, so closeWrite does not close the handle again.
    st->handle = nullptr;
    // Returns before the copy, so a failed TIFF does not reach the stream. A spool still open is
    // then closed by closeWrite.
    if (!ok || st->failed) return libraryFailure(st->diag, "write failed");
    if (st->spool != nullptr) {
        std::rewind(st->spool);
        unsigned char buf[65536];
        size_t n;
        // A short write ends the loop early; the stream's error flag carries it to the check
        // below.
        while ((n = std::fread(buf, 1, sizeof buf, st->spool)) > 0)
            if (std::fwrite(buf, 1, n, st->stream) != n) break;
        // The flush is part of the test because the last bytes may still be in the stream's
        // buffer.
        bool bad = std::ferror(st->spool) || std::ferror(st->stream) || std::fflush(st->stream) != 0;
        std::fclose(st->spool);
        st->spool = nullptr;
        if (bad) return IoResult::fail(std::string("write failed: ") + std::strerror(errno));
    }
    return {};
}

// Releases what finishWrite has not, so it works after a finished write, a failed one and an
// opening that stopped halfway.
void closeWrite(void* state) {
    auto* st = static_cast<WriteState*>(state);
    if (st->handle != nullptr) st->api->closeWrite(st->handle);
    if (st->spool != nullptr) std::fclose(st->spool);
    delete st;
}

}  // namespace

IoResult openTiffReader(ByteSource source, const std::string& path, const ReadOptions& options, ImageHeader& header,
                        WarningSink* warnings, FormatReader& reader) {
    std::string error;
    const JbigIoTiffApi* api = tiffPlugin(error);
    if (api == nullptr) {
        closeByteSource(source);
        return IoResult::fail(error);
    }
    int fd = -1;
    if (!path.empty()) {
        // A named file is opened afresh, so bytes already taken from source do not matter. Without
        // a path the data exists only in the stream and has to be spooled.
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) error = std::string("cannot open: ") + std::strerror(errno);
    } else {
        fd = spool(source, error);
    }
    // Done on success and failure alike: from here on only fd is used. The error text was built
    // earlier, before closing could change errno.
    closeByteSource(source);
    if (fd < 0) return IoResult::fail(error);
    auto* st = new (std::nothrow) ReadState;
    if (st == nullptr) {
        close(fd);
        return IoResult::fail("out of memory");
    }
    st->api = api;
    st->diag.user = warnings;
    st->diag.warn = collectWarning;
    st->options = options;
    struct stat info {};
    // If the length cannot be found, fileBytes stays 0 and readJbig refuses every strip.
    if (fstat(fd, &info) == 0) st->fileBytes = uint64_t(info.st_size);
    uint32_t page = options.page == 0 ? 1 : options.page;
    // Pages count from 1 in the options and from 0 in the plugin; no page given means the first.
    st->handle = api->openRead(fd, path.empty() ? "standard input" : path.c_str(), page - 1, &st->diag, &st->page);
    if (st->handle == nullptr) {
        // Built before closeRead deletes the state holding the message.
        IoResult r = libraryFailure(st->diag, "cannot open");
        closeRead(st);
        return r;
    }
    IoResult r = describe(*st);
    if (!r.ok) {
        closeRead(st);
        return r;
    }
    // describe leaves page alone, so it is set here; nextPage counts on from it.
    st->header.page = page;
    header = st->header;
    reader.state = st;
    reader.readRows = readRows;
    reader.readJbig = readJbig;
    reader.nextPage = nextPage;
    reader.close = closeRead;
    return {};
}

IoResult openTiffWriter(const ByteSink& sink, const WriteOptions& options, WarningSink* warnings,
                        FormatWriter& writer) {
    std::string error;
    const JbigIoTiffApi* api = tiffPlugin(error);
    if (api == nullptr) return IoResult::fail(error);
    auto* st = new (std::nothrow) WriteState;
    if (st == nullptr) return IoResult::fail("out of memory");
    st->api = api;
    st->options = options;
    st->diag.user = warnings;
    st->diag.warn = collectWarning;
    int fd = -1;
    if (!sink.path.empty()) {
        // An existing file is emptied at once, before it is known whether writing will succeed.
        fd = open(sink.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) error = std::string("cannot create: ") + std::strerror(errno);
    } else {
        st->stream = sink.file;
        st->spool = std::tmpfile();
        // The library gets its own descriptor, so closing its handle leaves spool open for
        // finishWrite to read back.
        if (st->spool != nullptr) fd = dup(fileno(st->spool));
        if (fd < 0) error = std::string("cannot create a temporary file for the TIFF: ") + std::strerror(errno);
    }
    if (fd < 0) {
        // Covers a failed dup as well, where the temporary file exists and has to be closed.
        closeWrite(st);
        return IoResult::fail(error);
    }
    st->handle = api->openWrite(fd, sink.name.c_str(), &st->diag);
    if (st->handle == nullptr) {
        IoResult r = libraryFailure(st->diag, "cannot create");
        closeWrite(st);
        return r;
    }
    // writer is filled in last, so on failure it is untouched and the state is already freed.
    // After success, writer.close must be called even when finish has run.
    writer.state = st;
    writer.begin = beginWrite;
    writer.rows = writeRows;
    writer.end = endWrite;
    writer.jbigPage = jbigPage;
    writer.finish = finishWrite;
    writer.close = closeWrite;
    return {};
}

}  // namespace jbig::tools
