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

// Reads an image file of any supported format (found by its magic number).
IoResult readImage(const std::string& path, Image& image, std::string& warning);
// Writes image in the given format to an open stream (PNG, PNM, PAM) or to
// path (TIFF needs a seekable file; path is used for every format).
IoResult writeImage(const std::string& path, ImageFormat format, const Image& image);

}  // namespace jbig::tools
