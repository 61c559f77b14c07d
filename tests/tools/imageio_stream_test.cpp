// The streaming image readers and writers: rows equal whole images in every
// format and from pipes, pages of multi-image PNM and TIFF, exact maxval
// round trips, JBIG TIFF raw strips, damaged data said (warnings, errors,
// partial reads), and the image libraries loaded only when needed.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "imageio/image_format.h"
#include "imageio/image_stream.h"
#include "tool_test_support.h"

using namespace jbig::tools;

namespace {

// Copies just the size, depth, kind and palette. The page, maxval and format fields keep their
// defaults, so a page begun with this header carries no particular source maxval.
ImageHeader headerOf(const Image& img) {
    ImageHeader h;
    h.width = img.width;
    h.height = img.height;
    h.bits = img.bits;
    h.kind = img.kind;
    h.palette = img.palette;
    return h;
}

// Reads every row of an open reader, count rows at a time.
Image readAllRows(ImageReader& reader, uint32_t chunk) {
    // The header is fetched once, before the first row, and the image is sized from it. The reader
    // must stay open for the whole call, since this is a reference and not a copy.
    const ImageHeader& h = imageHeader(reader);
    Image img;
    img.width = h.width;
    img.height = h.height;
    img.bits = h.bits;
    img.kind = h.kind;
    img.palette = h.palette;
    img.allocate();
    for (uint32_t y = 0; y < h.height;) {
        // The last read is cut to the rows that remain. With 29 rows and a chunk of 7 the reads
        // are 7, 7, 7, 7 and 1, so a correct reader is never asked for a row past the end here.
        uint32_t n = std::min(chunk, h.height - y);
        IoResult r = readImageRows(reader, img.row(y), n);
        EXPECT_TRUE(r.ok) << r.message;
        // EXPECT_TRUE records the failure but goes on, and ASSERT_TRUE cannot be used in a
        // function that returns a value. The break keeps a failed reader from being asked again;
        // the caller then gets an image whose later rows were never filled.
        if (!r.ok) break;
        y += n;
    }
    return img;
}

// The palette is not part of the comparison. For Indexed images a match means equal indices, not
// equal colours.
bool samePixels(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.bits == b.bits && a.kind == b.kind && a.pixels == b.pixels;
}

// Opens path through a pipe (`cat path |`), so the reader sees a
// non-seekable stream.
struct Pipe {
    // Owned by this object from popen to pclose. A reader or writer opened on it must be gone
    // before the stream is closed, which is why the tests reset theirs first or declare it after
    // the Pipe.
    FILE* f = nullptr;
    explicit Pipe(const std::string& command, const char* mode) { f = popen(command.c_str(), mode); }
    int close() {
        // pclose waits for the command to exit, so a file written by `cat >` is complete once this
        // returns. The result is the command's wait status, or -1 when popen gave no stream or the
        // stream is already closed.
        int s = f ? pclose(f) : -1;
        // Cleared so that the destructor does not pclose the same stream a second time.
        f = nullptr;
        return s;
    }
    ~Pipe() {
        if (f) pclose(f);
    }
};

std::string bytesOf(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

void writeBytes(const std::string& path, const std::string& bytes) { writeText(path, bytes); }

// Each byte goes through uint8_t first: where char is signed, a byte such as 0xFF would otherwise
// widen to 0xFFFFFFFF and spoil the bits above it. The caller makes sure that at + 3 is inside the
// string.
uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
// The big-endian counterpart, for the length and CRC fields of PNG chunks. The bytes 00 00 01 2C
// give 300.
uint32_t be32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

// In a little-endian classic TIFF of LONG strip offsets (as libtiff writes
// them), points strip `strip` of the first page past the end of the file.
bool loseStrip(std::string& tiff, uint32_t strip) {
    // The length 4 is passed because the signature ends in a zero byte, which a plain C string
    // would drop. Big-endian files and BigTIFF do not match and are left unchanged.
    if (tiff.compare(0, 4, std::string("II*\0", 4)) != 0) return false;
    size_t ifd = le32(tiff, 4);
    uint32_t entries = uint8_t(tiff[ifd]) | uint32_t(uint8_t(tiff[ifd + 1])) << 8;
    for (uint32_t e = 0; e < entries; ++e) {
        // A directory is a 2-byte entry count followed by 12-byte entries: tag at 0, type at 2,
        // value count at 4, and the value or its offset at 8. Entry 2 therefore starts at ifd +
        // 26.
        size_t at = ifd + 2 + 12 * size_t(e);
        uint32_t tag = uint8_t(tiff[at]) | uint32_t(uint8_t(tiff[at + 1])) << 8;
        uint32_t type = uint8_t(tiff[at + 2]), count = le32(tiff, at + 4);
        // Tag 273 is StripOffsets and type 4 is LONG. A count of 1 is passed over because a single
        // LONG sits in the entry itself, so the field at + 8 would be the strip's offset and not
        // the place of an array.
        if (tag != 273 || type != 4 || strip >= count || count < 2) continue;
        size_t slot = le32(tiff, at + 8) + 4 * size_t(strip);
        // Writes the bytes 00 00 00 70, which read little-endian are 0x70000000, about 1.9
        // billion. That lies far beyond the end of these small test files, so the strip cannot be
        // read while the directory stays well formed.
        for (int k = 0; k < 4; ++k) tiff[slot + k] = char(k == 3 ? 0x70 : 0);
        return true;
    }
    // Reached when the page has one strip, too few strips or offsets of another type. The caller
    // asserts on the result, so a fixture with an unsuitable layout stops the test instead of
    // passing undamaged.
    return false;
}

// A little-endian classic TIFF built by hand, for layouts our writer does
// not make (tiles, grey with alpha): the pixel data blob comes right after
// the 8-byte header, so offsets into it are blob offsets + 8.
struct TiffField {
    // The type decides how wide the values are written: those of a SHORT field are cut to their
    // low 16 bits, those of a LONG field are written whole.
    uint16_t tag, type;  // type 3 = SHORT, 4 = LONG
    std::vector<uint32_t> values;
};

// Lays the file out as header, blob, directory, then the values too long for their entries. The
// directory and the long values are built in separate strings because each entry needs the final
// offset of its values before they are appended.
std::string handMadeTiff(std::vector<TiffField> fields, const std::string& blob) {
    auto put16 = [](std::string& s, uint32_t v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); };
    auto put32 = [&](std::string& s, uint32_t v) { put16(s, v & 0xFFFF), put16(s, v >> 16); };
    // TIFF wants directory entries in ascending tag order. Sorting here lets callers list the
    // fields in whatever order they like.
    std::sort(fields.begin(), fields.end(), [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
    std::string out("II*\0", 4);
    uint32_t ifd = uint32_t(8 + blob.size());
    put32(out, ifd);
    out += blob;
    std::string dir, extra;
    // The long values start after the 2-byte count, the 12-byte entries and the 4-byte link to the
    // next directory. With 11 fields that is ifd + 2 + 132 + 4 = ifd + 138.
    uint32_t extraAt = ifd + 2 + 12 * uint32_t(fields.size()) + 4;
    put16(dir, uint32_t(fields.size()));
    for (const TiffField& f : fields) {
        put16(dir, f.tag);
        put16(dir, f.type);
        put32(dir, uint32_t(f.values.size()));
        std::string v;
        for (uint32_t x : f.values) f.type == 3 ? put16(v, x) : put32(v, x);
        // Values of up to four bytes are stored in the entry itself, padded with zeros at the end;
        // longer ones are replaced by their offset. Two SHORTs {8, 8} fit, while six LONG tile
        // offsets take 24 bytes and go to the extra part.
        if (v.size() <= 4) {
            v.resize(4, '\0');
            dir += v;
        } else {
            put32(dir, extraAt + uint32_t(extra.size()));
            extra += v;
        }
    }
    // A next-directory offset of zero ends the chain, so the file has one page.
    put32(dir, 0);
    return out + dir + extra;
}

// The bitwise CRC-32 that PNG uses, starting from all ones and complemented at the end. It is slow
// but needs no table, which is enough for chunks of this size.
uint32_t crc32Of(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        // Negating the low bit gives a mask of all ones or all zeros, so the polynomial is applied
        // only when the bit shifted out is 1, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The braces make a string of exactly four characters, so zero bytes are kept: 11 becomes 00 00 00
// 0B.
std::string be32Bytes(uint32_t v) { return {char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)}; }

// The length field counts the data alone, but the CRC covers the type and the data. An empty chunk
// such as IEND still gets its type, a length of 0 and a CRC, 12 bytes in all.
std::string pngChunk(const char* type, const std::string& data) {
    std::string body = std::string(type, 4) + data;
    return be32Bytes(uint32_t(data.size())) + body + be32Bytes(crc32Of(body));
}

// An Adam7-interlaced 8-bit grey PNG, its zlib stream made of stored
// (uncompressed) blocks so no compressor is needed.
std::string interlacedGreyPng(uint32_t w, uint32_t h, uint32_t (*value)(uint32_t, uint32_t)) {
    // Each row is one Adam7 pass: first column, first row, column step, row step. Pass 2, {4, 0,
    // 8, 8}, takes the pixels at x = 4, 12, ... of rows 0, 8, ...
    constexpr uint32_t pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::string raw;
    for (const auto& p : pass) {
        if (p[0] >= w || p[1] >= h) continue;  // empty passes are left out
        for (uint32_t y = p[1]; y < h; y += p[3]) {
            // PNG puts a filter byte before each row of each pass. An 11 x 9 image has 19 such
            // rows over the seven passes, so raw holds 99 pixels + 19 = 118 bytes.
            raw += '\0';  // filter: none
            for (uint32_t x = p[0]; x < w; x += p[2]) raw += char(value(x, y));
        }
    }
    std::string z = "\x78\x01";
    z += '\x01';  // one final stored block
    // A stored block gives its length in 16 bits, low byte first, and then the complement of that
    // length. For 118 bytes this is 76 00 89 FF. One block holds at most 65535 bytes, which bounds
    // the images this helper can make.
    z += char(raw.size() & 0xFF), z += char(raw.size() >> 8);
    z += char(~raw.size() & 0xFF), z += char((~raw.size() >> 8) & 0xFF);
    z += raw;
    // Adler-32 over the uncompressed bytes, as zlib requires: a is a running sum that starts at 1,
    // b sums the values of a, both modulo 65521. It is stored high byte first, unlike the block
    // length.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
    z += be32Bytes(b << 16 | a);
    // After the two sizes come depth 8, colour type 0 (grey), compression 0, filter method 0 and
    // interlace 1 (Adam7). The explicit length 5 keeps the zero bytes in the literal.
    std::string ihdr = be32Bytes(w) + be32Bytes(h) + std::string("\x08\x00\x00\x00\x01", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", z) + pngChunk("IEND", "");
}

// Offsets of the chunks of a PNG of the given type.
std::vector<size_t> pngChunks(const std::string& png, const char* type) {
    std::vector<size_t> at;
    // Starts after the 8-byte signature. A chunk takes 12 bytes (length, type, CRC) beside its
    // data, so the loop stops once fewer than 12 are left. The offsets returned point at the
    // length field; a chunk's data starts 8 bytes later.
    for (size_t pos = 8; pos + 12 <= png.size();) {
        uint32_t len = be32(png, pos);
        if (png.compare(pos + 4, 4, type) == 0) at.push_back(pos);
        pos += 12 + size_t(len);
    }
    return at;
}

}  // namespace

// Takes the file written by writeImage as the reference. It is read whole, in chunks and through a
// pipe, and the same image is then written to a pipe row by row, which must give the same bytes as
// the file.
TEST(JbigToolImageStream, RowsEqualTheWholeImageInEveryFormatFromFilesAndPipes) {
    TempDir dir;
    struct Case {
        PixelKind kind;
        uint32_t bits;
        ImageFormat format;
    } cases[] = {
        {PixelKind::BiLevel, 1, ImageFormat::Pbm}, {PixelKind::Grey, 8, ImageFormat::Pgm},
        {PixelKind::Grey, 16, ImageFormat::Pgm},   {PixelKind::Rgb, 24, ImageFormat::Ppm},
        {PixelKind::Rgba, 32, ImageFormat::Pam},   {PixelKind::Grey, 12, ImageFormat::Pam},
        {PixelKind::BiLevel, 1, ImageFormat::Png}, {PixelKind::Grey, 3, ImageFormat::Png},
        {PixelKind::Indexed, 4, ImageFormat::Png}, {PixelKind::Rgb, 24, ImageFormat::Png},
        {PixelKind::BiLevel, 1, ImageFormat::Tiff}, {PixelKind::Grey, 12, ImageFormat::Tiff},
        {PixelKind::Indexed, 8, ImageFormat::Tiff}, {PixelKind::Rgba, 32, ImageFormat::Tiff},
    };
    int n = 0;
    for (const Case& c : cases) {
        Image img = makeTestImage(c.kind, c.bits, 45, 29);
        std::string path = dir.path() + "/img" + std::to_string(n++) + "." + formatExtension(c.format);
        SCOPED_TRACE(path);
        ASSERT_TRUE(writeImage(path, c.format, img, WriteOptions{}, 0).ok);
        Image whole;
        ImageHeader header;
        std::vector<std::string> warnings;
        ASSERT_TRUE(readImage(path, ReadOptions{}, whole, header, warnings).ok);
        EXPECT_EQ(header.format, c.format);
        EXPECT_TRUE(samePixels(img, whole));
        // None of the chunks above 1 divides 29 rows, so those runs end in a shorter read: 4
        // leaves a last read of 1 row after 28, and so does 7.
        for (uint32_t chunk : {1u, 4u, 7u}) {
            ImageReaderPtr reader;
            ASSERT_TRUE(openImageReader(path, ReadOptions{}, reader).ok);
            EXPECT_TRUE(samePixels(whole, readAllRows(*reader, chunk))) << "chunk " << chunk;
            uint8_t extra[64];
            EXPECT_FALSE(readImageRows(*reader, extra, 1).ok) << "a row past the end";
        }
        // The same from a pipe: sniffed without losing the first bytes (a
        // TIFF is spooled).
        Pipe in("cat '" + path + "'", "r");
        ImageReaderPtr reader;
        IoResult r = openImageReader(in.f, "stdin", ReadOptions{}, reader);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_TRUE(samePixels(whole, readAllRows(*reader, 5)));
        // The reader goes before the stream it reads from; pclose after that ends the pipe with
        // nothing left using the FILE.
        reader.reset();
        in.close();
        // And written to a pipe row by row: the same bytes as to the file.
        std::string piped = path + ".piped";
        {
            Pipe out("cat > '" + piped + "'", "w");
            ImageWriterPtr writer;
            ASSERT_TRUE(openImageWriter(out.f, "stdout", c.format, WriteOptions{}, writer).ok);
            ASSERT_TRUE(beginImage(*writer, headerOf(img)).ok);
            // 29 rows go out as nine blocks of 3 and one of 2. Without the minimum the last call
            // would take a row past the image.
            for (uint32_t y = 0; y < img.height; y += 3)
                ASSERT_TRUE(writeImageRows(*writer, img.row(y), std::min(3u, img.height - y)).ok);
            ASSERT_TRUE(endImage(*writer).ok);
            IoResult f = finishImageWriter(*writer);
            ASSERT_TRUE(f.ok) << f.message;
            // The writer is dropped before its stream is closed, and close() waits for cat. Only
            // then is the piped file complete enough to compare.
            writer.reset();
            EXPECT_EQ(out.close(), 0);
        }
        EXPECT_EQ(readFile(piped), readFile(path));
    }
}

// Reads each file, checks what the header reports about its source, and writes it again with that
// kind and maxval. Equal bytes at the end show that scaling to the stored depth and back loses no
// sample value in these files.
TEST(JbigToolImageStream, SourceMaxvalAndKindComeBackByteForByte) {
    TempDir dir;
    auto rawSamples = [](uint32_t count, uint32_t maxval, uint32_t step) {
        std::string s;
        for (uint32_t i = 0; i < count; ++i) {
            // With a step of 1 the samples count up and wrap after maxval: 7 x 143 = 1001 samples
            // take in every value from 0 to 1000. The 81 samples of maxval 40000 use a step of 497
            // instead and reach 39760 without wrapping.
            uint32_t v = (i * step) % (maxval + 1);
            // Netpbm stores samples above maxval 255 in two bytes, high byte first.
            if (maxval > 255) s += char(v >> 8);
            s += char(v & 0xFF);
        }
        return s;
    };
    struct Case {
        const char* name;
        ImageFormat format;
        std::string bytes;
        NetpbmKind kind;
        uint32_t maxval, bits;
    } cases[] = {
        {"m1000.pgm", ImageFormat::Pgm, "P5\n7 143\n1000\n" + rawSamples(7 * 143, 1000, 1), NetpbmKind::Pgm, 1000, 12},
        {"m300.pgm", ImageFormat::Pgm, "P5\n5 61\n300\n" + rawSamples(5 * 61, 300, 1), NetpbmKind::Pgm, 300, 12},
        {"m40000.pgm", ImageFormat::Pgm, "P5\n9 9\n40000\n" + rawSamples(81, 40000, 497), NetpbmKind::Pgm, 40000, 16},
        {"m5.pgm", ImageFormat::Pgm, "P5\n3 2\n5\n" + rawSamples(6, 5, 1), NetpbmKind::Pgm, 5, 3},
        {"m15.ppm", ImageFormat::Ppm, "P6\n4 4\n15\n" + rawSamples(48, 15, 1), NetpbmKind::Ppm, 15, 24},
        {"m1000.pam", ImageFormat::Pam,
         "P7\nWIDTH 11\nHEIGHT 91\nDEPTH 1\nMAXVAL 1000\nTUPLTYPE GRAYSCALE\nENDHDR\n" + rawSamples(1001, 1000, 1),
         NetpbmKind::Pam, 1000, 12},
        {"m1.pgm", ImageFormat::Pgm, std::string("P5\n3 1\n1\n\1\0\1", 12), NetpbmKind::Pgm, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = dir.path() + "/" + c.name, out = dir.path() + "/out-" + c.name;
        writeBytes(in, c.bytes);
        Image img;
        ImageHeader h;
        std::vector<std::string> warnings;
        IoResult r = readImage(in, ReadOptions{}, img, h, warnings);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(h.pnmKind, c.kind);
        EXPECT_EQ(h.maxval, c.maxval);
        // The stored depth is not the smallest that holds maxval: 1000 would fit in 10 bits and
        // 300 in 9, yet both are expected as 12. For the colour file the figure is per pixel, 24
        // bits for three channels with maxval 15.
        EXPECT_EQ(img.bits, c.bits);
        // The format follows from the kind in the header, not from the file name, and the source
        // maxval is passed back in. Without that maxval the writer would not know that 12-bit
        // samples came from a range of 0 to 1000.
        ASSERT_TRUE(writeImage(out, formatOfNetpbmKind(h.pnmKind), img, WriteOptions{}, h.maxval).ok);
        EXPECT_EQ(readFile(out), c.bytes);
    }
}

TEST(JbigToolImageStream, MultiImagePnmPagesFromFilesAndPipes) {
    TempDir dir;
    Image a = makeTestImage(PixelKind::BiLevel, 1, 13, 5), b = makeTestImage(PixelKind::Grey, 8, 6, 4);
    std::string pa = dir.path() + "/a.pbm", pb = dir.path() + "/b.pgm";
    ASSERT_TRUE(writeImage(pa, ImageFormat::Pbm, a).ok);
    ASSERT_TRUE(writeImage(pb, ImageFormat::Pgm, b).ok);
    // Raw, raw, then plain digits without separators, white space between.
    std::string plain = "P1\n3 2\n101\n010\n";
    std::string multi = dir.path() + "/multi.pnm";
    // The two raw images follow each other directly, so the reader must find the second header
    // from the size of the first image's data. The newline before the plain image tests that white
    // space between images is skipped.
    writeBytes(multi, readFile(pa) + readFile(pb) + "\n" + plain);
    Image c;
    {
        std::string pc = dir.path() + "/c.pbm";
        writeBytes(pc, plain);
        std::string w;
        // The plain image was typed by hand, so its expected pixels come from reading it alone in
        // a file. The test then checks that the same text gives the same image as page 3.
        ASSERT_TRUE(readImage(pc, c, w).ok);
    }
    const Image* want[] = {&a, &b, &c};
    for (uint32_t page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        ReadOptions o;
        o.page = page;
        ImageReaderPtr reader;
        IoResult r = openImageReader(multi, o, reader);
        ASSERT_TRUE(r.ok) << r.message;
        // A regular file can be scanned ahead and read again, so the page count is known as soon
        // as the reader opens.
        EXPECT_EQ(imageHeader(*reader).pages, 3u);
        EXPECT_EQ(imageHeader(*reader).page, page);
        EXPECT_TRUE(samePixels(*want[page - 1], readAllRows(*reader, 2)));
        // From a pipe the count is known only once the rest is read.
        Pipe in("cat '" + multi + "'", "r");
        ImageReaderPtr piped;
        ASSERT_TRUE(openImageReader(in.f, "stdin", o, piped).ok);
        // Zero stands for a count not known yet. Asking imagePageCount after the rows have been
        // read goes through the rest of the pipe and gives the real number.
        EXPECT_EQ(imageHeader(*piped).pages, 0u);
        EXPECT_TRUE(samePixels(*want[page - 1], readAllRows(*piped, 3)));
        EXPECT_EQ(imagePageCount(*piped), 3u);
    }
    ReadOptions four;
    four.page = 4;
    ImageReaderPtr reader;
    IoResult r = openImageReader(multi, four, reader);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("has 3"), std::string::npos) << r.message;
    // Writing two images back to back gives a file of two pages.
    std::string two = dir.path() + "/two.pgm";
    ImageWriterPtr writer;
    ASSERT_TRUE(openImageWriter(two, ImageFormat::Pgm, WriteOptions{}, writer).ok);
    // The same 6 x 4 image is written twice through one writer. Each image has its own begin, rows
    // and end, while finishImageWriter comes once after the last.
    for (const Image* img : {&b, &b}) {
        ASSERT_TRUE(beginImage(*writer, headerOf(*img)).ok);
        ASSERT_TRUE(writeImageRows(*writer, img->pixels.data(), img->height).ok);
        ASSERT_TRUE(endImage(*writer).ok);
    }
    ASSERT_TRUE(finishImageWriter(*writer).ok);
    ASSERT_TRUE(openImageReader(two, ReadOptions{}, reader).ok);
    EXPECT_EQ(imageHeader(*reader).pages, 2u);
}

// The pages differ in kind, depth and size, so tags carried over from one page to the next would
// show as a mismatch. Pages are numbered from 1, hence the index page - 1.
TEST(JbigToolImageStream, MultiPageTiffWrittenAndEveryPageRead) {
    TempDir dir;
    Image pages[] = {makeTestImage(PixelKind::BiLevel, 1, 40, 30), makeTestImage(PixelKind::Grey, 8, 17, 9),
                     makeTestImage(PixelKind::Indexed, 2, 9, 33)};
    std::string path = dir.path() + "/three.tif";
    ImageWriterPtr writer;
    ASSERT_TRUE(openImageWriter(path, ImageFormat::Tiff, WriteOptions{}, writer).ok);
    for (const Image& img : pages) {
        ASSERT_TRUE(beginImage(*writer, headerOf(img)).ok);
        ASSERT_TRUE(writeImageRows(*writer, img.pixels.data(), img.height).ok);
        ASSERT_TRUE(endImage(*writer).ok);
    }
    ASSERT_TRUE(finishImageWriter(*writer).ok);
    for (uint32_t page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        ReadOptions o;
        o.page = page;
        Image img;
        ImageHeader h;
        std::vector<std::string> warnings;
        // Every page is opened afresh by its number, so reaching page 3 does not depend on having
        // read pages 1 and 2 with the same reader.
        IoResult r = readImage(path, o, img, h, warnings);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(h.pages, 3u);
        EXPECT_EQ(h.page, page);
        EXPECT_TRUE(samePixels(pages[page - 1], img));
    }
    ReadOptions o;
    o.page = 4;
    ImageReaderPtr reader;
    IoResult r = openImageReader(path, o, reader);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("the file has 3"), std::string::npos) << r.message;
    // The old whole-image reader takes page 1 and says how many there are.
    Image first;
    std::string warning;
    ASSERT_TRUE(readImage(path, first, warning).ok);
    EXPECT_NE(warning.find("3 pages"), std::string::npos) << warning;
}

// Checks that compressions which suit the image give the same pixels back and that unsuitable ones
// are refused at writing: G4 codes bi-level images only, and JBIG pages cannot be made from rows.
TEST(JbigToolImageStream, TiffCompressionChoices) {
    TempDir dir;
    Image bi = makeTestImage(PixelKind::BiLevel, 1, 64, 20), grey = makeTestImage(PixelKind::Grey, 8, 20, 20);
    struct Case {
        TiffCompression c;
        const Image* img;
        bool ok;
    } cases[] = {
        {TiffCompression::G4, &bi, true},       {TiffCompression::G3, &bi, true},
        {TiffCompression::Lzw, &bi, true},      {TiffCompression::Deflate, &grey, true},
        {TiffCompression::None, &grey, true},   {TiffCompression::Lzw, &grey, true},
        {TiffCompression::G4, &grey, false},    {TiffCompression::Jbig, &bi, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        WriteOptions o;
        o.tiffCompression = c.c;
        std::string path = dir.path() + "/c" + std::to_string(n++) + ".tif";
        IoResult w = writeImage(path, ImageFormat::Tiff, *c.img, o, 0);
        EXPECT_EQ(w.ok, c.ok) << w.message;
        // A refused case has no image to read back.
        if (!c.ok) continue;
        Image back;
        std::string warning;
        ASSERT_TRUE(readImage(path, back, warning).ok);
        EXPECT_TRUE(samePixels(*c.img, back));
    }
    TiffCompression t;
    EXPECT_TRUE(tiffCompressionFromName("deflate", t));
    EXPECT_EQ(t, TiffCompression::Deflate);
    EXPECT_FALSE(tiffCompressionFromName("jpeg", t));
}

TEST(JbigToolImageStream, JbigTiffKeepsTheStreamsBytes) {
    TempDir dir;
    // The stream comes from the program itself, so the bytes carried through the TIFF are those of
    // a real encoded page and not a made-up blob.
    std::string pbm = std::string(JBIG_SAMPLES_DIR) + "/page-letter-fax-1728x2156.pbm";
    std::string jbg = dir.path() + "/page.jbg";
    RunResult run = runJbig({"encode", pbm, jbg});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string stream = readFile(jbg);
    ASSERT_GT(stream.size(), 20u);
    // Two JBIG pages and a G4 page in one file.
    std::string path = dir.path() + "/jbig.tif";
    WriteOptions o;
    o.tiffCompression = TiffCompression::Jbig;
    ImageWriterPtr writer;
    ASSERT_TRUE(openImageWriter(path, ImageFormat::Tiff, o, writer).ok);
    ImageHeader h;
    h.width = 1728;
    h.height = 2156;
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    ASSERT_TRUE(writeJbigPage(*writer, h, bytes, stream.size()).ok);
    // The second page holds only half of the stream. The writer stores the bytes it is given
    // without asking for a complete stream, and the different lengths reveal a reader that returns
    // the wrong page's strip.
    ASSERT_TRUE(writeJbigPage(*writer, h, bytes, stream.size() / 2).ok);
    // The refusal must leave the writer usable: finishing still succeeds, and the file is expected
    // to hold the two pages written before it.
    EXPECT_FALSE(beginImage(*writer, h).ok) << "rows cannot make a JBIG page";
    ASSERT_TRUE(finishImageWriter(*writer).ok);
    for (uint32_t page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        ReadOptions ro;
        ro.page = page;
        ImageReaderPtr reader;
        IoResult r = openImageReader(path, ro, reader);
        ASSERT_TRUE(r.ok) << r.message;
        const ImageHeader& got = imageHeader(*reader);
        EXPECT_TRUE(got.jbigTiff);
        EXPECT_EQ(got.pages, 2u);
        EXPECT_EQ(got.width, 1728u);
        EXPECT_EQ(got.kind, PixelKind::BiLevel);
        std::vector<uint8_t> back;
        // Hands back the strip undecoded, so the comparison is on the coded bytes and even the cut
        // page must come back exactly.
        ASSERT_TRUE(readJbigStream(*reader, back).ok);
        EXPECT_EQ(bytesOf(back), page == 1 ? stream : stream.substr(0, stream.size() / 2));
        // No rows: nothing may hand the strip to a decoder of libtiff's.
        std::vector<uint8_t> row(got.stride());
        IoResult rows = readImageRows(*reader, row.data(), 1);
        EXPECT_FALSE(rows.ok);
        EXPECT_NE(rows.message.find("JBIG"), std::string::npos) << rows.message;
    }
    // A JBIG stream cannot go into a PNG.
    ImageWriterPtr png;
    ASSERT_TRUE(openImageWriter(dir.path() + "/x.png", ImageFormat::Png, WriteOptions{}, png).ok);
    EXPECT_FALSE(writeJbigPage(*png, h, bytes, stream.size()).ok);
}

TEST(JbigToolImageStream, DamagedTiffWarnsFailsOrKeepsWhatWasRead) {
    TempDir dir;
    // Garbage inside the G4 data: libtiff's fax decoder warns and goes on.
    Image fax = makeTestImage(PixelKind::BiLevel, 1, 300, 200);
    std::string path = dir.path() + "/g4.tif";
    ASSERT_TRUE(writeImage(path, ImageFormat::Tiff, fax).ok);
    std::string bad = readFile(path);
    // Overwrites 40 bytes from offset 400, well past the 8-byte header and inside the coded data.
    // The length of the file and its tags stay as they were, so it still opens normally.
    for (int i = 0; i < 40; ++i) bad[400 + i] = '\xFF';
    writeBytes(dir.path() + "/garbled.tif", bad);
    ImageReaderPtr reader;
    ASSERT_TRUE(openImageReader(dir.path() + "/garbled.tif", ReadOptions{}, reader).ok);
    std::vector<uint8_t> rows(size_t(imageHeader(*reader).stride()) * fax.height);
    ASSERT_TRUE(readImageRows(*reader, rows.data(), fax.height).ok);
    std::vector<std::string> warnings = takeImageWarnings(*reader);
    ASSERT_FALSE(warnings.empty());
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(warnings[0].rfind("TIFF: Fax4Decode: ", 0), 0u) << warnings[0];
    // Library messages are capped: the first kMaxLibraryWarnings are kept, and one last line
    // stands for the rest. That makes the expected size the cap plus one.
    EXPECT_EQ(warnings.size(), size_t(kMaxLibraryWarnings) + 1);
    EXPECT_NE(warnings.back().find("more warnings"), std::string::npos) << warnings.back();

    // A strip that cannot be read: libtiff's error fails the read, unless
    // partial, which keeps the rows before it.
    Image big = makeTestImage(PixelKind::Grey, 8, 300, 200);
    WriteOptions none;
    none.tiffCompression = TiffCompression::None;
    ASSERT_TRUE(writeImage(path, ImageFormat::Tiff, big, none, 0).ok);
    bad = readFile(path);
    // Strips count from 0, so strip 3 is the fourth, and three whole strips stay readable before
    // it. These are the rows that the checks on `kept` rely on.
    ASSERT_TRUE(loseStrip(bad, 3)) << "the fixture needs several strips";
    writeBytes(dir.path() + "/lost.tif", bad);
    for (bool partial : {false, true}) {
        SCOPED_TRACE(partial);
        ReadOptions o;
        o.partial = partial;
        ASSERT_TRUE(openImageReader(dir.path() + "/lost.tif", o, reader).ok);
        // Refilled for each run with a value that is neither a kept pixel run nor zero, so rows
        // the reader never touched can be told from rows it cleared. It also grows the buffer from
        // packed fax rows to 300 x 200 = 60000 bytes.
        rows.assign(size_t(big.width) * big.height, 0xAA);
        IoResult r = readImageRows(*reader, rows.data(), big.height);
        // The same damage is an error without partial and a success with it. In both cases
        // imageRowsRead tells how many rows at the front are good.
        EXPECT_EQ(r.ok, partial);
        uint32_t kept = imageRowsRead(*reader);
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, big.height);
        EXPECT_EQ(std::vector<uint8_t>(rows.begin(), rows.begin() + size_t(kept) * big.width),
                  std::vector<uint8_t>(big.pixels.begin(), big.pixels.begin() + size_t(kept) * big.width));
        if (!partial) {
            EXPECT_EQ(r.message.rfind("TIFF: ", 0), 0u) << r.message;
            continue;
        }
        EXPECT_TRUE(imageDamaged(*reader));
        // In a partial read the rows after the damage are set to zero. Callers can use the whole
        // buffer without meeting leftovers such as the 0xAA put in above.
        EXPECT_TRUE(std::all_of(rows.begin() + size_t(kept) * big.width, rows.end(), [](uint8_t b) { return b == 0; }));
        std::vector<std::string> w = takeImageWarnings(*reader);
        ASSERT_FALSE(w.empty());
        EXPECT_NE(w.back().find(std::to_string(kept) + " of 200 rows read"), std::string::npos) << w.back();
    }
}

TEST(JbigToolImageStream, DamagedPngWarnsFailsOrKeepsWhatWasRead) {
    TempDir dir;
    Image img = makeTestImage(PixelKind::Rgb, 24, 300, 300);
    std::string path = dir.path() + "/a.png";
    ASSERT_TRUE(writeImage(path, ImageFormat::Png, img).ok);
    std::string png = readFile(path);
    // An ancillary chunk with a wrong CRC: libpng warns and skips it.
    std::string text = std::string("\0\0\0\x05tEXtab\0cd", 13) + std::string("\0\0\0\0", 4);
    std::vector<size_t> idat = pngChunks(png, "IDAT");
    // The damage goes into the third IDAT chunk, so there must be image data before it for rows to
    // be kept and more after it.
    ASSERT_GE(idat.size(), 4u) << "the fixture needs several IDAT chunks";
    // The text chunk goes in before the first IDAT chunk, where libpng meets it while reading the
    // header part. Its stored CRC of zero does not match its contents.
    writeBytes(dir.path() + "/text.png", png.substr(0, idat[0]) + text + png.substr(idat[0]));
    Image back;
    ImageHeader h;
    std::vector<std::string> warnings;
    ASSERT_TRUE(readImage(dir.path() + "/text.png", ReadOptions{}, back, h, warnings).ok);
    EXPECT_TRUE(samePixels(img, back));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("PNG: ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("CRC"), std::string::npos) << warnings[0];

    // A critical chunk with a wrong CRC: libpng's error.
    std::string bad = png;
    // Skips the 8 bytes of length and type and then the data, which leads to the CRC, and flips
    // bits in its second byte. The compressed data itself stays intact, so the checksum alone
    // causes the error.
    bad[idat[2] + 8 + be32(png, idat[2]) + 1] ^= 0x55;
    writeBytes(dir.path() + "/crc.png", bad);
    for (bool partial : {false, true}) {
        SCOPED_TRACE(partial);
        ReadOptions o;
        o.partial = partial;
        ImageReaderPtr reader;
        ASSERT_TRUE(openImageReader(dir.path() + "/crc.png", o, reader).ok);
        std::vector<uint8_t> rows(size_t(img.stride()) * img.height, 0xAA);
        IoResult r = readImageRows(*reader, rows.data(), img.height);
        EXPECT_EQ(r.ok, partial);
        uint32_t kept = imageRowsRead(*reader);
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, img.height);
        // Only the first `kept` rows are compared with the original; the later ones are not image
        // data that was read.
        EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + size_t(kept) * img.stride(), img.pixels.begin()));
        if (!partial) {
            EXPECT_EQ(r.message, "PNG: IDAT: CRC error");
            continue;
        }
        std::vector<std::string> w = takeImageWarnings(*reader);
        ASSERT_FALSE(w.empty());
        EXPECT_NE(w.back().find("PNG: IDAT: CRC error: " + std::to_string(kept) + " of 300 rows read"),
                  std::string::npos)
            << w.back();
    }
}

