// PBM, PGM, PPM (plain and raw) and PAM: reader and writer.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/image_codecs.h"
#include "imageio/pixel_convert.h"

namespace jbig::tools {
namespace {

// Reads a netpbm file whole into memory and unpacks its first image into an Image, and writes an
// Image out as PBM, PGM, PPM or PAM. On reading, one Scanner carries the position from the header
// tokens into the samples, and SampleReader draws values from it, noting a short file in its ok
// flag, which must be checked after the loops. PBM stores 1 as black, as Image does, while the
// other formats store 0 as black, so two-level data from them is inverted both ways. On writing,
// any needed conversion comes before the file is created, and finish reports errors collected by
// the stream.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    // fread returns 0 both at the end and on an error, so ferror has to tell them apart, and must
    // be asked before the stream is closed.
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) error = "read error";
    return !bad;
}

// Cursor over the header tokens of a netpbm file.
struct Scanner {
    // A reference, so the vector must outlive the scanner and must not change while it is in use.
    const std::vector<uint8_t>& d;
    size_t pos = 0;

    void skipSpace() {
        while (pos < d.size()) {
            // A comment counts as white space. The inner loop stops at the line end, which the
            // next turn then skips as a space.
            if (d[pos] == '#') {
                while (pos < d.size() && d[pos] != '\n' && d[pos] != '\r') ++pos;
            } else if (d[pos] == ' ' || d[pos] == '\t' || d[pos] == '\n' || d[pos] == '\r' || d[pos] == '\v' ||
                       d[pos] == '\f') {
                ++pos;
            } else {
                return;
            }
        }
    }
    // Skips space, then reads a decimal number and stops right at the first byte that is no digit.
    // On failure v keeps its old value.
    bool number(uint32_t& v) {
        skipSpace();
        if (pos >= d.size() || d[pos] < '0' || d[pos] > '9') return false;
        uint64_t n = 0;
        while (pos < d.size() && d[pos] >= '0' && d[pos] <= '9') {
            n = n * 10 + (d[pos++] - '0');
            // Testing after every digit keeps n far below the 64-bit limit however many digits
            // follow: 4294967295 is accepted, 4294967296 is not.
            if (n > 0xFFFFFFFFu) return false;
        }
        v = uint32_t(n);
        return true;
    }
    // Returns the run of bytes above the space character; an empty result means the data is used
    // up.
    std::string word() {
        skipSpace();
        std::string w;
        while (pos < d.size() && d[pos] > ' ') w += char(d[pos++]);
        return w;
    }
    // Leaves the newline unread; the next skipSpace passes over it.
    std::string restOfLine() {
        std::string w;
        while (pos < d.size() && d[pos] != '\n') w += char(d[pos++]);
        return w;
    }
};

// Finds the smallest depth whose 2^bits exceeds maxval, then rounds depths over 8 up to 12 or 16.
// 255 gives 8, 256 needs 9 and gives 12, 1000 needs 10 and gives 12, and 4096 needs 13 and gives
// 16.
uint32_t bitsForMaxval(uint32_t maxval) {
    uint32_t bits = 0;
    while ((uint64_t(1) << bits) <= maxval) ++bits;
    if (bits > 8 && bits < 12) bits = 12;
    if (bits > 12 && bits < 16) bits = 16;
    return bits;
}

// Source of samples: raw (binary, 1 or 2 bytes) or plain (decimal text).
struct SampleReader {
    // Shared with the header code by reference, so samples start wherever the header parsing left
    // the position.
    Scanner& s;
    bool plain;
    uint32_t maxval;
    // Once false it stays false. next keeps returning values after that, so loops may finish their
    // row before they look at it.
    bool ok = true;

    uint32_t next() {
        if (plain) {
            uint32_t v = 0;
            if (!s.number(v)) ok = false;
            // Values above maxval are cut down to it, so the stretching in readGrey and readColour
            // can't exceed the top value. A failed number leaves v at 0.
            return v > maxval ? maxval : v;
        }
        // Raw samples take two bytes, high byte first, as soon as maxval goes over 255.
        size_t bytes = maxval > 255 ? 2 : 1;
        if (s.pos + bytes > s.d.size()) {
            ok = false;
            return 0;
        }
        uint32_t v = s.d[s.pos];
        if (bytes == 2) v = v << 8 | s.d[s.pos + 1];
        s.pos += bytes;
        return v > maxval ? maxval : v;
    }
};

