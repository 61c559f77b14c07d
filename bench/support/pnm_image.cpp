/*
 * Loads the whole file into memory, then parses it in one forward pass: magic, header numbers, one
 * separator byte, raster. headerNumber advances a shared position past each number, so its calls
 * must follow the order of the header fields, and the same position finally marks where the pixels
 * start.
 */
#include "support/pnm_image.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace jbig::bench {

namespace {

// Reads one unsigned header number, skipping white space and '#' comments.
bool headerNumber(const std::vector<uint8_t>& bytes, size_t& pos, uint32_t& value) {
    while (pos < bytes.size()) {
        if (bytes[pos] == '#') {
            while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        } else if (std::isspace(bytes[pos])) {
            ++pos;
        } else {
            break;
        }
    }
    if (pos >= bytes.size() || !std::isdigit(bytes[pos])) return false;
    uint64_t v = 0;
    while (pos < bytes.size() && std::isdigit(bytes[pos])) {
        v = v * 10 + uint64_t(bytes[pos++] - '0');
        // Checked after each digit, so v is at most 0xFFFFFFFF x 10 + 9 here and cannot wrap in 64
        // bits.
        if (v > 0xFFFFFFFFu) return false;
    }
    value = uint32_t(v);
    return true;
}

}  // namespace

bool readPnm(const std::string& path, PnmImage& image, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '4' && bytes[1] != '5')) {
        error = path + ": not a raw PBM (P4) or PGM (P5) file";
        return false;
    }
    const bool grey = bytes[1] == '5';
    size_t pos = 2;
    // P4 has no maxval field, so this 1 stands and passes the range check below.
    uint32_t maxval = 1;
    if (!headerNumber(bytes, pos, image.width) || !headerNumber(bytes, pos, image.height) ||
        (grey && !headerNumber(bytes, pos, maxval))) {
        error = path + ": bad header";
        return false;
    }
    if (image.width == 0 || image.height == 0 || maxval == 0 || maxval > 255) {
        error = path + ": unsupported size or maxval";
        return false;
    }
    ++pos;  // the single white-space byte before the raster
    image.bitsPerPixel = grey ? 8 : 1;
    image.stride = grey ? image.width : (image.width + 7) / 8;
    const uint64_t size = uint64_t(image.stride) * image.height;
    // When the header runs to the end of the file, pos is now one past the size; testing that
    // first keeps the unsigned subtraction from wrapping to a huge count.
    if (pos > bytes.size() || bytes.size() - pos < size) {
        error = path + ": pixel data cut short";
        return false;
    }
    image.pixels.assign(bytes.begin() + long(pos), bytes.begin() + long(pos + size));
    return true;
}

}  // namespace jbig::bench