// The image libraries are mapped only by runs that read or write their
// format: LD_DEBUG lists every object the loader initialises. (The system's
// JBIG library comes into a process only as a dependency of libtiff, so a
// run without libtiff maps none.)
TEST(JbigToolImageStream, OnlyTheFormatsUsedMapTheirLibraries) {
    TempDir dir;
    std::string pbm = std::string(JBIG_SAMPLES_DIR) + "/page-letter-fax-1728x2156.pbm";
    std::string jbg = dir.path() + "/p.jbg";
    struct Case {
        std::vector<std::string> args;
        bool tiff, png;
    } cases[] = {
        {{"encode", pbm, jbg}, false, false},
        {{"decode", jbg, dir.path() + "/p.pbm"}, false, false},
        {{"decode", jbg, dir.path() + "/p.png"}, false, true},
        {{"encode", dir.path() + "/p.png", dir.path() + "/q.jbg"}, false, true},
        {{"decode", jbg, dir.path() + "/p.tif"}, true, false},
    };
    // The order of the cases matters: the first run makes p.jbg, which the decodes read, and the
    // third makes p.png, which the fourth encodes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        RunResult r = runJbig(c.args, "LD_DEBUG=libs");
        ASSERT_EQ(r.status, 0) << r.err;
        // Looks only at the loader's "calling init: " lines, each cut at its newline. A library
        // named in another line, for example while its path is searched, does not count as loaded.
        auto maps = [&](const char* lib) {
            for (size_t at = r.err.find("calling init: "); at != std::string::npos; at = r.err.find("calling init: ", at + 1)) {
                std::string line = r.err.substr(at, r.err.find('\n', at) - at);
                if (line.find(lib) != std::string::npos) return true;
            }
            return false;
        };
        EXPECT_EQ(maps("/libtiff.so"), c.tiff);
        // The pattern stops before the suffix because libpng's file name carries a version number
        // ahead of \".so\", as in libpng16.so.
        EXPECT_EQ(maps("/libpng"), c.png);
    }
}