IoResult checkSize(uint32_t w, uint32_t h) {
    if (w == 0 || h == 0) return IoResult::fail("the image has no pixels (width or height 0)");
    // The product is formed in 64 bits, because two 32-bit sizes could wrap around and pass the
    // limit.
    if (uint64_t(w) * h > kMaxPixels) return IoResult::fail("the image is too large");
    return {};
}

// Grey samples (maxval > 1) into a Grey image of the depth that holds maxval;
// a maxval below 2^P - 1 is stretched to it (exactly reversible).
IoResult readGrey(SampleReader& in, Image& image, std::string& warning) {
    image.kind = PixelKind::Grey;
    image.bits = bitsForMaxval(in.maxval);
    uint32_t top = (uint32_t(1) << image.bits) - 1;
    if (top != in.maxval)
        warning = "maxval " + std::to_string(in.maxval) + " stretched to " + std::to_string(top) + " (" +
                  std::to_string(image.bits) + " bit planes)";
    image.allocate();
    for (uint32_t y = 0; y < image.height && in.ok; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            uint32_t v = in.next();
            // Adding half of maxval rounds to the nearest value. With maxval 1000 the depth is 12
            // and top is 4095: sample 500 becomes (2047500 + 500) / 1000 = 2048, and 1000 becomes
            // exactly 4095.
            if (top != in.maxval) v = uint32_t((uint64_t(v) * top + in.maxval / 2) / in.maxval);
            putSample(image.row(y), x, image.bits, v);
        }
    // Success is returned even if the samples ran out; the caller tests in.ok afterwards.
    // readColour works the same way.
    return {};
}

IoResult readColour(SampleReader& in, Image& image, uint32_t depth, std::string& warning) {
    if (in.maxval > 255) return IoResult::fail("colour with more than 8 bits per channel is not supported");
    // Depth 2 is grey with alpha and depth 4 is colour with alpha. Both become Rgba, since
    // readColour produces no grey image with alpha.
    bool alpha = depth == 2 || depth == 4;
    image.kind = alpha ? PixelKind::Rgba : PixelKind::Rgb;
    image.bits = alpha ? 32 : 24;
    if (in.maxval != 255) warning = "maxval " + std::to_string(in.maxval) + " stretched to 255";
    image.allocate();
    for (uint32_t y = 0; y < image.height && in.ok; ++y) {
        uint8_t* r = image.row(y);
        for (uint32_t x = 0; x < image.width; ++x) {
            uint32_t c[4] = {};
            // With maxval 15, sample 7 becomes (1785 + 7) / 15 = 119. As maxval is at most 255
            // here, the product fits easily in 32 bits.
            for (uint32_t i = 0; i < depth; ++i) c[i] = (in.next() * 255 + in.maxval / 2) / in.maxval;
            uint8_t* p = r + size_t(x) * (image.bits / 8);
            if (depth <= 2) {  // grey (+ alpha) as colour
                p[0] = p[1] = p[2] = uint8_t(c[0]);
                if (alpha) p[3] = uint8_t(c[1]);
            } else {
                for (uint32_t i = 0; i < depth; ++i) p[i] = uint8_t(c[i]);
            }
        }
    }
    return {};
}

