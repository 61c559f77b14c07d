// Image readers and writers of the jbig program: every pixel kind through
// every file format that holds it, and damaged files refused with a message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "imageio/image_format.h"
#include "imageio/pixel_convert.h"
#include "tool_test_support.h"

using namespace jbig::tools;

namespace {

// One row of the round-trip table. The name doubles as the file stem and as the label in failure
// messages, so it must stay unique within the table.
struct KindCase {
    const char* name;
    PixelKind kind;
    // Width of a whole pixel, not of one channel: 24 for three 8-bit colours, 32 with alpha.
    uint32_t bits;
};

// Grey starts at 2 bits because a 1-bit PGM reads back as BiLevel, which would fail the kind
// comparison.
constexpr KindCase kKinds[] = {
    {"bilevel", PixelKind::BiLevel, 1}, {"grey2", PixelKind::Grey, 2},  {"grey3", PixelKind::Grey, 3},
    {"grey4", PixelKind::Grey, 4},      {"grey7", PixelKind::Grey, 7},  {"grey8", PixelKind::Grey, 8},
    {"grey12", PixelKind::Grey, 12},    {"grey16", PixelKind::Grey, 16}, {"pal1", PixelKind::Indexed, 1},
    {"pal2", PixelKind::Indexed, 2},    {"pal4", PixelKind::Indexed, 4}, {"pal8", PixelKind::Indexed, 8},
    {"rgb", PixelKind::Rgb, 24},        {"rgba", PixelKind::Rgba, 32},
};

// Compares b, the image read back, with the reference a. The first difference found is written to
// why; on a match why is left untouched.
bool sameImage(const Image& a, const Image& b, std::string& why) {
    // The comma operator stores the reason first and then returns false.
    if (a.width != b.width || a.height != b.height) return why = "size differs", false;
    if (a.kind != b.kind || a.bits != b.bits)
        return why = "kind/bits " + std::to_string(int(b.kind)) + "/" + std::to_string(b.bits), false;
    // Compares the packed bytes whole, so unused bits at the end of a row must match as well as
    // the samples.
    if (a.pixels != b.pixels) return why = "pixels differ", false;
    if (a.kind == PixelKind::Indexed) {
        // Walks only the palette of a: b may hold extra entries but not fewer. The size test comes
        // first so that b is never indexed past its end.
        for (size_t i = 0; i < a.palette.size(); ++i)
            if (i >= b.palette.size() || a.palette[i].r != b.palette[i].r || a.palette[i].g != b.palette[i].g ||
                a.palette[i].b != b.palette[i].b)
                return why = "palette differs at " + std::to_string(i), false;
    }
    return true;
}

// Which formats hold a kind exactly (and read it back as the same kind).
bool holds(ImageFormat f, const KindCase& k) {
    switch (f) {
        case ImageFormat::Pbm: return k.kind == PixelKind::BiLevel;
        case ImageFormat::Pgm: return k.kind == PixelKind::Grey;
        case ImageFormat::Ppm: return k.kind == PixelKind::Rgb;
        case ImageFormat::Pam: return k.kind != PixelKind::Indexed;
        case ImageFormat::Png: return !(k.kind == PixelKind::Indexed && k.bits == 3);
        case ImageFormat::Tiff: return true;
        default: return false;
    }
}

}  // namespace

TEST(JbigToolImageIo, EveryKindRoundTripsThroughEveryFormatThatHoldsIt) {
    TempDir dir;
    const ImageFormat formats[] = {ImageFormat::Pbm, ImageFormat::Pgm, ImageFormat::Ppm,
                                   ImageFormat::Pam, ImageFormat::Png, ImageFormat::Tiff};
    for (const KindCase& k : kKinds) {
        // A width of 37 leaves most depths with a partly filled last byte: at 1 bit a row takes 5
        // bytes with 3 bits spare, at 7 bits 259 bits take 33 bytes with 5 spare.
        Image img = makeTestImage(k.kind, k.bits, 37, 23);
        for (ImageFormat f : formats) {
            if (!holds(f, k)) continue;
            std::string path = dir.path() + "/" + k.name + "." + formatExtension(f);
            IoResult w = writeImage(path, f, img);
            // A failed write or read ends the test, since nothing is left to compare; a mere
            // mismatch below is recorded and the loop goes on.
            ASSERT_TRUE(w.ok) << k.name << " " << formatExtension(f) << ": " << w.message;
            Image back;
            std::string warning, why;
            IoResult r = readImage(path, back, warning);
            ASSERT_TRUE(r.ok) << k.name << " " << formatExtension(f) << ": " << r.message;
            EXPECT_TRUE(sameImage(img, back, why)) << k.name << " via " << formatExtension(f) << ": " << why;
        }
    }
}

