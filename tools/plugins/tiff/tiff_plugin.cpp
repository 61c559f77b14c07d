// jbig-tiff-io.so: the program's only contact with libtiff, behind the C
// table of imageio/plugin_abi.h. Reads pages row by row (strips or tiles as
// stored, or through libtiff's RGBA reader for other colour), reads and
// writes raw strips, writes pages row by row.
//
// Compression 34661 (JBIG) is registered here with a codec of ours that has
// no coder at all: libtiff then opens such files and moves their raw strips,
// but every attempt to decode or encode them fails with our codec's name, so
// libtiff's own JBIG code never runs in this process.
#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "imageio/plugin_abi.h"

namespace {

// Besides the registration, describePage, readRows and beginPage test for this value to keep JBIG
// pages on the raw strip path.
constexpr uint16_t kCompressionJbig = 34661;

// Called by libtiff after it set the default (refusing) coder methods for
// the scheme: leaving them is the point.
int initRefusingJbigCodec(TIFF*, int) { return 1; }

// libtiff's codec list is shared by the whole process and a second registration would add a second
// entry, hence once. Both open functions call it before libtiff sees the file, since the codec is
// looked up when the compression tag is set.
void registerRefusingJbigCodec() {
    static std::once_flag once;
    std::call_once(once, [] { TIFFRegisterCODEC(kCompressionJbig, "JBIG (raw strips only)", initRefusingJbigCodec); });
}

// libtiff hands 16-bit samples over in the host's byte order, whatever the
// file's, and takes them so when writing; the rows of the plugin boundary
// hold them most significant byte first (as netpbm does).
void samplesBetweenHostAndBigEndian(uint8_t* row, size_t bytes) {
    // Swaps each pair: the sample 0x1234 lies in memory as 34 12 on a little-endian host and
    // becomes 12 34. The swap undoes itself, so reading and writing share it; a big-endian host
    // needs none.
    if constexpr (std::endian::native == std::endian::little)
        for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(row[i], row[i + 1]);
}

// Keeps the first message, as later ones are often only consequences of it. The result 1 tells
// libtiff the error is handled, so its global handler does not print it too.
int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* diag = static_cast<JbigIoDiag*>(user);
    if (diag->error[0] != '\0') return 1;
    // Shorter than diag->error by 64 bytes to leave room for the module name; a longer combination
    // is cut by snprintf.
    char text[JBIG_IO_ERROR_SIZE - 64];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (module != nullptr && module[0] != '\0')
        std::snprintf(diag->error, sizeof diag->error, "%s: %s", module, text);
    else
        std::snprintf(diag->error, sizeof diag->error, "%s", text);
    return 1;
}

// Both buffers are local, so the text handed to the callback is valid only during that call.
int onWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* diag = static_cast<JbigIoDiag*>(user);
    char text[400], line[480];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (module != nullptr && module[0] != '\0')
        std::snprintf(line, sizeof line, "%s: %s", module, text);
    else
        std::snprintf(line, sizeof line, "%s", text);
    if (diag->warn != nullptr) diag->warn(diag->user, line);
    return 1;
}

// Used after a libtiff call has failed: the general text counts only if onError has stored nothing
// more exact.
void setError(JbigIoDiag* diag, const char* text) {
    if (diag->error[0] == '\0') std::snprintf(diag->error, sizeof diag->error, "%s", text);
}

// The handlers are bound to this one file and carry diag as their user pointer, so diag must
// outlive the returned TIFF. The options can be freed at once because libtiff copies what it needs
// while opening. On null the descriptor is still open, and the callers close it.
TIFF* openFd(int fd, const char* name, const char* mode, JbigIoDiag* diag) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (opts == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(opts, onError, diag);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, onWarning, diag);
    TIFF* t = TIFFFdOpenExt(fd, name, mode, opts);
    TIFFOpenOptionsFree(opts);
    return t;
}

