// Image file formats the jbig program reads and writes, chosen by file name
// extension or by name (--to).
#pragma once

#include <cstdio>
#include <string>

#include "imageio/image.h"

namespace jbig::tools {

enum class ImageFormat { Unknown, Pbm, Pgm, Ppm, Pam, Png, Tiff, Jbig };

ImageFormat formatFromName(const std::string& name);       // "png", "pbm", ...
ImageFormat formatFromExtension(const std::string& path);  // "out.png" -> Png
const char* formatExtension(ImageFormat format);           // Png -> "png"
// Sniffs the first bytes of a file (magic numbers).
ImageFormat formatFromMagic(const unsigned char* bytes, size_t count);

// The whole-image functions of before the row streams, kept as wrappers over
// them (image_stream.cpp; image_stream.h has the versions with options).
// Reads page 1 of an image file of any supported format (found by its magic
// number); warning joins the warning lines with "; ".
IoResult readImage(const std::string& path, Image& image, std::string& warning);
// Writes image in the given format to path (G4 for bi-level TIFF, Deflate
// for other TIFF, netpbm maxval 2^bits - 1).
IoResult writeImage(const std::string& path, ImageFormat format, const Image& image);

}  // namespace jbig::tools
