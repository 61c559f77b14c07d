// The stream layer over the format backends: sniffing, row bookkeeping,
// partial reads, warnings, and the whole-image functions built on rows.
#include "imageio/image_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "imageio/image_backends.h"
#include "imageio/plugin_loader.h"

namespace jbig::tools {

// Connects callers to the format backends: an open call sniffs or is told the format, fills a
// table of backend functions, and later calls go through that table. The reader tracks its
// position in the current image, so it can refuse reads past the end and, in partial mode, replace
// missing rows by zeros. A writer takes begin, rows and end for each image, or a whole JBIG page,
// and then one finish. Failures come back as IoResult, while warnings gather in the reader or
// writer until they are taken. The whole-image functions at the end run these same steps.
struct ImageReader {
    // The stdio buffer of a file the reader opened; the deleter closes the
    // file (backend.close) before it is freed.
    StreamBuffer streamBuffer;
    FormatReader backend;
    ImageHeader header;
    ReadOptions options;
    WarningSink warnings;
    uint32_t row = 0;       // rows handed out
    uint32_t fromFile = 0;  // of them, rows that came from the file
    // Set when a partial read meets its first failure. From then on the backend is not asked for
    // rows again until nextImagePage clears it.
    bool damaged = false;
};

struct ImageWriter {
    StreamBuffer streamBuffer;  // as ImageReader's
    FormatWriter backend;
    ImageFormat format = ImageFormat::Unknown;
    WarningSink warnings;
    // Images begun and JBIG pages written with success; finishImageWriter refuses to finish while
    // this is 0.
    uint32_t images = 0;
};

// Also runs for a reader whose open failed, where close may still be null. The backend must be
// closed before the delete, because the delete frees the buffer stdio may still be using.
void ImageReaderDeleter::operator()(ImageReader* reader) const noexcept {
    if (reader->backend.close != nullptr) reader->backend.close(reader->backend.state);
    delete reader;
}

// Closing does not finish the output: finishImageWriter has to be called before the writer is
// dropped.
void ImageWriterDeleter::operator()(ImageWriter* writer) const noexcept {
    if (writer->backend.close != nullptr) writer->backend.close(writer->backend.state);
    delete writer;
}

bool tiffCompressionFromName(const std::string& name, TiffCompression& out) {
    struct Name {
        const char* name;
        TiffCompression value;
    };
    static constexpr Name kNames[] = {{"g4", TiffCompression::G4},           {"g3", TiffCompression::G3},
                                      {"lzw", TiffCompression::Lzw},         {"deflate", TiffCompression::Deflate},
                                      {"none", TiffCompression::None},       {"jbig", TiffCompression::Jbig}};
    // The match is exact, so upper-case names are not found, and out keeps its value when nothing
    // matches.
    for (const Name& n : kNames)
        if (name == n.name) {
            out = n.value;
            return true;
        }
    return false;
}

const char* netpbmKindName(NetpbmKind kind) {
    switch (kind) {
        case NetpbmKind::Pbm: return "pbm";
        case NetpbmKind::Pgm: return "pgm";
        case NetpbmKind::Ppm: return "ppm";
        case NetpbmKind::Pam: return "pam";
        case NetpbmKind::None: break;
    }
    return "";
}

NetpbmKind netpbmKindFromName(const std::string& name) {
    // Searches through netpbmKindName, so the two directions cannot drift apart. A new kind has to
    // be added to this list as well.
    for (NetpbmKind k : {NetpbmKind::Pbm, NetpbmKind::Pgm, NetpbmKind::Ppm, NetpbmKind::Pam})
        if (name == netpbmKindName(k)) return k;
    return NetpbmKind::None;
}

ImageFormat formatOfNetpbmKind(NetpbmKind kind) {
    switch (kind) {
        case NetpbmKind::Pbm: return ImageFormat::Pbm;
        case NetpbmKind::Pgm: return ImageFormat::Pgm;
        case NetpbmKind::Ppm: return ImageFormat::Ppm;
        case NetpbmKind::Pam: return ImageFormat::Pam;
        case NetpbmKind::None: break;
    }
    return ImageFormat::Unknown;
}

void addWarning(WarningSink* sink, std::string line) {
    if (sink != nullptr) sink->lines.push_back(std::move(line));
}

void addLibraryWarning(WarningSink* sink, const char* library, const char* line) {
    if (sink == nullptr) return;
    // The count goes up before the test, so exactly kMaxLibraryWarnings lines are kept and the
    // next one is the first to be dropped. Taking the warnings does not reset libraryWarnings: the
    // limit holds for the whole life of the sink.
    if (++sink->libraryWarnings > kMaxLibraryWarnings) {
        ++sink->dropped;
        return;
    }
    sink->lines.push_back(std::string(library) + ": " + line);
}

std::vector<std::string> takeWarnings(WarningSink& sink) {
    std::vector<std::string> out;
    // The swap empties the sink, so each line is handed out once.
    out.swap(sink.lines);
    if (sink.dropped != 0) {
        out.push_back(std::to_string(sink.dropped) + " more warning" + (sink.dropped == 1 ? "" : "s") +
                      " of the image library not shown");
        // Cleared so that a later call reports only the warnings dropped since this one.
        sink.dropped = 0;
    }
    return out;
}

namespace {

std::string prefixed(const char* what, const std::string& text) {
    return what[0] != '\0' ? std::string(what) + ": " + text : text;
}

}  // namespace

IoResult checkImageSize(const char* what, uint32_t width, uint32_t height, uint32_t bits,
                        const ReadOptions& options) {
    if (width == 0 || height == 0) return IoResult::fail(prefixed(what, "the image has no pixels (width or height 0)"));
    // Two 32-bit factors always fit in 64 bits; only the multiplication by bits below can
    // overflow.
    const uint64_t pixels = uint64_t(width) * height;
    const bool wraps = bits != 0 && pixels > UINT64_MAX / bits;
    // An overflowing product becomes the largest value, so it still compares as above the limit
    // instead of wrapping to a small number. A product equal to the limit passes: 32768 x 32768 at
    // 1 bit is exactly 2^30, the default limit, while the same size at 8 bits is refused.
    const uint64_t planePixels = wraps ? UINT64_MAX : pixels * bits;
    if (options.maxPlanePixels != 0 && planePixels > options.maxPlanePixels)
        return IoResult::fail(prefixed(
            what, "the image is " + std::to_string(width) + " x " + std::to_string(height) + " pixels of " +
                      std::to_string(bits) + (bits == 1 ? " bit" : " bits") + ", " +
                      std::to_string(planePixels) + " plane pixels, above the limit of " +
                      std::to_string(options.maxPlanePixels) + " (--max-pixels)"));
    size_t bytes = 0;
    if (!packedBytes(width, bits, height, bytes))
        return IoResult::fail(prefixed(what, "the image is too large to hold in memory"));
    return {};
}

IoResult checkBytesLeft(const char* what, const ByteSource& source, uint32_t width, uint32_t height,
                        uint64_t need) {
    uint64_t left = 0;
    // When the length is unknown, as for a pipe, the check passes, and a short stream shows up
    // only when the rows are read.
    if (!bytesLeft(source, left) || need <= left) return {};
    return IoResult::fail(prefixed(what, "the file ends before the image data does: a " + std::to_string(width) +
                                             " x " + std::to_string(height) + " image needs at least " +
                                             std::to_string(need) + " bytes of it, " + std::to_string(left) +
                                             " are left"));
}

namespace {

// Sniffs the format from the first bytes, which stay in the source.
IoResult openFrom(ByteSource source, const std::string& path, const ReadOptions& options, ImageReaderPtr& out) {
    unsigned char magic[8] = {};
    size_t n = readBytes(source, magic, sizeof magic);
    // A short read alone is no error, since a file may be smaller than the magic buffer. errno is
    // saved first because closing the file may change it.
    if (n == 0 && std::ferror(source.file)) {  // a directory, an I/O error
        const int error = errno;
        closeByteSource(source);
        return IoResult::fail(std::string("cannot read: ") + std::strerror(error));
    }
    // Pushed-back bytes are served last-in first, so the last byte goes in first and magic[0]
    // comes out first again. The 8 bytes fit in the 16 of ByteSource::pushed.
    for (size_t i = n; i > 0; --i) ungetByte(source, magic[i - 1]);
    ImageFormat format = formatFromMagic(magic, n);
    if (format == ImageFormat::Unknown) {
        // Until a backend open is called the source belongs to this function, so each earlier
        // failure closes it here.
        closeByteSource(source);
        // A JBIG header: DL, D, P (1 to 255), a zero byte, XD ...
        if (n == sizeof magic && magic[2] != 0 && magic[3] == 0)
            return IoResult::fail("looks like a JBIG file, not an image to encode");
        return IoResult::fail(n == 0 ? "not a PBM, PGM, PPM, PAM, PNG or TIFF image (the file is empty)"
                                    : "not a PBM, PGM, PPM, PAM, PNG or TIFF image");
    }
    ImageReaderPtr reader(new (std::nothrow) ImageReader);
    if (!reader) {
        closeByteSource(source);
        return IoResult::fail("out of memory");
    }
    reader->options = options;
    IoResult r;
    switch (format) {
        case ImageFormat::Png:
            r = openPngReader(source, options, reader->header, &reader->warnings, reader->backend);
            break;
        case ImageFormat::Tiff:
            r = openTiffReader(source, path, options, reader->header, &reader->warnings, reader->backend);
            break;
        case ImageFormat::Jbig:
        case ImageFormat::Pam:
        case ImageFormat::Pbm:
        case ImageFormat::Pgm:
        case ImageFormat::Ppm:
        case ImageFormat::Unknown:
        default:
            r = openNetpbmReader(source, options, reader->header, &reader->warnings, reader->backend);
            break;
    }
    // The source is not closed here, because the backend owns it even when its open fails. The
    // local reader is destroyed on return, and out is set only on success.
    if (!r.ok) return r;
    out = std::move(reader);
    return {};
}

}  // namespace

// Must be called before anything else is done with the stream, as setvbuf requires;
// openImageReader therefore calls it ahead of byteSourceOf, which asks for the position. A null
// result is no failure: the stream then keeps its default buffering.
StreamBuffer attachStreamBuffer(FILE* stream) {
    StreamBuffer buffer(new (std::nothrow) char[kStreamBufferBytes]);
    if (buffer && std::setvbuf(stream, buffer.get(), _IOFBF, kStreamBufferBytes) != 0) buffer.reset();
    return buffer;
}

IoResult openImageReader(const std::string& path, const ReadOptions& options, ImageReaderPtr& reader) {
    reader.reset();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return IoResult::fail(std::string("cannot open: ") + std::strerror(errno));
    // A failed open has closed the file before the buffer goes.
    StreamBuffer buffer = attachStreamBuffer(f);
    ByteSource source = byteSourceOf(f);
    source.owned = true;
    IoResult r = openFrom(source, path, options, reader);
    // stdio goes on using this memory until the file is closed, so it has to live as long as the
    // reader.
    if (r.ok) reader->streamBuffer = std::move(buffer);
    return r;
}

IoResult openImageReader(FILE* stream, const std::string&, const ReadOptions& options, ImageReaderPtr& reader) {
    reader.reset();
    // byteSourceOf leaves owned false, so closeByteSource will not close the caller's stream.
    return openFrom(byteSourceOf(stream), "", options, reader);
}

const ImageHeader& imageHeader(const ImageReader& reader) { return reader.header; }

IoResult readImageRows(ImageReader& reader, uint8_t* rows, uint32_t count) {
    const ImageHeader& h = reader.header;
    if (h.jbigTiff) return IoResult::fail("a JBIG TIFF page has no rows here: read its JBIG stream");
    // row does not exceed the height, so the unsigned subtraction cannot wrap; comparing row +
    // count with the height could.
    if (count > h.height - reader.row) return IoResult::fail("read past the last row");
    size_t stride = h.stride();
    uint32_t done = 0;
    if (!reader.damaged) {
        IoResult r = reader.backend.readRows(reader.backend.state, rows, count, done);
        // Rows stored before a failure count too, so the position is right whether the failure is
        // returned or turned into zeros.
        reader.row += done;
        reader.fromFile += done;
        if (r.ok) return r;
        if (!reader.options.partial) return r;
        // Setting this also makes the warning below appear once per image, however many calls
        // follow.
        reader.damaged = true;
        addWarning(&reader.warnings, r.message + ": " + std::to_string(reader.fromFile) + " of " +
                                  std::to_string(h.height) + " rows read; the missing rows are left with pixel value 0");
    }
    // If 10 rows are asked for and the backend stores 4 before failing, rows 4 to 9 of the buffer
    // are cleared and the call succeeds. row has then moved by 10 and fromFile by 4. In a call
    // after the damage done is 0, so the whole buffer is cleared.
    std::memset(rows + done * stride, 0, (count - done) * stride);
    reader.row += count - done;
    return {};
}

// Needs a reader at the first row of its image. The size, kind and palette are set before any
// check, so they are filled in even when the call fails.
IoResult readRemainingRows(ImageReader& reader, Image& image) {
    const ImageHeader& h = reader.header;
    image = Image{};
    image.width = h.width;
    image.height = h.height;
    image.bits = h.bits;
    image.kind = h.kind;
    image.palette = h.palette;
    if (h.jbigTiff) return IoResult::fail("a JBIG TIFF page has no rows here: read its JBIG stream");
    if (reader.row != 0) return IoResult::fail("rows of this image were read already");
    size_t total = 0;
    // Once the full size is known to fit in size_t, the smaller products in the loop fit as well.
    if (!packedBytes(h.width, h.bits, h.height, total)) return IoResult::fail("out of memory");
    const size_t stride = h.stride();
    // The image grows as its rows arrive, in chunks of 64 KiB at first, as
    // large as what came so far after that (4 MiB at most): a header that
    // claims more than the file holds costs what the file holds.
    constexpr size_t kFirstChunk = size_t(64) << 10, kLargestChunk = size_t(4) << 20;
    const size_t rowBytes = std::max<size_t>(stride, 1);
    size_t filled = 0;
    for (uint32_t y = 0; y < h.height;) {
        // With rows of 1000 bytes the first two chunks are 65 rows each, as 65000 is still below
        // 65536. With 130000 bytes filled the third is 130 rows, and growth goes on so up to 4 MiB
        // a chunk.
        const size_t chunk = std::clamp(filled, kFirstChunk, kLargestChunk);
        // At least one row is read even when a row is larger than the chunk. The loop condition
        // keeps height - y at 1 or more, so the bounds of the clamp stay in order.
        const uint32_t n = uint32_t(std::clamp<size_t>(chunk / rowBytes, 1, h.height - y));
        try {
            // Doubling the capacity keeps the number of copies low, and the cap at total keeps the
            // last growth from reserving more than the image needs.
            if (filled + n * stride > image.pixels.capacity())
                image.pixels.reserve(std::min(total, std::max(filled + n * stride, 2 * image.pixels.capacity())));
            image.pixels.resize(filled + n * stride);
        } catch (const std::bad_alloc&) {
            return IoResult::fail("out of memory");
        }
        // The pointer is taken afresh each time, because growing the vector may have moved the
        // pixels.
        IoResult r = readImageRows(reader, image.pixels.data() + filled, n);
        if (!r.ok) return r;
        filled += n * stride;
        y += n;
    }
    return {};
}

IoResult nextImagePage(ImageReader& reader, bool& noMore) {
    noMore = false;
    if (reader.backend.nextPage == nullptr) {
        // noMore tells the end of the pages from a real error, since the result is a failure here
        // too.
        noMore = true;
        return IoResult::fail("the file holds one image");
    }
    ImageHeader next;
    // The new header goes into a local first, so after a failed call the reader still describes
    // the page it was on.
    IoResult r = reader.backend.nextPage(reader.backend.state, reader.options, next, &reader.warnings, noMore);
    if (!r.ok) return r;
    // 0 stands for a page count not known; a count found earlier for the file is kept.
    if (next.pages == 0) next.pages = reader.header.pages;
    reader.header = next;
    // The row state starts afresh with each page, while warnings not yet taken stay and are joined
    // by those of the new page.
    reader.row = 0;
    reader.fromFile = 0;
    reader.damaged = false;
    return {};
}

// Leaves out the rows filled with zeros, so for a damaged image it is less than the number of rows
// handed out.
uint32_t imageRowsRead(const ImageReader& reader) { return reader.fromFile; }
bool imageDamaged(const ImageReader& reader) { return reader.damaged; }

std::vector<std::string> takeImageWarnings(ImageReader& reader) {
    return takeWarnings(reader.warnings);
}

IoResult readJbigStream(ImageReader& reader, std::vector<uint8_t>& stream) {
    if (reader.backend.readJbig == nullptr) return IoResult::fail("not a JBIG TIFF page");
    return reader.backend.readJbig(reader.backend.state, stream);
}

uint32_t imagePageCount(ImageReader& reader) {
    // The count is kept in the header, so the backend is asked again only while it is 0. Without a
    // countPages function, 0 is returned for unknown.
    if (reader.header.pages != 0 || reader.backend.countPages == nullptr) return reader.header.pages;
    reader.header.pages = reader.backend.countPages(reader.backend.state);
    return reader.header.pages;
}

namespace {

IoResult openTo(const ByteSink& sink, ImageFormat format, const WriteOptions& options, ImageWriterPtr& out) {
    ImageWriterPtr writer(new (std::nothrow) ImageWriter);
    if (!writer) {
        // No backend has seen the sink yet, so a file opened for it is closed here. A TIFF path
        // has no FILE and is not marked as owned.
        if (sink.owned) std::fclose(sink.file);
        return IoResult::fail("out of memory");
    }
    writer->format = format;
    IoResult r;
    switch (format) {
        case ImageFormat::Pbm:
        case ImageFormat::Pgm:
        case ImageFormat::Ppm:
        case ImageFormat::Pam: r = openNetpbmWriter(sink, format, writer->backend); break;
        case ImageFormat::Png: r = openPngWriter(sink, &writer->warnings, writer->backend); break;
        case ImageFormat::Tiff: r = openTiffWriter(sink, options, &writer->warnings, writer->backend); break;
        case ImageFormat::Jbig:
        case ImageFormat::Unknown:
        default: r = IoResult::fail("no image writer for this format"); break;
    }
    if (!r.ok) {
        // A null state means the backend took nothing over, so the file is still this function's
        // to close. Once there is a state, cleaning up is left to the close function run by the
        // writer's deleter, and closing here as well could close the file twice.
        if (sink.owned && writer->backend.state == nullptr) std::fclose(sink.file);
        return r;
    }
    out = std::move(writer);
    return {};
}

}  // namespace

IoResult openImageWriter(const std::string& path, ImageFormat format, const WriteOptions& options,
                         ImageWriterPtr& writer) {
    writer.reset();
    ByteSink sink;
    sink.name = path;
    StreamBuffer buffer;
    // TIFF is opened by its backend from the path, so there is no FILE here and the buffer stays
    // empty.
    if (format == ImageFormat::Tiff) {
        sink.path = path;
    } else {
        sink.file = std::fopen(path.c_str(), "wb");
        if (sink.file == nullptr) return IoResult::fail(std::string("cannot create: ") + std::strerror(errno));
        sink.owned = true;
        buffer = attachStreamBuffer(sink.file);
    }
    // As for readers: a failed open has closed the file before the buffer goes.
    IoResult r = openTo(sink, format, options, writer);
    // As with readers, the buffer must outlive the open file, so it moves into the writer.
    if (r.ok) writer->streamBuffer = std::move(buffer);
    return r;
}

IoResult openImageWriter(FILE* stream, const std::string& name, ImageFormat format, const WriteOptions& options,
                         ImageWriterPtr& writer) {
    writer.reset();
    ByteSink sink;
    sink.file = stream;
    // The name serves messages only. owned stays false, so the caller keeps the duty to close the
    // stream.
    sink.name = name;
    return openTo(sink, format, options, writer);
}

IoResult beginImage(ImageWriter& writer, const ImageHeader& header) {
    if (header.width == 0 || header.height == 0) return IoResult::fail("the image has no pixels");
    IoResult r = writer.backend.begin(writer.backend.state, header);
    // Counted at the start of the image: finishImageWriter does not itself check that endImage was
    // called.
    if (r.ok) ++writer.images;
    return r;
}

IoResult writeImageRows(ImageWriter& writer, const uint8_t* rows, uint32_t count) {
    return writer.backend.rows(writer.backend.state, rows, count);
}

IoResult writeImageRowsInChunks(ImageWriter& writer, const uint8_t* rows, size_t stride, uint32_t count) {
    // About a megabyte of packed rows per call, at least one row.
    constexpr size_t kChunkBytes = size_t(1) << 20;
    const size_t fit = kChunkBytes / std::max<size_t>(stride, 1);
    // With a stride of 3000 a chunk holds 1048576 / 3000 = 349 rows, so 1000 rows go out as 349,
    // 349 and 302. Raising count to at least 1 keeps the clamp bounds in order when there are no
    // rows, in which case the loop does not run.
    const uint32_t perChunk = uint32_t(std::clamp<size_t>(fit, 1, std::max<uint32_t>(count, 1)));
    for (uint32_t y = 0; y < count; y += perChunk) {
        const uint32_t n = std::min(perChunk, count - y);
        IoResult r = writeImageRows(writer, rows + size_t(y) * stride, n);
        if (!r.ok) return r;
    }
    return {};
}

IoResult endImage(ImageWriter& writer) { return writer.backend.end(writer.backend.state); }

IoResult writeJbigPage(ImageWriter& writer, const ImageHeader& header, const uint8_t* stream, size_t size) {
    // A backend without this function cannot store a ready JBIG stream. A page written here needs
    // no beginImage or endImage and counts as an image of its own.
    if (writer.backend.jbigPage == nullptr) return IoResult::fail("only a TIFF stores JBIG streams as pages");
    IoResult r = writer.backend.jbigPage(writer.backend.state, header, stream, size);
    if (r.ok) ++writer.images;
    return r;
}

IoResult finishImageWriter(ImageWriter& writer) {
    if (writer.images == 0) return IoResult::fail("no image was written");
    return writer.backend.finish(writer.backend.state);
}

std::vector<std::string> takeImageWarnings(ImageWriter& writer) {
    return takeWarnings(writer.warnings);
}

// --- whole images ---------------------------------------------------------------

IoResult readImage(const std::string& path, const ReadOptions& options, Image& image, ImageHeader& header,
                   std::vector<std::string>& warnings) {
    // Cleared first, so a failed open does not leave the caller with an earlier picture.
    image = Image{};
    ImageReaderPtr reader;
    IoResult r = openImageReader(path, options, reader);
    if (!r.ok) return r;
    // A copy, because imageHeader returns a reference into the reader, which is gone when this
    // function returns.
    header = imageHeader(*reader);
    if (header.jbigTiff) return IoResult::fail("a JBIG TIFF: its JBIG stream is read with readJbigStream");
    r = readRemainingRows(*reader, image);
    // Taken before the result is returned, so the warnings reach the caller after a failed read
    // too.
    for (std::string& w : takeImageWarnings(*reader)) warnings.push_back(std::move(w));
    return r;
}

IoResult writeImage(const std::string& path, ImageFormat format, const Image& image, const WriteOptions& options,
                    uint32_t maxval) {
    ImageWriterPtr writer;
    IoResult r = openImageWriter(path, format, options, writer);
    if (!r.ok) return r;
    ImageHeader h;
    h.format = format;
    h.width = image.width;
    h.height = image.height;
    h.bits = image.bits;
    h.kind = image.kind;
    h.palette = image.palette;
    h.maxval = maxval;
    // A failure at this or a later step returns without finishing; the writer's deleter then
    // closes the backend.
    if (!(r = beginImage(*writer, h)).ok) return r;
    if (!(r = writeImageRows(*writer, image.pixels.data(), image.height)).ok) return r;
    if (!(r = endImage(*writer)).ok) return r;
    return finishImageWriter(*writer);
}

IoResult readImage(const std::string& path, Image& image, std::string& warning) {
    ImageHeader header;
    std::vector<std::string> warnings;
    IoResult r = readImage(path, ReadOptions{}, image, header, warnings);
    if (header.pages > 1)
        warnings.push_back("the file has " + std::to_string(header.pages) + " pages; page 1 was read");
    warning.clear();
    // The separator goes in only once there is text, so "a" and "b" become "a; b".
    for (const std::string& w : warnings) warning += (warning.empty() ? "" : "; ") + w;
    return r;
}

IoResult writeImage(const std::string& path, ImageFormat format, const Image& image) {
    return writeImage(path, format, image, WriteOptions{}, 0);
}

std::string pngLibraryVersion() {
    std::string error;
    const JbigIoPngApi* api = pngPlugin(error);
    // If the plugin cannot be loaded the result is an empty string, and the reason in error is not
    // passed on.
    return api ? api->version() : "";
}

std::string tiffLibraryVersion() {
    std::string error;
    const JbigIoTiffApi* api = tiffPlugin(error);
    if (api == nullptr) return "";
    std::string v = api->version();
    // Only the text before the first newline is kept; a version text without one is returned
    // whole.
    size_t nl = v.find('\n');
    return nl == std::string::npos ? v : v.substr(0, nl);
}

}  // namespace jbig::tools
