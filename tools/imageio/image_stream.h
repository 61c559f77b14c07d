// Streaming image readers and writers of the jbig program: PBM, PGM, PPM,
// PAM, PNG and TIFF, row by row, so the program can serve the module's row
// fetch and row delivery without holding the whole image.
//
// Reading
//   openImageReader(path | FILE*, options, reader) sniffs the format from the
//   first bytes (kept, so a pipe works), reads the header, and leaves the
//   reader at the first row of the page asked for (ReadOptions::page).
//   imageHeader(reader): width, height, bits, PixelKind, palette, the source
//   netpbm kind and maxval, the page count and the page read.
//   readImageRows(reader, rows, count): the next count rows in order, packed
//   as in Image (imageio/image.h): stride() bytes a row, P-bit samples MSB
//   first, 1 = black for BiLevel. Any number of rows at a time.
//   takeImageWarnings(reader): warning lines collected since the last call
//   (libpng's and libtiff's warnings, "PNG: ..." / "TIFF: ...", at most
//   kMaxLibraryWarnings and a count of the rest; notes such as a stretched
//   maxval).
//   Damaged data: the library's error fails the read with its message;
//   with ReadOptions::partial the rows from the damage on are delivered as 0
//   instead, imageRowsRead() tells how many rows really came from the file,
//   imageDamaged() is true and a warning line says so.
//   A TIFF whose Compression is JBIG (34661) has no rows for us: its header
//   says jbigTiff and readJbigStream() returns the page's stored JBIG stream
//   (the raw strip bytes) for the program to decode with the module.
//
// Writing
//   openImageWriter(path | FILE*, format, options, writer), then for every
//   image beginImage(header), writeImageRows(rows, count) for all rows in
//   order, endImage(); finally finishImageWriter(). Calling beginImage again
//   after endImage appends an image: a TIFF page, or a PNM image back to
//   back; PNG holds one image. writeJbigPage() writes a JBIG stream as the
//   raw strip of a JBIG TIFF page (TiffCompression::Jbig) instead of rows.
//   For PGM, PPM and PAM a header.maxval other than 0 and 2^bits - 1 is
//   written as given and the samples are scaled exactly to it (the inverse
//   of the reader's stretch), so a PGM with maxval 1000 comes back the same.
//
// libtiff and libpng are loaded on demand from plugins (see plugin_loader.h):
// a PBM run maps neither. TIFF from or to a non-seekable stream is spooled
// through a temporary file (libtiff seeks); PNG and PNM stream directly.
// Interlaced PNG is read into memory whole (libpng needs every pass).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imageio/image.h"
#include "imageio/image_format.h"

namespace jbig::tools {

enum class NetpbmKind : uint8_t { None, Pbm, Pgm, Ppm, Pam };

// TIFF output compression; Default is G4 for bi-level, Deflate otherwise.
enum class TiffCompression : uint8_t { Default, G4, G3, Lzw, Deflate, None, Jbig };

// "g4", "g3", "lzw", "deflate", "none", "jbig"; false for any other name.
bool tiffCompressionFromName(const std::string& name, TiffCompression& out);
const char* netpbmKindName(NetpbmKind kind);           // "pbm", ..., "" for None
NetpbmKind netpbmKindFromName(const std::string& name);  // None when unknown
ImageFormat formatOfNetpbmKind(NetpbmKind kind);       // Pgm for Pgm, ...

// Warning lines kept of one image library per reader or writer; a damaged
// file can make it warn on every row, so the rest are counted and summed up
// in one more line.
constexpr uint32_t kMaxLibraryWarnings = 8;

struct ImageHeader {
    ImageFormat format = ImageFormat::Unknown;  // the file's format (reading)
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits = 1;  // bits per pixel, as in Image
    PixelKind kind = PixelKind::BiLevel;
    std::vector<PaletteEntry> palette;  // Indexed only
    // The source netpbm kind and maxval as stored in the file (reading);
    // samples are delivered stretched to 0 .. 2^bits - 1. None / 0 for PNG
    // and TIFF. Writing: maxval 0 means 2^bits - 1; pnmKind is not used (the
    // format given to openImageWriter decides).
    NetpbmKind pnmKind = NetpbmKind::None;
    uint32_t maxval = 0;
    uint32_t pages = 0;  // images in the file; 0: not known yet (see imagePageCount)
    uint32_t page = 1;   // the page read, 1-based
    bool jbigTiff = false;  // TIFF Compression 34661: use readJbigStream
    // Bytes the reader and its image library hold at once to deliver rows
    // (reading): a row for rows read as they come; a band of tiles with its
    // tile, or a decoded strip for libtiff's RGBA reader; a whole interlaced
    // PNG. Checked against the limit before anything is read.
    uint64_t heldBytes = 0;
    // Resolution in dots per inch across and down; 0 0: not known (PNM has
    // none; TIFF and PNG give theirs, and are written with it when known).
    double xDpi = 0, yDpi = 0;