// One open file with the state of its current page. describePage picks one of three ways to read
// it: scanlines, tiles (tiled) or the RGBA reader (page.rgba); readRows follows that choice.
struct Reader {
    TIFF* tif = nullptr;
    JbigIoDiag* diag = nullptr;
    JbigIoTiffPage page{};
    uint32_t nextRow = 0;
    // Tiled pages: one decoded row of tiles.
    bool tiled = false;
    // bandStart and bandRows serve tiled and RGBA pages alike: the decoded rows are bandStart up
    // to bandStart + bandRows, end excluded, and bandRows 0 means nothing is decoded.
    uint32_t tileWidth = 0, tileLength = 0, bandStart = 0, bandRows = 0;
    std::vector<uint8_t> band, tile;
    // RGBA pages.
    TIFFRGBAImage rgbaImage{};
    // TIFFRGBAImageEnd may only run after a successful Begin, and this flag records that.
    bool rgbaStarted = false;
    std::vector<uint32_t> raster;
};

void closeReader(Reader* r) {
    // The RGBA reader refers to the open TIFF, so it is ended before TIFFClose, which also closes
    // the descriptor.
    if (r->rgbaStarted) TIFFRGBAImageEnd(&r->rgbaImage);
    if (r->tif != nullptr) TIFFClose(r->tif);
    delete r;
}

// Forgets what the previous page set up (RGBA reader, tile buffers).
void resetPage(Reader* r) {
    if (r->rgbaStarted) TIFFRGBAImageEnd(&r->rgbaImage);
    r->rgbaStarted = false;
    r->rgbaImage = TIFFRGBAImage{};
    r->page = JbigIoTiffPage{};
    r->nextRow = 0;
    r->tiled = false;
    r->tileWidth = r->tileLength = r->bandStart = r->bandRows = 0;
    // Swapping with an empty vector gives the memory back, which clear() would not. readRows also
    // takes an empty tile buffer as the sign that the buffers must be sized for the new page.
    std::vector<uint8_t>().swap(r->band);
    std::vector<uint8_t>().swap(r->tile);
    std::vector<uint32_t>().swap(r->raster);
}