// Fills a BiLevel image from raw or plain data; oneIsBlack is true for PBM and false for PGM and
// PAM with maxval 1. It detects a short file itself, through its own SampleReader, so the ok flag
// of the caller's reader is not affected.
IoResult readBits(Scanner& s, Image& image, bool plain, bool oneIsBlack) {
    image.kind = PixelKind::BiLevel;
    image.bits = 1;
    image.allocate();
    uint32_t stride = image.stride();
    if (!plain && oneIsBlack) {
        // The length must be checked before the copy, which takes the whole raster in one piece
        // because raw PBM rows have the same packing as Image rows.
        if (s.pos + size_t(stride) * image.height > s.d.size()) return IoResult::fail("the file ends before the image data does");
        std::memcpy(image.pixels.data(), s.d.data() + s.pos, size_t(stride) * image.height);
        // The unused low bits of each row's last byte may hold anything in the file and are
        // cleared. For width 10 the stride is 2 and pad is 6, so the mask is 0xC0 and the two used
        // bits remain.
        uint32_t pad = stride * 8 - image.width;
        if (pad != 0)
            for (uint32_t y = 0; y < image.height; ++y) image.row(y)[stride - 1] &= uint8_t(0xFF << pad);
        return {};
    }
    SampleReader in{s, plain, 1};
    if (plain && oneIsBlack) {
        // Plain PBM digits may stand without separators.
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x) {
                // Taking one digit at a time is essential: number() would read "0110" as a single
                // value, not as four pixels.
                s.skipSpace();
                if (s.pos >= s.d.size() || (s.d[s.pos] != '0' && s.d[s.pos] != '1'))
                    return IoResult::fail("the file ends before the image data does");
                putSample(image.row(y), x, 1, uint32_t(s.d[s.pos++] - '0'));
            }
        return {};
    }
    for (uint32_t y = 0; y < image.height && in.ok; ++y)
        for (uint32_t x = 0; x < image.width; ++x) putSample(image.row(y), x, 1, in.next() ^ 1u);
    if (!in.ok) return IoResult::fail("the file ends before the image data does");
    return {};
}

IoResult readPam(Scanner& s, Image& image, std::string& warning) {
    uint32_t depth = 0, maxval = 0;
    std::string tupltype;
    // Cleared so that a header without WIDTH or HEIGHT is caught by checkSize. The zero start
    // values of depth and maxval make missing fields fail in the same way.
    image.width = image.height = 0;
    for (;;) {
        std::string key = s.word();
        if (key.empty()) return IoResult::fail("PAM header has no ENDHDR");
        if (key == "ENDHDR") break;
        // Handled before number() because its value is text. The trimming below lets the
        // comparison with BLACKANDWHITE work despite blanks or a carriage return around the name.
        if (key == "TUPLTYPE") {
            tupltype = s.restOfLine();
            while (!tupltype.empty() && (tupltype.front() == ' ' || tupltype.front() == '\t')) tupltype.erase(0, 1);
            while (!tupltype.empty() && (tupltype.back() == '\r' || tupltype.back() == ' ')) tupltype.pop_back();
            continue;
        }
        uint32_t v = 0;
        if (!s.number(v)) return IoResult::fail("PAM header: bad value for " + key);
        if (key == "WIDTH") image.width = v;
        else if (key == "HEIGHT") image.height = v;
        else if (key == "DEPTH") depth = v;
        else if (key == "MAXVAL") maxval = v;
        else return IoResult::fail("PAM header: unknown field " + key);
    }
    // Only the line end after ENDHDR is taken. skipSpace would also swallow raster bytes whose
    // values happen to be those of spaces or newlines.
    if (s.pos < s.d.size() && s.d[s.pos] == '\r') ++s.pos;
    if (s.pos < s.d.size() && s.d[s.pos] == '\n') ++s.pos;
    IoResult r = checkSize(image.width, image.height);
    if (!r.ok) return r;
    if (maxval == 0 || maxval > 65535) return IoResult::fail("PAM header: MAXVAL must be 1 to 65535");
    SampleReader in{s, false, maxval};
    // Maxval 1 with depth 1 is read as bi-level whatever TUPLTYPE says, so readGrey only gets
    // maxval 2 or more.
    if (depth == 1 && (maxval == 1 || tupltype == "BLACKANDWHITE")) {
        if (maxval != 1) return IoResult::fail("PAM BLACKANDWHITE needs MAXVAL 1");
        r = readBits(s, image, false, false);
    } else if (depth == 1) {
        r = readGrey(in, image, warning);
    } else if (depth >= 2 && depth <= 4) {
        r = readColour(in, image, depth, warning);
    } else {
        return IoResult::fail("PAM DEPTH " + std::to_string(depth) + " is not supported");
    }
    // The grey and colour loops only note missing samples in in.ok, so the error is raised here.
    if (r.ok && !in.ok) return IoResult::fail("the file ends before the image data does");
    return r;
}

}  // namespace