TEST(JbigToolImageIo, ConversionsForWritersThatHoldLess) {
    TempDir dir;
    // A black-and-white palette becomes a PBM with 1 = black whatever the order.
    Image pal = makeTestImage(PixelKind::Indexed, 1, 20, 5);
    // Index 0 is black here, the opposite of PBM, so the writer has to go by the palette colours
    // and cannot copy the indices.
    pal.palette = {{0, 0, 0}, {255, 255, 255}};
    ASSERT_TRUE(writeImage(dir.path() + "/p.pbm", ImageFormat::Pbm, pal).ok);
    Image bw;
    std::string warning;
    ASSERT_TRUE(readImage(dir.path() + "/p.pbm", bw, warning).ok);
    // Index 0 (black) must come back as 1 and index 1 (white) as 0, hence the XOR with 1.
    for (uint32_t y = 0; y < pal.height; ++y)
        for (uint32_t x = 0; x < pal.width; ++x)
            ASSERT_EQ(getSample(bw.row(y), x, 1), getSample(pal.row(y), x, 1) ^ 1u);
    // Colours refuse PBM and PGM with a message, and become RGB in a PPM.
    Image colour = makeTestImage(PixelKind::Indexed, 4, 20, 5);
    EXPECT_FALSE(writeImage(dir.path() + "/c.pbm", ImageFormat::Pbm, colour).ok);
    IoResult g = writeImage(dir.path() + "/c.pgm", ImageFormat::Pgm, colour);
    EXPECT_FALSE(g.ok);
    EXPECT_NE(g.message.find("colours"), std::string::npos);
    ASSERT_TRUE(writeImage(dir.path() + "/c.ppm", ImageFormat::Ppm, colour).ok);
    Image rgb;
    ASSERT_TRUE(readImage(dir.path() + "/c.ppm", rgb, warning).ok);
    // Looks up each index of row 3 in the palette and expects that colour as three consecutive
    // bytes, so pixel x starts at offset 3 * x.
    for (uint32_t x = 0; x < colour.width; ++x) {
        PaletteEntry e = colour.palette[getSample(colour.row(3), x, 4)];
        const uint8_t* p = rgb.row(3) + 3 * x;
        ASSERT_EQ(p[0], e.r);
        ASSERT_EQ(p[1], e.g);
        ASSERT_EQ(p[2], e.b);
    }
    // A grey-ramp palette is grey: a PGM of its indices.
    Image ramp = makeTestImage(PixelKind::Indexed, 3, 9, 4);
    ramp.palette = greyRamp(3);
    ASSERT_TRUE(writeImage(dir.path() + "/r.pgm", ImageFormat::Pgm, ramp).ok);
    Image grey;
    ASSERT_TRUE(readImage(dir.path() + "/r.pgm", grey, warning).ok);
    EXPECT_EQ(grey.kind, PixelKind::Grey);
    // A PGM header gives a maximum value rather than a depth, so the 3 bits must be derived from
    // it.
    EXPECT_EQ(grey.bits, 3u);
    EXPECT_EQ(grey.pixels, ramp.pixels);
}