// Reads the tags of the current directory into r->page, decides how its rows will be read and sets
// that up. It leaves page.pages alone; the callers fill it in. False means an error is stored and
// the page cannot be used.
bool describePage(Reader* r) {
    TIFF* t = r->tif;
    JbigIoTiffPage& p = r->page;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    // A missing size tag leaves the field at 0, which is caught further down. The Defaulted calls
    // below supply the standard's value for an absent tag.
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t extra = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    p.bitsPerSample = bps;
    p.samplesPerPixel = spp;
    p.photometric = photometric;
    p.compression = compression;
    p.extraSamples = extra;
    // 0 for a tiled page makes rawStripSize and readRawStrip turn down every strip number.
    p.strips = TIFFIsTiled(t) ? 0 : TIFFNumberOfStrips(t);
    if (photometric == PHOTOMETRIC_PALETTE && bps <= 8) {
        uint16_t *cr = nullptr, *cg = nullptr, *cb = nullptr;
        if (TIFFGetField(t, TIFFTAG_COLORMAP, &cr, &cg, &cb)) {
            // libtiff hands over one array per channel with 2^bps entries: 16 for 4 bits, 256 for
            // 8. The test for at most 8 bits above bounds the loop.
            p.colormapSize = 1u << bps;
            for (uint32_t i = 0; i < p.colormapSize; ++i) {
                p.colormap[0][i] = cr[i];
                p.colormap[1][i] = cg[i];
                p.colormap[2][i] = cb[i];
            }
        }
    }
    float xRes = 0, yRes = 0;
    uint16_t resUnit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &resUnit);
    // Stored only when both values are positive and the unit is a real length; otherwise all three
    // fields stay 0, which beginPage takes as no resolution.
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xRes) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yRes) && xRes > 0 &&
        yRes > 0 && (resUnit == RESUNIT_INCH || resUnit == RESUNIT_CENTIMETER)) {
        p.xResolution = xRes;
        p.yResolution = yRes;
        p.resolutionUnit = resUnit;
    }
    // Leaves before any decoder is set up, because the registered codec cannot decode. rowBytes
    // and bandRows stay 0 for such a page.
    if (compression == kCompressionJbig) return true;  // raw strips only
    if (p.width == 0 || p.height == 0) return true;    // the program refuses it
    // Grey + alpha of 8 or 16 bits a channel is read as it is stored.
    const bool greyAlpha = spp == 2 && extra == 1 && photometric == PHOTOMETRIC_MINISBLACK &&
                           planar == PLANARCONFIG_CONTIG && (bps == 8 || bps == 16);
    // One channel of grey or palette indices can be passed on as stored, whatever its depth;
    // colour conversion is left to the RGBA path.
    bool sampled = (spp == 1 && (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
                                 photometric == PHOTOMETRIC_PALETTE)) ||
                   greyAlpha;
    // Only 8-bit interleaved RGB, with or without a fourth channel, is passed on directly.
    // Old-style JPEG is left out and goes through the RGBA reader.
    bool directRgb = photometric == PHOTOMETRIC_RGB && bps == 8 && planar == PLANARCONFIG_CONTIG &&
                     (spp == 3 || spp == 4) && compression != COMPRESSION_OJPEG;
    // Rounded up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2. The RGBA path uses 4
    // bytes a pixel. The 64-bit sum keeps a huge width from wrapping before the check against the
    // 32-bit field.
    const uint64_t rowBytes = sampled || directRgb ? (uint64_t(p.width) * bps * spp + 7) / 8 : uint64_t(p.width) * 4;
    if (rowBytes > UINT32_MAX) {
        setError(r->diag, "rows too long to read");
        return false;
    }
    p.bandRows = 1;
    if (sampled || directRgb) {
        p.rowBytes = uint32_t(rowBytes);
        if (TIFFIsTiled(t)) {
            r->tiled = true;
            TIFFGetField(t, TIFFTAG_TILEWIDTH, &r->tileWidth);
            TIFFGetField(t, TIFFTAG_TILELENGTH, &r->tileLength);
            // A row of a tile must fill whole bytes, since readRows places tiles side by side with
            // memcpy: 16 pixels of 1 bit make 2 bytes, while 12 pixels would end in the middle of
            // one.
            if (r->tileWidth == 0 || r->tileLength == 0 || (uint64_t(r->tileWidth) * bps * spp) % 8 != 0) {
                setError(r->diag, "unusable tile size");
                return false;
            }
            p.tileWidth = r->tileWidth;
            p.tileLength = r->tileLength;
            p.bandRows = std::min(r->tileLength, p.height);
            // The tile and band buffers come with the first row read: the
            // program checks the sizes against its limit first.
        }
        return true;
    }
    p.rgba = 1;
    p.rowBytes = uint32_t(rowBytes);
    // libtiff's RGBA reader decodes whole strips (or rows of tiles): rows
    // are taken from one decoded band at a time, each band decoded once.
    uint32_t band = 0;
    if (TIFFIsTiled(t)) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &p.tileWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &band);
        p.tileLength = band;
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &band);
    }
    // Without a RowsPerStrip tag libtiff's default is a huge number, meaning a single strip; the
    // minimum brings it down to the height. 0 is replaced first, because readRows takes a
    // remainder by bandRows.
    p.bandRows = band == 0 ? p.height : std::min(band, p.height);
    char message[1024] = "";
    if (!TIFFRGBAImageOK(t, message) || !TIFFRGBAImageBegin(&r->rgbaImage, t, 0, message)) {
        setError(r->diag, message[0] ? message : "cannot decode this TIFF");
        return false;
    }
    r->rgbaStarted = true;
    // libtiff's reader starts out with the bottom row first; readRows relies on the top row being
    // first in the raster.
    r->rgbaImage.req_orientation = ORIENTATION_TOPLEFT;
    return true;
}

