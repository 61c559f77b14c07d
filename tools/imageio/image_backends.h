// Internal: what each format's reader and writer give the stream layer
// (image_stream.cpp). A backend is a plain table of functions over its own
// state; the stream layer owns the state through it and closes it once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/byte_source.h"
#include "imageio/image_stream.h"

namespace jbig::tools {

// Warning lines of one reader or writer. A damaged file can make a library
// warn on every row: after kMaxLibraryWarnings (image_stream.h) of them the
// rest are only counted, and one line at the end says how many more there were.
struct WarningSink {
    std::vector<std::string> lines;
    uint32_t libraryWarnings = 0;
    uint32_t dropped = 0;
};
void addWarning(WarningSink* sink, std::string line);  // our own notes: always kept
void addLibraryWarning(WarningSink* sink, const char* library, const char* line);
std::vector<std::string> takeWarnings(WarningSink& sink);

struct FormatReader {
    void* state = nullptr;
    // Stores up to count rows in the Image layout; done = whole rows stored.
    IoResult (*readRows)(void* state, uint8_t* rows, uint32_t count, uint32_t& done) = nullptr;
    IoResult (*readJbig)(void* state, std::vector<uint8_t>& stream) = nullptr;  // may be null
    uint32_t (*countPages)(void* state) = nullptr;                              // may be null
    // The next image of the file, whatever rows of this one were read; fills
    // header for it; noMore when there is none. May be null (one image only).
    IoResult (*nextPage)(void* state, const ReadOptions& options, ImageHeader& header, WarningSink* warnings,
                         bool& noMore) = nullptr;
    void (*close)(void* state) = nullptr;
};

struct FormatWriter {
    void* state = nullptr;
    IoResult (*begin)(void* state, const ImageHeader& header) = nullptr;
    IoResult (*rows)(void* state, const uint8_t* rows, uint32_t count) = nullptr;
    IoResult (*end)(void* state) = nullptr;
    IoResult (*jbigPage)(void* state, const ImageHeader& header, const uint8_t* data, size_t size) = nullptr;
    IoResult (*finish)(void* state) = nullptr;
    void (*close)(void* state) = nullptr;
};

// Where the writers put their bytes: a FILE* (ours or the caller's), and for
// TIFF, which needs a seekable read-write file, a descriptor or a spool.
struct ByteSink {
    FILE* file = nullptr;  // PNM and PNG
    bool owned = false;
    std::string path;      // TIFF: the file to create ("" with a stream)
    std::string name;      // for messages
};

// Each open takes the source (owned by the backend from then on, also on
// failure), fills header, and may add warning lines to *warnings for as long
// as the reader lives.
IoResult openNetpbmReader(ByteSource source, const ReadOptions& options, ImageHeader& header,
                          WarningSink* warnings, FormatReader& reader);
IoResult openPngReader(ByteSource source, const ReadOptions& options, ImageHeader& header,
                       WarningSink* warnings, FormatReader& reader);
IoResult openTiffReader(ByteSource source, const std::string& path, const ReadOptions& options, ImageHeader& header,
                        WarningSink* warnings, FormatReader& reader);

IoResult openNetpbmWriter(const ByteSink& sink, ImageFormat format, FormatWriter& writer);
IoResult openPngWriter(const ByteSink& sink, WarningSink* warnings, FormatWriter& writer);
IoResult openTiffWriter(const ByteSink& sink, const WriteOptions& options, WarningSink* warnings,
                        FormatWriter& writer);

// The checks every reader makes as soon as its header is known, before it
// allocates anything of the image's size: the plane-pixel limit
// (ReadOptions::maxPlanePixels: width x height x bits) and that a row and
// the whole image fit in memory. what names the format for the message
// ("PNG", "TIFF", "" for netpbm).
IoResult checkImageSize(const char* what, uint32_t width, uint32_t height, uint32_t bits,
                        const ReadOptions& options);
// "the file ends before the image data does: a W x H image needs at least N
// bytes of it, M are left" when a seekable file cannot hold `need` more bytes.
IoResult checkBytesLeft(const char* what, const ByteSource& source, uint32_t width, uint32_t height,
                        uint64_t need);

// The source netpbm maxval's depth: 9 to 11 bits become 12, 13 to 15 become 16.
uint32_t bitsForMaxval(uint32_t maxval);

}  // namespace jbig::tools