TEST(JbigToolImageIo, NetpbmVariants) {
    TempDir dir;
    std::string warning;
    Image img;
    // Plain PBM with comments and digits run together.
    writeText(dir.path() + "/a.pbm", "P1\n# comment\n5 2\n10100\n0 1 0 1 1\n");
    ASSERT_TRUE(readImage(dir.path() + "/a.pbm", img, warning).ok);
    EXPECT_EQ(img.kind, PixelKind::BiLevel);
    // Each row starts on a new byte, filled from the top bit: 10100 gives 1010 0000 = 0xA0, and
    // 01011 gives 0101 1000 = 0x58.
    EXPECT_EQ(img.pixels, (std::vector<uint8_t>{0xA0, 0x58}));
    // A 1-bit PGM is bi-level, its grey 0 (black) becoming 1.
    writeText(dir.path() + "/b.pgm", "P2 3 1 1 0 1 0\n");
    ASSERT_TRUE(readImage(dir.path() + "/b.pgm", img, warning).ok);
    EXPECT_EQ(img.kind, PixelKind::BiLevel);
    // Greys 0 1 0 invert to 1 0 1, packed as 1010 0000 = 0xA0.
    EXPECT_EQ(img.pixels, (std::vector<uint8_t>{0xA0}));
    // maxval 1000 needs 10 bits: stored as 12 planes, stretched exactly.
    writeText(dir.path() + "/c.pgm", "P2 2 1 1000 0 1000\n");
    ASSERT_TRUE(readImage(dir.path() + "/c.pgm", img, warning).ok);
    EXPECT_EQ(img.bits, 12u);
    // The top value maps to the top value: 1000 * 4095 / 1000 = 4095. The read succeeds, and the
    // change of scale is reported only through the warning.
    EXPECT_EQ(getSample(img.row(0), 1, 12), 4095u);
    EXPECT_NE(warning.find("stretched"), std::string::npos);
    // PAM grey + alpha stays grey + alpha: 8 grey bits, then 8 alpha bits.
    writeText(dir.path() + "/d.pam", std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") + "\x40\x80");
    ASSERT_TRUE(readImage(dir.path() + "/d.pam", img, warning).ok);
    EXPECT_EQ(img.kind, PixelKind::GreyAlpha);
    EXPECT_EQ(img.bits, 16u);
    EXPECT_EQ(img.pixels, (std::vector<uint8_t>{0x40, 0x80}));
}

TEST(JbigToolImageIo, DamagedFilesGiveOneLineErrors) {
    TempDir dir;
    struct Case {
        const char* name;
        // Building a string from a bare literal stops at the first zero byte, so the PNG and TIFF
        // entries pass their lengths, 16 and 10.
        std::string content;
        // A fragment that must occur somewhere in the error, not the full text.
        const char* message;
    } cases[] = {
        {"short.pgm", "P5\n10 10\n255\nabc", "ends before"},
        {"zero.pbm", "P4\n0 5\n", "no pixels"},
        {"maxval.pgm", "P5\n2 2\n70000\n", "maxval"},
        {"header.ppm", "P6\nxx", "damaged"},
        {"deep.ppm", "P6\n1 1\n65535\n\0\0\0\0\0\0", "8 bits"},
        {"pam.pam", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 9\nMAXVAL 255\nENDHDR\n", "DEPTH"},
        {"trunc.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "PNG"},
        {"trunc.tif", std::string("II*\0\x08\0\0\0\x01\0", 10), "TIFF"},
        {"text.txt", "hello", "not a PBM"},
        {"empty.pbm", "", "not a PBM"},
    };
    // Uses EXPECT throughout, so one wrong message does not hide the results of the later cases.
    for (const Case& c : cases) {
        writeText(dir.path() + "/" + c.name, c.content);
        Image img;
        std::string warning;
        IoResult r = readImage(dir.path() + "/" + c.name, img, warning);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << c.name << ": " << r.message;
        EXPECT_EQ(r.message.find('\n'), std::string::npos) << c.name;
    }
    Image img;
    std::string warning;
    EXPECT_FALSE(readImage(dir.path() + "/missing.png", img, warning).ok);
}

TEST(JbigToolImageIo, SampleAccessAcrossByteBoundaries) {
    // Widths such as 3, 5, 7 and 12 do not divide 8, so some samples straddle bytes: at 3 bits,
    // sample 2 covers bits 6 to 8.
    for (uint32_t bits : {1u, 2u, 3u, 5u, 7u, 12u, 16u}) {
        // Rounds the bits up to whole bytes and adds two spare ones: 40 samples of 3 bits take 15
        // bytes, so 17 are allocated.
        std::vector<uint8_t> row((40 * bits + 7) / 8 + 2, 0);
        // The unsigned product wraps, which is well defined, and the mask keeps the low bits so
        // that the value fits the sample.
        for (uint32_t x = 0; x < 40; ++x) putSample(row.data(), x, bits, (x * 2654435761u) & ((1u << bits) - 1));
        // Reads back only after all 40 writes, so a write that disturbs a neighbouring sample is
        // caught too.
        for (uint32_t x = 0; x < 40; ++x)
            ASSERT_EQ(getSample(row.data(), x, bits), (x * 2654435761u) & ((1u << bits) - 1)) << bits << " " << x;
    }
}