// Takes over the descriptor: it is closed here when libtiff cannot open the file, and by TIFFClose
// through closeReader later. pageIndex counts from 0, while the message counts from 1. The "m" in
// the mode turns memory mapping off.
void* openRead(int fd, const char* name, uint32_t pageIndex, JbigIoDiag* diag, JbigIoTiffPage* page) noexcept try {
    registerRefusingJbigCodec();
    TIFF* t = openFd(fd, name, "rm", diag);
    if (t == nullptr) {
        close(fd);
        setError(diag, "cannot open");
        return nullptr;
    }
    auto* r = new Reader;
    r->tif = t;
    r->diag = diag;
    uint32_t pages = TIFFNumberOfDirectories(t);
    if (pageIndex >= pages) {
        char text[96];
        std::snprintf(text, sizeof text, "page %u asked for, the file has %u", pageIndex + 1, pages);
        setError(diag, text);
        closeReader(r);
        return nullptr;
    }
    // Page 0 is already the current directory after opening.
    if (pageIndex != 0 && !TIFFSetDirectory(t, tdir_t(pageIndex))) {
        setError(diag, "cannot read the page's directory");
        closeReader(r);
        return nullptr;
    }
    if (!describePage(r)) {
        closeReader(r);
        return nullptr;
    }
    r->page.pages = pages;
    *page = r->page;
    return r;
} catch (...) {
    setError(diag, "out of memory");
    return nullptr;
}

