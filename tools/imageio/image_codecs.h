// The readers and writers of each image file format, and the conversions
// between pixel kinds that the writers share.
#pragma once

#include <string>

#include "imageio/image.h"
#include "imageio/image_format.h"

namespace jbig::tools {

IoResult readNetpbm(const std::string& path, Image& image, std::string& warning);
IoResult writeNetpbm(const std::string& path, ImageFormat format, const Image& image);
IoResult readPng(const std::string& path, Image& image, std::string& warning);
IoResult writePng(const std::string& path, const Image& image);
IoResult readTiff(const std::string& path, Image& image, std::string& warning);
IoResult writeTiff(const std::string& path, const Image& image);

}  // namespace jbig::tools