    size_t stride() const { return packedRowBytes(width, bits); }
};

struct ReadOptions {
    uint32_t page = 1;     // 1-based image of a multi-image PNM or page of a TIFF
    bool partial = false;  // keep the rows read before damaged data (see above)
    // Refuse an image of more than this many plane pixels (width x height x
    // bits per pixel) before anything is allocated; 0: no limit.
    uint64_t maxPlanePixels = kDefaultMaxPlanePixels;
};

struct WriteOptions {
    TiffCompression tiffCompression = TiffCompression::Default;
};

struct ImageReader;
struct ImageWriter;
struct ImageReaderDeleter {
    void operator()(ImageReader* reader) const noexcept;
};
struct ImageWriterDeleter {
    void operator()(ImageWriter* writer) const noexcept;  // abandons an unfinished file as it is
};
using ImageReaderPtr = std::unique_ptr<ImageReader, ImageReaderDeleter>;
using ImageWriterPtr = std::unique_ptr<ImageWriter, ImageWriterDeleter>;

// --- reading ---------------------------------------------------------------
// The stdio buffer the readers and writers give a file they open, and that
// callers may give a stream of theirs (stdio's own is the file system's
// block, 4 KiB: a page of a megabyte would take 256 system calls).
inline constexpr size_t kStreamBufferBytes = size_t(64) << 10;
using StreamBuffer = std::unique_ptr<char[]>;
// Makes a kStreamBufferBytes buffer stream's buffer; call it before the
// stream is read or written, and keep the buffer until the stream is closed.
// Null, and stdio's buffer kept, when the memory cannot be had.
StreamBuffer attachStreamBuffer(FILE* stream);

IoResult openImageReader(const std::string& path, const ReadOptions& options, ImageReaderPtr& reader);
// stream stays the caller's (not closed); it may be a pipe. name is for messages.
IoResult openImageReader(FILE* stream, const std::string& name, const ReadOptions& options, ImageReaderPtr& reader);
const ImageHeader& imageHeader(const ImageReader& reader);
// rows holds count * stride() bytes. Reading past the last row fails.
IoResult readImageRows(ImageReader& reader, uint8_t* rows, uint32_t count);
// Every row of the page (none read yet), into image (sized and described from the header):
// the image grows as rows arrive, so a header that claims more rows than
// the file holds fails when the data ends, having held what was read.
IoResult readRemainingRows(ImageReader& reader, Image& image);
// The next page of a multi-image PNM or a multi-page TIFF, reached from the
// page read so far (whatever of its rows were read): a walk over every page
// is linear in the file. imageHeader() describes the new page. Fails with
// noMore set when the page read was the last.
IoResult nextImagePage(ImageReader& reader, bool& noMore);
uint32_t imageRowsRead(const ImageReader& reader);  // rows that came from the file
bool imageDamaged(const ImageReader& reader);       // partial read: damage was met
std::vector<std::string> takeImageWarnings(ImageReader& reader);
// JBIG TIFF only: the stored JBIG stream of the page.
IoResult readJbigStream(ImageReader& reader, std::vector<uint8_t>& stream);
// Images in the file. When the header says 0 (PNM from a pipe), this reads
// the rest of the stream to count them: call it after the last row.
uint32_t imagePageCount(ImageReader& reader);

// --- writing ---------------------------------------------------------------
IoResult openImageWriter(const std::string& path, ImageFormat format, const WriteOptions& options,
                         ImageWriterPtr& writer);
// stream stays the caller's (flushed by finishImageWriter, not closed).
IoResult openImageWriter(FILE* stream, const std::string& name, ImageFormat format, const WriteOptions& options,
                         ImageWriterPtr& writer);
IoResult beginImage(ImageWriter& writer, const ImageHeader& header);
IoResult writeImageRows(ImageWriter& writer, const uint8_t* rows, uint32_t count);
// The rows of a whole image held in memory, handed to the writer a bounded
// chunk at a time: a writer that converts the rows it is given (a kind or
// depth the format does not store as it is) then holds one chunk, never a
// second copy of the image.
IoResult writeImageRowsInChunks(ImageWriter& writer, const uint8_t* rows, size_t stride, uint32_t count);
IoResult endImage(ImageWriter& writer);
// TIFF with TiffCompression::Jbig: one page holding stream as its raw strip;
// header gives width, height, bits and kind (no beginImage/endImage around it).
IoResult writeJbigPage(ImageWriter& writer, const ImageHeader& header, const uint8_t* stream, size_t size);
IoResult finishImageWriter(ImageWriter& writer);
std::vector<std::string> takeImageWarnings(ImageWriter& writer);

// --- whole images (on top of the streams) ------------------------------------
// header receives the reader's header (pages, maxval, kind); warnings the lines.
IoResult readImage(const std::string& path, const ReadOptions& options, Image& image, ImageHeader& header,
                   std::vector<std::string>& warnings);
// maxval as ImageHeader::maxval (0: 2^bits - 1).
IoResult writeImage(const std::string& path, ImageFormat format, const Image& image, const WriteOptions& options,
                    uint32_t maxval);

// Versions of the image libraries for --version ("" when the plugin cannot be
// loaded; this loads it).
std::string pngLibraryVersion();
std::string tiffLibraryVersion();

}  // namespace jbig::tools