// Hands out the next count rows in order, at rowBytes each. *done grows after every finished row,
// so after a failure the caller knows how many rows at the front of the buffer are good.
int readRows(void* handle, uint8_t* rows, uint32_t count, uint32_t* done) noexcept try {
    auto* r = static_cast<Reader*>(handle);
    const JbigIoTiffPage& p = r->page;
    *done = 0;
    // nextRow stays at or below the height, so the subtraction cannot wrap.
    if (count > p.height - r->nextRow) {
        setError(r->diag, "read past the last row");
        return 0;
    }
    if (p.compression == kCompressionJbig) {
        setError(r->diag, "a JBIG page has no rows here: read its raw strip");
        return 0;
    }
    for (uint32_t i = 0; i < count;) {
        uint32_t y = r->nextRow;
        uint8_t* out = rows + size_t(i) * p.rowBytes;
        if (p.rgba) {
            // One band (a strip, a row of tiles) decoded at a time, then its
            // rows handed out: a row at a time would decode the strip again
            // for every row.
            if (y >= r->bandStart + r->bandRows || r->bandRows == 0) {
                // Bands start at multiples of bandRows: with 16 rows a band and a height of 40,
                // row 32 starts the third band, which has min(16, 8) = 8 rows.
                r->bandStart = y - y % p.bandRows;
                r->bandRows = std::min(p.bandRows, p.height - r->bandStart);
                r->raster.resize(size_t(p.width) * r->bandRows);
                // Makes the RGBA reader begin at the band's first row instead of the top of the
                // page.
                r->rgbaImage.row_offset = int(r->bandStart);
                r->rgbaImage.col_offset = 0;
                if (!TIFFRGBAImageGet(&r->rgbaImage, r->raster.data(), p.width, r->bandRows)) {
                    setError(r->diag, "cannot decode this TIFF");
                    // The raster may be half filled, so the band is marked as not decoded and its
                    // rows cannot be handed out by a later call.
                    r->bandRows = 0;
                    return 0;
                }
            }
            const uint32_t* in = r->raster.data() + size_t(y - r->bandStart) * p.width;
            for (size_t k = 0; k < p.width; ++k) {
                uint32_t v = in[k];
                // libtiff packs a pixel into one 32-bit word; the macros take it apart by value,
                // so the bytes come out as R, G, B, A on any host.
                out[4 * k] = uint8_t(TIFFGetR(v));
                out[4 * k + 1] = uint8_t(TIFFGetG(v));
                out[4 * k + 2] = uint8_t(TIFFGetB(v));
                out[4 * k + 3] = uint8_t(TIFFGetA(v));
            }
            ++r->nextRow;
            ++i;
            *done = i;
            continue;
        }
        if (r->tiled) {
            if (r->tile.empty()) {
                tmsize_t tileSize = TIFFTileSize(r->tif);
                if (tileSize <= 0) {
                    setError(r->diag, "unusable tile size");
                    return 0;
                }
                r->tile.resize(size_t(tileSize));
                // Sized for a full row of tiles, although the last band of the page may use fewer
                // rows.
                r->band.resize(size_t(p.rowBytes) * r->tileLength);
            }
            if (y >= r->bandStart + r->bandRows || r->bandRows == 0) {
                r->bandStart = y - y % r->tileLength;
                r->bandRows = std::min(r->tileLength, p.height - r->bandStart);
                // Bytes in one row of a tile; describePage has made sure that the division leaves
                // no remainder.
                size_t tileStride = size_t(r->tileWidth) * p.bitsPerSample * p.samplesPerPixel / 8;
                for (uint32_t tx = 0; tx < p.width; tx += r->tileWidth) {
                    if (TIFFReadTile(r->tif, r->tile.data(), tx, r->bandStart, 0, 0) < 0) {
                        setError(r->diag, "damaged tile");
                        r->bandRows = 0;
                        return 0;
                    }
                    size_t off = size_t(tx) * p.bitsPerSample * p.samplesPerPixel / 8;
                    // The last tile may reach past the right edge, and its padding must not be
                    // copied: with 8-bit grey, width 20 and tiles of 16, the second tile has off =
                    // 16 and n = min(16, 20 - 16) = 4.
                    size_t n = std::min(tileStride, size_t(p.rowBytes) - off);
                    for (uint32_t k = 0; k < r->bandRows; ++k)
                        std::memcpy(r->band.data() + size_t(k) * p.rowBytes + off, r->tile.data() + k * tileStride, n);
                }
            }
            std::memcpy(out, r->band.data() + size_t(y - r->bandStart) * p.rowBytes, p.rowBytes);
        } else {
            // y grows by one from call to call, which suits compressed strips: libtiff decodes
            // those from the front and cannot simply jump to a row.
            if (TIFFReadScanline(r->tif, out, y, 0) < 0) {
                setError(r->diag, "damaged image data");
                return 0;
            }
        }
        // Done on the caller's copy, so the band keeps libtiff's order. RGBA rows do not get here,
        // as they are already single bytes.
        if (p.bitsPerSample == 16) samplesBetweenHostAndBigEndian(out, p.rowBytes);
        ++r->nextRow;
        ++i;
        *done = i;
    }
    return 1;
} catch (...) {
    setError(static_cast<Reader*>(handle)->diag, "out of memory");
    return 0;
}

// -1 for a strip number the page does not have, which includes every number on a tiled page. The
// result is the size that readRawStrip expects.
int64_t rawStripSize(void* handle, uint32_t strip) noexcept {
    auto* r = static_cast<Reader*>(handle);
    if (strip >= r->page.strips) return -1;
    return int64_t(TIFFRawStripSize64(r->tif, strip));
}

int readRawStrip(void* handle, uint32_t strip, uint8_t* buffer, uint64_t size) noexcept {
    auto* r = static_cast<Reader*>(handle);
    if (strip >= r->page.strips) return 0;
    tmsize_t n = TIFFReadRawStrip(r->tif, strip, buffer, tmsize_t(size));
    // A short read counts as a failure too: the strip has to fill the buffer exactly, so size must
    // be the value from rawStripSize.
    if (n < 0 || uint64_t(n) != size) {
        setError(r->diag, "cannot read the raw strip");
        return 0;
    }
    return 1;
}

