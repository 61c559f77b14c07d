// jbig_g4_peer: the whole-process CCITT Group 4 equivalent of `jbig encode`
// and `jbig decode`, through libtiff as tiffcp would do it: a PBM (P4) is
// read row by row and written as one G4 strip of a bi-level TIFF, and such a
// TIFF is read back row by row into a PBM. It exists so that the program's
// whole-process time and peak memory can be set beside a G4 tool's.
//
// Usage: jbig_g4_peer encode IN.pbm OUT.tif
//        jbig_g4_peer decode IN.tif OUT.pbm
//
// Only G4 files are opened for reading: the compression tag is checked in
// the file itself before libtiff sees it, so that no other libtiff codec
// (its JBIG codec above all) is ever set up in this process.
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/g4_tags.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

int fail(const std::string& message) {
    std::fprintf(stderr, "jbig_g4_peer: %s\n", message.c_str());
    return 1;
}

// Next header number of a PBM, past white space and comments; -1 on error.
long pnmNumber(std::FILE* f) {
    int c = std::fgetc(f);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = std::fgetc(f);
        if (c != '#') break;
        while (c != EOF && c != '\n') c = std::fgetc(f);
    }
    if (c < '0' || c > '9') return -1;
    long v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        if (v > 0xFFFFFF) return -1;
        c = std::fgetc(f);
    }
    return v;  // the one white-space byte after the number is consumed
}

int encode(const char* in, const char* out) {
    File f(std::fopen(in, "rb"));
    if (!f) return fail(std::string("cannot open ") + in);
    if (std::fgetc(f.get()) != 'P' || std::fgetc(f.get()) != '4') return fail(std::string(in) + ": not a P4 PBM");
    const long w = pnmNumber(f.get());
    const long h = pnmNumber(f.get());
    if (w <= 0 || h <= 0) return fail(std::string(in) + ": bad PBM header");
    TIFFSetWarningHandler(nullptr);
    Tiff t(TIFFOpen(out, "w"));
    if (!t) return fail(std::string("cannot create ") + out);
    TIFF* tif = t.get();
    jbig::bench::setG4PageTags(tif, uint32_t(w), uint32_t(h));
    std::vector<uint8_t> row(size_t(w + 7) / 8);
    for (long y = 0; y < h; ++y) {
        if (std::fread(row.data(), 1, row.size(), f.get()) != row.size())
            return fail(std::string(in) + ": truncated at row " + std::to_string(y));
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) return fail(std::string("cannot write ") + out);
    }
    TIFF* done = t.release();
    TIFFClose(done);
    return 0;
}

uint16_t get16(const uint8_t* p, bool le) { return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p, bool le) {
    return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
              : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// True when the first image of the classic TIFF file is G4 compressed.
bool firstImageIsG4(const char* path) {
    File f(std::fopen(path, "rb"));
    if (!f) return false;
    uint8_t head[8];
    if (std::fread(head, 1, 8, f.get()) != 8) return false;
    const bool le = head[0] == 'I' && head[1] == 'I';
    if (!le && !(head[0] == 'M' && head[1] == 'M')) return false;
    if (get16(head + 2, le) != 42) return false;
    if (std::fseek(f.get(), long(get32(head + 4, le)), SEEK_SET) != 0) return false;
    uint8_t count[2];
    if (std::fread(count, 1, 2, f.get()) != 2) return false;
    for (uint32_t i = 0, n = get16(count, le); i < n; ++i) {
        uint8_t e[12];
        if (std::fread(e, 1, 12, f.get()) != 12) return false;
        if (get16(e, le) == TIFFTAG_COMPRESSION) return get16(e + 8, le) == COMPRESSION_CCITTFAX4;
    }
    return false;
}

int decode(const char* in, const char* out) {
    if (!firstImageIsG4(in)) return fail(std::string(in) + ": not a G4-compressed TIFF");
    TIFFSetWarningHandler(nullptr);
    Tiff t(TIFFOpen(in, "r"));
    if (!t) return fail(std::string("cannot read ") + in);
    TIFF* tif = t.get();
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, compression = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_CCITTFAX4 || bits != 1 || w == 0 || h == 0)
        return fail(std::string(in) + ": not a bi-level G4 image");
    File f(std::fopen(out, "wb"));
    if (!f) return fail(std::string("cannot create ") + out);
    std::fprintf(f.get(), "P4\n%u %u\n", w, h);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
    const size_t rowBytes = (size_t(w) + 7) / 8;
    if (row.size() < rowBytes) return fail(std::string(in) + ": unexpected scanline size");
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif, row.data(), y, 0) < 0) return fail(std::string(in) + ": damaged at row " +
                                                                    std::to_string(y));
        if (std::fwrite(row.data(), 1, rowBytes, f.get()) != rowBytes) return fail(std::string("cannot write ") + out);
    }
    std::FILE* done = f.release();
    if (std::fclose(done) != 0) return fail(std::string("cannot write ") + out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "encode") == 0) return encode(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2], argv[3]);
    std::fprintf(stderr, "usage: jbig_g4_peer encode IN.pbm OUT.tif\n       jbig_g4_peer decode IN.tif OUT.pbm\n");
    return 2;
}