namespace {

// libtiff's entry points, looked up in the copy the TIFF plugin loaded (the
// tests do not link libtiff).
struct TiffCodecView {
    // Mirrors the first two members of libtiff's TIFFCodec, in the same order. It is used only
    // through the pointer that TIFFFindCODEC returns, so the members after them do not matter.
    const char* name;
    uint16_t scheme;
};
using TiffOpenFn = void* (*)(const char*, const char*);
using TiffReadStripFn = long (*)(void*, uint32_t, void*, long);
using TiffReadRgbaFn = int (*)(void*, uint32_t, uint32_t, uint32_t*, int, int);
using TiffCloseFn = void (*)(void*);
using TiffHandlerFn = void (*)(const char*, const char*, va_list);
using TiffSetHandlerFn = TiffHandlerFn (*)(TiffHandlerFn);
using TiffFindCodecFn = const TiffCodecView* (*)(uint16_t);

// Global because libtiff's error handler takes no user pointer. It holds the last message only, so
// the test clears it before each call it wants to judge.
std::string gLastTiffError;
// libtiff may pass a null module name, which must not reach std::string. Messages longer than the
// buffer are cut by vsnprintf.
void keepTiffError(const char* module, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    gLastTiffError = std::string(module ? module : "") + ": " + buf;
}

}  // namespace