void closeRead(void* handle) noexcept { closeReader(static_cast<Reader*>(handle)); }

// Moves to the next directory and describes it as openRead does for the first page. The caller
// must stop at page.pages, since reading past the last directory is an error here.
int nextPage(void* handle, JbigIoTiffPage* page) noexcept try {
    auto* r = static_cast<Reader*>(handle);
    const uint32_t pages = r->page.pages;
    // Has to come before TIFFReadDirectory: the RGBA reader was set up for the old page's tags. It
    // also clears the page count, hence the copy taken above.
    resetPage(r);
    r->page.pages = pages;
    if (!TIFFReadDirectory(r->tif)) {
        setError(r->diag, "cannot read the next page's directory");
        return 0;
    }
    if (!describePage(r)) return 0;
    r->page.pages = pages;
    *page = r->page;
    return 1;
} catch (...) {
    setError(static_cast<Reader*>(handle)->diag, "out of memory");
    return 0;
}

// Carries one page at a time: beginPage, then rows or one raw strip, then endPage, repeated for
// each page, with closeWrite last. failed, once set, stays set and decides the result of
// closeWrite.
struct Writer {
    TIFF* tif = nullptr;
    JbigIoDiag* diag = nullptr;
    JbigIoTiffPage page{};
    uint32_t nextRow = 0;
    bool failed = false;
    // Scratch copy of one row; its size is also the stride that writeRows expects of its input.
    std::vector<uint8_t> line;
};

// Takes over the descriptor, closing it at once if libtiff cannot open it for writing. No page
// exists until beginPage.
void* openWrite(int fd, const char* name, JbigIoDiag* diag) noexcept try {
    registerRefusingJbigCodec();
    TIFF* t = openFd(fd, name, "w", diag);
    if (t == nullptr) {
        close(fd);
        setError(diag, "cannot create");
        return nullptr;
    }
    auto* w = new Writer;
    w->tif = t;
    w->diag = diag;
    return w;
} catch (...) {
    setError(diag, "out of memory");
    return nullptr;
}

// Sets the tags of a new page; they have to be in place before the first row or strip. The chain
// of && stops at the first tag libtiff refuses, and the writer is then marked as failed.
int beginPage(void* handle, const JbigIoTiffPage* page) noexcept try {
    auto* w = static_cast<Writer*>(handle);
    TIFF* t = w->tif;
    w->page = *page;
    w->nextRow = 0;
    const JbigIoTiffPage& p = *page;
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression) &&
              TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (ok && p.compression == kCompressionJbig)
        ok = TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);  // the whole stream is one strip
    else if (ok)
        ok = TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    // A unit of 0 means the page has no resolution, and the three tags are then left out together.
    if (ok && p.resolutionUnit != 0 && p.xResolution > 0 && p.yResolution > 0)
        ok = TIFFSetField(t, TIFFTAG_XRESOLUTION, float(p.xResolution)) &&
             TIFFSetField(t, TIFFTAG_YRESOLUTION, float(p.yResolution)) &&
             TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, p.resolutionUnit);
    if (ok && p.extraSamples == 1) {
        // Declares the extra channel as alpha that is not multiplied into the other channels.
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (ok && p.photometric == PHOTOMETRIC_PALETTE) {
        // libtiff reads 2^bitsPerSample entries from each array, so the arrays have that length
        // even if colormapSize is smaller: 10 colours at 4 bits leave the last 6 entries at zero.
        size_t n = size_t(1) << p.bitsPerSample;
        std::vector<uint16_t> cr(n), cg(n), cb(n);
        for (size_t i = 0; i < n && i < p.colormapSize; ++i) {
            cr[i] = p.colormap[0][i];
            cg[i] = p.colormap[1][i];
            cb[i] = p.colormap[2][i];
        }
        // libtiff copies the arrays into the directory, so the local vectors may go at the end of
        // this block.
        ok = TIFFSetField(t, TIFFTAG_COLORMAP, cr.data(), cg.data(), cb.data());
    }
    if (!ok) {
        setError(w->diag, "cannot set up the page");
        w->failed = true;
        return 0;
    }
    // The same rounding as rowBytes in describePage: 5 pixels of three 8-bit samples take 15
    // bytes, 10 pixels of 1 bit take 2.
    w->line.resize(size_t((uint64_t(p.width) * p.bitsPerSample * p.samplesPerPixel + 7) / 8));
    return 1;
} catch (...) {
    setError(static_cast<Writer*>(handle)->diag, "out of memory");
    return 0;
}