IoResult readNetpbm(const std::string& path, Image& image, std::string& warning) {
    std::vector<uint8_t> data;
    std::string error;
    if (!readWholeFile(path, data, error)) return IoResult::fail(error);
    image = Image{};
    if (data.size() < 3 || data[0] != 'P') return IoResult::fail("not a netpbm image");
    char type = char(data[1]);
    Scanner s{data, 2};
    // PAM has named header fields instead of the positional numbers parsed below, so it branches
    // off first.
    if (type == '7') return readPam(s, image, warning);
    if (!s.number(image.width) || !s.number(image.height)) return IoResult::fail("damaged netpbm header");
    IoResult r = checkSize(image.width, image.height);
    if (!r.ok) return r;
    // PBM has no maxval in its header; the value 1 stands for its two levels.
    uint32_t maxval = 1;
    if (type != '1' && type != '4') {
        if (!s.number(maxval) || maxval == 0 || maxval > 65535) return IoResult::fail("damaged netpbm header (maxval)");
    }
    bool plain = type >= '1' && type <= '3';
    if (plain) {
        s.skipSpace();
    } else {
        if (s.pos >= data.size()) return IoResult::fail("the file ends before the image data does");
        // Exactly one byte, because the next one may already be a sample that looks like white
        // space.
        ++s.pos;  // the single whitespace byte before the raster
    }
    SampleReader in{s, plain, maxval};
    switch (type) {
        case '1': case '4': return readBits(s, image, plain, true);
        // Two-level grey goes to readBits, which inverts it to 1 = black.
        case '2': case '5': r = maxval == 1 ? readBits(s, image, plain, false) : readGrey(in, image, warning); break;
        case '3': case '6': r = readColour(in, image, 3, warning); break;
        default: return IoResult::fail("not a netpbm image");
    }
    if (r.ok && !in.ok) return IoResult::fail("the file ends before the image data does");
    return r;
}

namespace {

// Closes f and reports whether anything written to it failed. The stream's error flag is sticky,
// so the writers need not check each fwrite or fprintf; fclose can fail too, when it flushes the
// last buffered bytes.
IoResult finish(FILE*& f) {
    bool bad = std::ferror(f) != 0;
    if (std::fclose(f) != 0) bad = true;
    f = nullptr;
    if (bad) return IoResult::fail(std::string("write failed: ") + std::strerror(errno));
    return {};
}

void writeSamples(FILE* f, const Image& img, uint32_t maxvalBits) {
    // Rows already hold big-endian samples of 8 or 16 bits: write them as they are.
    if (img.bits == 8 || img.bits == 16 || img.bits == 24 || img.bits == 32) {
        std::fwrite(img.pixels.data(), 1, img.pixels.size(), f);
        return;
    }
    bool wide = maxvalBits > 8;
    std::vector<uint8_t> line(size_t(img.width) * (wide ? 2 : 1));
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            uint32_t v = getSample(img.row(y), x, img.bits);
            if (wide) {
                line[2 * size_t(x)] = uint8_t(v >> 8);
                line[2 * size_t(x) + 1] = uint8_t(v);
            } else {
                line[x] = uint8_t(v);
            }
        }
        std::fwrite(line.data(), 1, line.size(), f);
    }
}

}  // namespace