// Defence in depth behind the raw strips: once the plugin is loaded, any
// attempt of libtiff to decode a JBIG strip (its strip reader, its RGBA
// reader) meets our coder-less codec and fails, so libtiff's own JBIG code
// cannot run in this process.
TEST(JbigToolImageStream, LibtiffCannotDecodeJbigStripsOnceThePluginIsLoaded) {
    TempDir dir;
    std::string path = dir.path() + "/j.tif";
    // A bare 20-byte JBIG header: one plane, 16 x 16 pixels, 16 rows per stripe, and no coded data
    // after it.
    const uint8_t stream[] = {0, 0, 1, 0, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0, 0};
    ImageHeader h;
    h.width = h.height = 16;
    WriteOptions o;
    o.tiffCompression = TiffCompression::Jbig;
    ImageWriterPtr writer;
    ASSERT_TRUE(openImageWriter(path, ImageFormat::Tiff, o, writer).ok);
    ASSERT_TRUE(writeJbigPage(*writer, h, stream, sizeof stream).ok);
    ASSERT_TRUE(finishImageWriter(*writer).ok);
    writer.reset();

    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the writer
    // above has to be opened first. It also ensures that the codec table examined is the one the
    // plugin changed.
    void* lib = dlopen("libtiff.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << "the TIFF plugin should have loaded libtiff";
    auto findCodec = reinterpret_cast<TiffFindCodecFn>(dlsym(lib, "TIFFFindCODEC"));
    auto open = reinterpret_cast<TiffOpenFn>(dlsym(lib, "TIFFOpen"));
    auto readStrip = reinterpret_cast<TiffReadStripFn>(dlsym(lib, "TIFFReadEncodedStrip"));
    auto readRgba = reinterpret_cast<TiffReadRgbaFn>(dlsym(lib, "TIFFReadRGBAImageOriented"));
    auto close = reinterpret_cast<TiffCloseFn>(dlsym(lib, "TIFFClose"));
    auto setHandler = reinterpret_cast<TiffSetHandlerFn>(dlsym(lib, "TIFFSetErrorHandler"));
    ASSERT_TRUE(findCodec && open && readStrip && readRgba && close && setHandler);
    // Never hand libtiff the strip unless our codec is the one it finds.
    const TiffCodecView* codec = findCodec(34661);
    ASSERT_NE(codec, nullptr);
    // An ASSERT and not an EXPECT: if another codec is found, the test must end here, before the
    // strip is handed to it.
    ASSERT_STREQ(codec->name, "JBIG (raw strips only)");

    // The handler is shared by the whole process, so the previous one is kept and put back at the
    // end for the tests that follow.
    TiffHandlerFn previous = setHandler(keepTiffError);
    void* tif = open(path.c_str(), "r");
    ASSERT_NE(tif, nullptr) << gLastTiffError;
    // One bit per pixel makes 2 bytes for a row of 16, so 16 rows take 32 bytes.
    std::vector<uint8_t> strip(16 * 2);
    gLastTiffError.clear();
    EXPECT_EQ(readStrip(tif, 0, strip.data(), long(strip.size())), -1);
    EXPECT_NE(gLastTiffError.find("JBIG (raw strips only)"), std::string::npos) << gLastTiffError;
    std::vector<uint32_t> raster(16 * 16);
    gLastTiffError.clear();
    // The last two arguments ask for a top-left origin and for stopping at the first error. This
    // reader reports failure with 0, whereas the strip reader uses -1.
    EXPECT_EQ(readRgba(tif, 16, 16, raster.data(), 1, 1), 0);
    EXPECT_NE(gLastTiffError.find("JBIG (raw strips only)"), std::string::npos) << gLastTiffError;
    close(tif);
    setHandler(previous);
    dlclose(lib);
}

TEST(JbigToolImageStream, TiledAndGreyAlphaTiffsReadInRows) {
    TempDir dir;
    constexpr uint32_t kTile = 16;
    // Grey, 8 bits, 37 x 21 in 16 x 16 tiles (partial tiles at the right and
    // the bottom, their padding 0xEE); and bi-level min-is-black 40 x 20.
    struct Case {
        const char* name;
        uint32_t w, h, bits;
        uint16_t photometric;
    } cases[] = {{"grey-tiles.tif", 37, 21, 8, 1}, {"bilevel-tiles.tif", 40, 20, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = [&](uint32_t x, uint32_t y) { return c.bits == 8 ? (x * 7 + y * 13) & 255 : uint32_t((x + y) % 3 == 0); };
        // Rounded up to whole tiles: 37 x 21 needs 3 across and 2 down, and so does 40 x 20.
        uint32_t across = (c.w + kTile - 1) / kTile, down = (c.h + kTile - 1) / kTile;
        // A grey tile has 16 bytes a row and 256 in all; a bi-level one has 2 bytes a row and 32
        // in all.
        uint32_t tileStride = kTile * c.bits / 8, tileBytes = tileStride * kTile;
        std::string blob;
        std::vector<uint32_t> offsets, counts;
        for (uint32_t ty = 0; ty < down; ++ty)
            for (uint32_t tx = 0; tx < across; ++tx) {
                // Offsets count from the start of the file, so the 8-byte header is added: the
                // grey tiles start at 8, 264, 520 and so on.
                offsets.push_back(8 + uint32_t(blob.size()));
                counts.push_back(tileBytes);
                std::string tile(tileBytes, c.bits == 8 ? '\xEE' : '\0');
                for (uint32_t y = 0; y < kTile; ++y)
                    for (uint32_t x = 0; x < kTile; ++x) {
                        uint32_t gx = tx * kTile + x, gy = ty * kTile + y;
                        // Positions outside the image keep the tile's fill value. If a reader
                        // copied padding into a row, the grey case would show 0xEE there.
                        if (gx >= c.w || gy >= c.h) continue;
                        if (c.bits == 8) tile[y * tileStride + x] = char(value(gx, gy));
                        else if (value(gx, gy)) tile[y * tileStride + x / 8] |= char(0x80 >> (x % 8));
                    }
                blob += tile;
            }
        writeBytes(dir.path() + "/" + c.name,
                   handMadeTiff({{256, 4, {c.w}}, {257, 4, {c.h}}, {258, 3, {c.bits}}, {259, 3, {1}},
                                 {262, 3, {c.photometric}}, {277, 3, {1}}, {284, 3, {1}}, {322, 3, {kTile}},
                                 {323, 3, {kTile}}, {324, 4, offsets}, {325, 4, counts}},
                                blob));
        // A chunk of 5 crosses the tile boundary at row 16, since one read covers rows 15 to 19. A
        // chunk of 1 reads the same row of tiles many times over, and 21 takes the image in one
        // call.
        for (uint32_t chunk : {1u, 5u, 21u}) {
            ImageReaderPtr reader;
            IoResult r = openImageReader(dir.path() + "/" + c.name, ReadOptions{}, reader);
            ASSERT_TRUE(r.ok) << r.message;
            Image img = readAllRows(*reader, chunk);
            ASSERT_EQ(img.kind, c.bits == 8 ? PixelKind::Grey : PixelKind::BiLevel);
            bool same = true;
            for (uint32_t y = 0; y < c.h; ++y)
                for (uint32_t x = 0; x < c.w; ++x) {
                    // Min-is-black: a bi-level 1 is white, 0 black in the program.
                    uint32_t want = c.bits == 8 ? value(x, y) : value(x, y) ^ 1u;
                    // Gathers all pixels into one verdict, so a broken reader gives one failure
                    // per chunk size and not hundreds.
                    same = same && getSample(img.row(y), x, c.bits) == want;
                }
            EXPECT_TRUE(same) << "chunk " << chunk;
        }
    }
    // Grey with alpha is read as stored (grey, then alpha), in row chunks.
    uint32_t w = 9, h = 7;
    std::string blob;
    // Grey runs from 0 to 62 x 3 = 186, so no value wraps, and alpha is always 0xFF. Swapped
    // channels would therefore show.
    for (uint32_t i = 0; i < w * h; ++i) blob += char(i * 3), blob += '\xFF';
    writeBytes(dir.path() + "/ga.tif",
               handMadeTiff({{256, 4, {w}}, {257, 4, {h}}, {258, 3, {8, 8}}, {259, 3, {1}}, {262, 3, {1}},
                             {273, 4, {8}}, {277, 3, {2}}, {278, 4, {h}}, {279, 4, {w * h * 2}}, {284, 3, {1}},
                             {338, 3, {2}}},
                            blob));
    for (uint32_t chunk : {1u, 3u, 7u}) {
        ImageReaderPtr reader;
        IoResult r = openImageReader(dir.path() + "/ga.tif", ReadOptions{}, reader);
        ASSERT_TRUE(r.ok) << r.message;
        Image img = readAllRows(*reader, chunk);
        ASSERT_EQ(img.kind, PixelKind::GreyAlpha);
        // Comparing with the blob directly works because a row is 9 x 2 = 18 whole bytes, with no
        // padding between rows.
        EXPECT_EQ(bytesOf(img.pixels), blob) << "chunk " << chunk;
    }
}

TEST(JbigToolImageStream, InterlacedPngReadInRows) {
    TempDir dir;
    auto value = [](uint32_t x, uint32_t y) { return (x * 23 + y * 41) & 255u; };
    std::string path = dir.path() + "/adam7.png";
    writeBytes(path, interlacedGreyPng(11, 9, value));
    // Odd rows get their pixels only in the last Adam7 pass, so even the reads of one row need all
    // the passes decoded before row 1 can be handed out.
    for (uint32_t chunk : {1u, 4u, 9u}) {
        ImageReaderPtr reader;
        IoResult r = openImageReader(path, ReadOptions{}, reader);
        ASSERT_TRUE(r.ok) << r.message;
        Image img = readAllRows(*reader, chunk);
        ASSERT_EQ(img.kind, PixelKind::Grey);
        ASSERT_EQ(img.bits, 8u);
        bool same = true;
        for (uint32_t y = 0; y < 9; ++y)
            for (uint32_t x = 0; x < 11; ++x) same = same && img.row(y)[x] == value(x, y);
        EXPECT_TRUE(same) << "chunk " << chunk;
        // A warning here would mean that the library objects to the handmade file, for instance to
        // its checksums, even though the pixels match.
        EXPECT_TRUE(takeImageWarnings(*reader).empty());
    }
}