// Appends rows to the current page; beginPage must have succeeded, since it sizes the line buffer
// and resets the row counter.
int writeRows(void* handle, const uint8_t* rows, uint32_t count) noexcept {
    auto* w = static_cast<Writer*>(handle);
    size_t stride = w->line.size();
    for (uint32_t i = 0; i < count; ++i) {
        // libtiff may change the buffer it is given (bit order, predictors).
        std::memcpy(w->line.data(), rows + i * stride, stride);
        // The swap works on the copy, so the caller's rows keep their big-endian order.
        if (w->page.bitsPerSample == 16) samplesBetweenHostAndBigEndian(w->line.data(), stride);
        if (TIFFWriteScanline(w->tif, w->line.data(), w->nextRow, 0) < 0) {
            setError(w->diag, "write failed");
            w->failed = true;
            return 0;
        }
        ++w->nextRow;
    }
    return 1;
}

// Writes the whole coded stream as strip 0, which fits the single strip beginPage lays out for a
// JBIG page. The cast is needed because libtiff's parameter is not const.
int writeRawStrip(void* handle, const uint8_t* data, uint64_t size) noexcept {
    auto* w = static_cast<Writer*>(handle);
    if (TIFFWriteRawStrip(w->tif, 0, const_cast<uint8_t*>(data), tmsize_t(size)) < 0) {
        setError(w->diag, "write failed");
        w->failed = true;
        return 0;
    }
    return 1;
}

// Writes the page's directory and leaves libtiff with an empty one, so beginPage can follow for
// the next page.
int endPage(void* handle) noexcept {
    auto* w = static_cast<Writer*>(handle);
    if (!TIFFWriteDirectory(w->tif)) {
        setError(w->diag, "write failed");
        w->failed = true;
        return 0;
    }
    return 1;
}

// The last buffered data may be written only here, and TIFFClose returns nothing. A late error
// shows up solely through onError, so diag->error is examined after the close, together with the
// failed flag. The writer is freed in either case.
int closeWrite(void* handle) noexcept {
    auto* w = static_cast<Writer*>(handle);
    TIFFFlush(w->tif);
    TIFFClose(w->tif);
    bool ok = !w->failed && w->diag->error[0] == '\0';
    if (!ok) setError(w->diag, "write failed");
    delete w;
    return ok ? 1 : 0;
}

const char* version() noexcept { return TIFFGetVersion(); }

// Filled by position: the order must match the members of JbigIoTiffApi, where nextPage comes last
// and not beside the other reading functions.
constexpr JbigIoTiffApi kApi = {
    JBIG_IO_PLUGIN_ABI, version, openRead, readRows, rawStripSize, readRawStrip, closeRead,
    openWrite, beginPage, writeRows, writeRawStrip, endPage, closeWrite, nextPage,
};

}  // namespace

// The one symbol meant for lookup by name: C linkage avoids mangling, and the attribute exports it
// even when other symbols are hidden.
extern "C" __attribute__((visibility("default"))) const JbigIoTiffApi* jbigIoTiffPlugin(void) { return &kApi; }