IoResult writeNetpbm(const std::string& path, ImageFormat format, const Image& image) {
    Image converted;
    IoResult r;
    const Image* img = &image;
    FILE* f = nullptr;
    // Creates the output file. It is called after the conversion has succeeded, so an image that
    // can't be converted does not truncate an existing file.
    auto open = [&]() -> IoResult {
        f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return IoResult::fail(std::string("cannot create: ") + std::strerror(errno));
        return {};
    };
    switch (format) {
        case ImageFormat::Pbm: {
            r = toBiLevel(image, converted);
            if (!r.ok) return r;
            if (!(r = open()).ok) return r;
            // The converted rows can follow the header as they are, since raw PBM also packs eight
            // pixels a byte, 1 = black, and pads each row to a whole byte.
            std::fprintf(f, "P4\n%u %u\n", converted.width, converted.height);
            std::fwrite(converted.pixels.data(), 1, converted.pixels.size(), f);
            return finish(f);
        }
        case ImageFormat::Pgm: {
            r = toGrey(image, converted);
            if (!r.ok) return r;
            if (!(r = open()).ok) return r;
            // The depth must come from converted, not from image, because the conversion may have
            // changed it. A depth of 4 gives 15, and 12 gives 4095.
            uint32_t maxval = (uint32_t(1) << converted.bits) - 1;
            std::fprintf(f, "P5\n%u %u\n%u\n", converted.width, converted.height, maxval);
            writeSamples(f, converted, converted.bits);
            return finish(f);
        }
        case ImageFormat::Ppm: {
            // Grey deeper than 8 bits would lose its low bits in the 255-level path below, so it
            // is written without conversion.
            if (image.kind == PixelKind::Grey && image.bits > 8) {
                // Deep grey as deep colour: every channel the grey sample.
                if (!(r = open()).ok) return r;
                uint32_t maxval = (uint32_t(1) << image.bits) - 1;
                std::fprintf(f, "P6\n%u %u\n%u\n", image.width, image.height, maxval);
                // Three channels of two bytes each; maxval is over 255 in this branch, and netpbm
                // then expects two bytes per sample.
                std::vector<uint8_t> line(size_t(image.width) * 6);
                for (uint32_t y = 0; y < image.height; ++y) {
                    for (uint32_t x = 0; x < image.width; ++x) {
                        uint32_t v = getSample(image.row(y), x, image.bits);
                        for (int c = 0; c < 3; ++c) {
                            line[6 * size_t(x) + 2 * c] = uint8_t(v >> 8);
                            line[6 * size_t(x) + 2 * c + 1] = uint8_t(v);
                        }
                    }
                    std::fwrite(line.data(), 1, line.size(), f);
                }
                return finish(f);
            }
            r = toRgb(image, converted, false);
            if (!r.ok) return r;
            if (!(r = open()).ok) return r;
            std::fprintf(f, "P6\n%u %u\n255\n", converted.width, converted.height);
            std::fwrite(converted.pixels.data(), 1, converted.pixels.size(), f);
            return finish(f);
        }
        case ImageFormat::Pam: {
            const char* tupl = nullptr;
            uint32_t depth = 1, maxval = 1;
            if (image.kind == PixelKind::BiLevel) {
                // BLACKANDWHITE: 0 = black, 1 = white, one sample byte each.
                if (!(r = open()).ok) return r;
                std::fprintf(f, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n",
                             image.width, image.height);
                std::vector<uint8_t> line(image.width);
                for (uint32_t y = 0; y < image.height; ++y) {
                    // The xor turns Image's 1 = black into PAM's 1 = white, the inverse of what
                    // readBits does when reading.
                    for (uint32_t x = 0; x < image.width; ++x) line[x] = uint8_t(getSample(image.row(y), x, 1) ^ 1u);
                    std::fwrite(line.data(), 1, line.size(), f);
                }
                return finish(f);
            }
            if (image.kind == PixelKind::Grey) {
                tupl = "GRAYSCALE";
                maxval = (uint32_t(1) << image.bits) - 1;
            } else {
                r = toRgb(image, converted, true);
                if (!r.ok) return r;
                img = &converted;
                // The result may come back with or without alpha, so depth and tuple type follow
                // the converted kind, not the source.
                depth = converted.kind == PixelKind::Rgba ? 4 : 3;
                tupl = depth == 4 ? "RGB_ALPHA" : "RGB";
                maxval = 255;
            }
            if (!(r = open()).ok) return r;
            std::fprintf(f, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n", img->width,
                         img->height, depth, maxval, tupl);
            // For colour the third argument has no effect: converted has 24 or 32 bits a pixel and
            // is written as it is.
            writeSamples(f, *img, image.kind == PixelKind::Grey ? image.bits : 8);
            return finish(f);
        }
        default: break;
    }
    // Reached for formats outside netpbm, before any file has been created.
    return IoResult::fail("not a netpbm format");
}

}  // namespace jbig::tools
