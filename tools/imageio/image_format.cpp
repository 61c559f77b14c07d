// Format names, extensions and magic numbers, and sample access in packed
// rows. (The whole-image readImage/writeImage are in image_stream.cpp.)
#include "imageio/image_format.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "host/packed_samples.h"
#include "imageio/image.h"

namespace jbig::tools {

// Size arithmetic for packed pixel rows, sample access passed on to the host layer, and the
// mapping between file formats and their names, extensions and leading bytes. Image::allocate
// takes its size from packedBytes, so an image too large for memory arithmetic ends as
// std::bad_alloc rather than as a short buffer. The extension lookup cuts the path down to a name
// and leaves the rest to the name lookup.
bool packedBytes(uint64_t width, uint64_t bits, uint64_t rows, size_t& bytes) {
    constexpr uint64_t kMax = std::numeric_limits<size_t>::max();
    // width < 2^32 and bits <= 32 in every caller; check anyway.
    if (bits != 0 && width > (UINT64_MAX - 7) / bits) return false;
    // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    const uint64_t row = (width * bits + 7) / 8;
    // Dividing the maximum keeps the test itself from overflowing. An empty row is let through and
    // gives 0 bytes.
    if (row != 0 && rows > kMax / row) return false;
    bytes = size_t(row * rows);
    return true;
}

void Image::allocate() {
    size_t bytes = 0;
    if (!packedBytes(width, bits, height, bytes)) throw std::bad_alloc();
    pixels.assign(bytes, 0);
}

uint32_t getSample(const uint8_t* row, uint32_t x, uint32_t bits) { return host::readPackedSample(row, x, bits); }

void putSample(uint8_t* row, uint32_t x, uint32_t bits, uint32_t value) {
    host::writePackedSample(row, x, bits, value);
}

namespace {

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

ImageFormat formatFromName(const std::string& nameIn) {
    std::string name = lower(nameIn);
    if (name == "pbm") return ImageFormat::Pbm;
    if (name == "pgm") return ImageFormat::Pgm;
    if (name == "ppm" || name == "pnm") return ImageFormat::Ppm;
    if (name == "pam") return ImageFormat::Pam;
    if (name == "png") return ImageFormat::Png;
    if (name == "tif" || name == "tiff") return ImageFormat::Tiff;
    if (name == "jbg" || name == "jbig" || name == "bie") return ImageFormat::Jbig;
    return ImageFormat::Unknown;
}

ImageFormat formatFromExtension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.b/scan" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return ImageFormat::Unknown;
    return formatFromName(path.substr(dot + 1));
}

// Each string returned here is one that formatFromName maps back to the same format.
const char* formatExtension(ImageFormat format) {
    switch (format) {
        case ImageFormat::Pbm: return "pbm";
        case ImageFormat::Pgm: return "pgm";
        case ImageFormat::Ppm: return "ppm";
        case ImageFormat::Pam: return "pam";
        case ImageFormat::Png: return "png";
        case ImageFormat::Tiff: return "tif";
        case ImageFormat::Jbig: return "jbg";
        case ImageFormat::Unknown: break;
    }
    return "";
}

ImageFormat formatFromMagic(const unsigned char* b, size_t n) {
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::Png;
    if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0)) return ImageFormat::Tiff;
    // The BigTIFF signatures, with + (43) where classic TIFF has * (42).
    if (n >= 4 && (std::memcmp(b, "II+\0", 4) == 0 || std::memcmp(b, "MM\0+", 4) == 0)) return ImageFormat::Tiff;
    if (n >= 2 && b[0] == 'P') {
        switch (b[1]) {
            case '1': case '4': return ImageFormat::Pbm;
            case '2': case '5': return ImageFormat::Pgm;
            case '3': case '6': return ImageFormat::Ppm;
            case '7': return ImageFormat::Pam;
            default: break;
        }
    }
    return ImageFormat::Unknown;
}

}  // namespace jbig::tools
