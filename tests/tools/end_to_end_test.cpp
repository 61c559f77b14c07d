// The jbig program end to end, running the real module: exact round trips
// for every depth, format code and layer count, the pixel conventions of the
// format codes, palettes, layers, batches, and every error path with its
// message and without leftovers.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/image_format.h"
#include "imageio/pixel_convert.h"
#include "jbig.h"
#include "tool_test_support.h"

using namespace jbig::tools;

namespace {

// Runs the jbig program's encode, decode, info and layers commands on samples, corpus files and
// generated images, and checks exit status, messages and output files. The fixture supplies a
// directory per test and a round-trip helper; results are compared as file bytes or, through
// sameImages, as decoded images. codedRows goes past the program and calls the module itself, to
// show the pixel values as coded. Within a test the steps build on each other: later commands read
// files that earlier ones left in the directory, so their order matters.
const std::string kSamples = JBIG_SAMPLES_DIR;
const std::string kCorpus = JBIG_CORPUS_DIR;
// The --format names that the round-trip tests loop over. A one-plane palette image needs a
// different comparison under the first of them than under the other two.
const char* const kFormats[] = {"jbig", "plain", "plain-lsb"};

// Looks for the manifest alone. The tests that call this fail when it is missing; they do not
// skip.
bool hasCorpus() { return fileExists(kCorpus + "/MANIFEST.md"); }

// Reads both files and stops at the first difference, in the order size, kind and depth, pixels,
// palette. The reason goes into why, which is left untouched when the images match. Passing false
// for comparePalette accepts palettes that differ.
bool sameImages(const std::string& a, const std::string& b, std::string& why, bool comparePalette = true) {
    Image x, y;
    std::string w;
    IoResult ra = readImage(a, x, w), rb = readImage(b, y, w);
    // The comma operator does two things in one statement: it stores the message in why and then
    // returns false. The returns below use the same form.
    if (!ra.ok || !rb.ok) return why = ra.message + rb.message, false;
    if (x.width != y.width || x.height != y.height) return why = "sizes differ", false;
    if (x.bits != y.bits || x.kind != y.kind)
        return why = "kinds differ: " + std::to_string(x.bits) + " vs " + std::to_string(y.bits) + " bits", false;
    if (x.pixels != y.pixels) return why = "pixels differ", false;
    // Each entry of the first palette must be present in the second with all its bytes equal.
    // Extra entries in the second are accepted: 2 entries against 16 pass if the first 2 match.
    if (comparePalette && x.kind == PixelKind::Indexed)
        for (size_t i = 0; i < x.palette.size(); ++i)
            if (i >= y.palette.size() || std::memcmp(&x.palette[i], &y.palette[i], sizeof x.palette[i]) != 0)
                return why = "palettes differ", false;
    return true;
}

// GoogleTest builds a new fixture object for each test, so a file name such as p.jbg can be used
// in several tests without them meeting in one directory.
class JbigToolEndToEnd : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }

    // encode with the given format and layers, decode to out, expect both to work.
    void roundTrip(const std::string& in, const std::string& out, const char* format, int layers) {
        // Every call writes the same rt.jbg, so it holds the last encode only. An ASSERT that
        // fails here leaves this helper but not the test that called it, which carries on with its
        // own comparison.
        std::string jbg = at("rt.jbg");
        RunResult e = runJbig({"encode", "--format", format, "--layers", std::to_string(layers), in, jbg});
        ASSERT_EQ(e.status, 0) << in << " " << format << " " << layers << ": " << e.err;
        RunResult d = runJbig({"decode", jbg, out});
        ASSERT_EQ(d.status, 0) << in << " " << format << " " << layers << ": " << d.err;
    }
    TempDir dir;
};

// The raw rows the module decodes from a whole file (header, comment and
// all) held in memory: the coded pixel values, merged plainly.
std::vector<uint8_t> codedRows(const std::string& jbgPath, uint32_t w, uint32_t h, uint32_t planes) {
    // Loading the module directly leaves out the decode command and its output conversion, so a
    // test can see whether black was coded as 0 or as 1.
    void* m = dlopen(JBIG_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(m, nullptr);
    using LoadBuffer = int32_t (*)(const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t, int32_t, uint32_t, uint32_t,
                                   uint32_t);
    // dlsym returns an untyped pointer, so the compiler cannot check this cast. LoadBuffer has to
    // be kept in step with the exported function by hand.
    auto load = reinterpret_cast<LoadBuffer>(dlsym(m, "fltLoadBuffer"));
    std::string bytes = readFile(jbgPath);
    // Each plane contributes whole bytes to a row. For w = 40 and 5 planes that is 5 * 5 = 25
    // bytes; for w = 53 and 1 plane it is 7 bytes, the last one with 3 spare bits.
    size_t rowBytes = size_t(planes) * ((w + 7) / 8);
    std::vector<uint8_t> rows(rowBytes * h, 0);
    // The file's bytes and the row buffer both belong to this function and outlive the call; the
    // tests expect a return value of 1.
    int32_t r = load(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), rows.data(), 0, w,
                     int32_t(h), 0, 0, 0);
    EXPECT_EQ(r, 1);
    // The rows lie in a vector of our own, so they stay valid after the module is closed.
    dlclose(m);
    return rows;
}

}  // namespace

// Input and output are both PBM, so whole files can be compared byte by byte, header included.
TEST_F(JbigToolEndToEnd, BundledSamplesRoundTripExactlyInEveryFormatCodeAndLayerCount) {
    for (const char* name : {"crop-53x199.pbm", "page-letter-fax-1728x2156.pbm"}) {
        // Only the page's name starts with p. The flag cuts down the runs on the larger image.
        bool big = name[0] == 'p';
        for (const char* format : kFormats)
            for (int layers = 0; layers <= 4; ++layers) {
                // The page runs with 0, 2 and 4 layers, which makes 9 round trips over the three
                // format codes; the crop runs all 15.
                if (big && layers % 2 == 1) continue;
                roundTrip(kSamples + "/" + name, at("back.pbm"), format, layers);
                EXPECT_EQ(readFile(at("back.pbm")), readFile(kSamples + "/" + name)) << name << " " << format << " " << layers;
            }
    }
}

// Covers line art, a halftone, a grey photograph and two full pages, comparing the files byte by
// byte.
TEST_F(JbigToolEndToEnd, CorpusRoundTripsExactly) {
    ASSERT_TRUE(hasCorpus()) << "the test corpus is missing from " << kCorpus;
    struct Item {
        const char* name;
        bool big;
    } items[] = {{"crop-53x199.pbm", false},           {"lineart-graph-300dpi.pbm", false},
                 {"halftone-errordiffusion-1024x1024.pbm", false}, {"gray8-photo-1024x768.pgm", false},
                 {"page-letter-fax-1728x2156.pbm", true}, {"page-a4-300dpi-2480x3508.pbm", true}};
    for (const Item& it : items) {
        std::string in = kCorpus + "/" + it.name;
        // The last three characters of the name, pbm or pgm, become the output's extension, so the
        // result has the same format as the input and the files can be compared directly.
        std::string ext = std::string(it.name).substr(std::string(it.name).size() - 3);
        // An image not marked big takes 3 * 5 = 15 round trips. A big one takes 4: layers 0 and 3,
        // each with jbig and plain.
        for (const char* format : kFormats)
            for (int layers = 0; layers <= 4; ++layers) {
                // The full matrix on the smaller images; two layer counts and two codes on the pages.
                if (it.big && (layers % 3 != 0 || std::strcmp(format, "plain-lsb") == 0)) continue;
                roundTrip(in, at("back." + ext), format, layers);
                EXPECT_EQ(readFile(at("back." + ext)), readFile(in)) << it.name << " " << format << " " << layers;
            }
    }
}

// Takes 16 combinations of kind and depth through three format codes and two layer counts, 96
// round trips in all. The comparison is made on decoded images, not on file bytes.
TEST_F(JbigToolEndToEnd, EveryDepthAndKindRoundTrips) {
    struct Case {
        // The extension matters: it selects the format in which the generated image is written
        // and, through ext, the format of the decoded file.
        const char* file;
        PixelKind kind;
        uint32_t bits;
    } cases[] = {
        {"bi.tif", PixelKind::BiLevel, 1},   {"g2.pgm", PixelKind::Grey, 2},    {"g3.pgm", PixelKind::Grey, 3},
        {"g4.pgm", PixelKind::Grey, 4},      {"g5.pgm", PixelKind::Grey, 5},    {"g6.pgm", PixelKind::Grey, 6},
        {"g7.pgm", PixelKind::Grey, 7},      {"g8.tif", PixelKind::Grey, 8},    {"g12.pgm", PixelKind::Grey, 12},
        {"g16.png", PixelKind::Grey, 16},    {"p1.png", PixelKind::Indexed, 1}, {"p2.png", PixelKind::Indexed, 2},
        {"p4.png", PixelKind::Indexed, 4},   {"p8.png", PixelKind::Indexed, 8}, {"rgb.ppm", PixelKind::Rgb, 24},
        {"rgba.pam", PixelKind::Rgba, 32},
    };
    for (const Case& c : cases) {
        std::string in = at(c.file);
        Image img = makeTestImage(c.kind, c.bits, 45, 37);
        ASSERT_TRUE(writeImage(in, formatFromExtension(in), img).ok) << c.file;
        // This one keeps the dot: g12.pgm gives .pgm and the output becomes back.pgm.
        std::string ext = std::string(c.file).substr(std::string(c.file).find('.'));
        for (const char* format : kFormats)
            for (int layers : {0, 2}) {
                std::string out = at(std::string("back") + ext);
                roundTrip(in, out, format, layers);
                std::string why;
                // One-bit palette images are the exception handled below. All other cases must
                // match in size, kind, pixels and palette.
                if (!(c.kind == PixelKind::Indexed && c.bits == 1)) {
                    EXPECT_TRUE(sameImages(in, out, why)) << c.file << " " << format << " " << layers << ": " << why;
                    continue;
                }
                // a and b are the images as read, ca and cb their RGB forms. If both the indices
                // and the palette entries are swapped, a and b differ while ca and cb are still
                // equal, so the colours are the thing to compare.
                Image a, b, ca, cb;
                std::string w;
                ASSERT_TRUE(readImage(in, a, w).ok && readImage(out, b, w).ok);
                if (std::strcmp(format, "jbig") == 0) {
                    // One plane: the module keeps the colours but orders the
                    // palette comment black-then-white-like, so the two indices
                    // may trade places.
                    ASSERT_TRUE(toRgb(a, ca, false).ok && toRgb(b, cb, false).ok);
                    EXPECT_EQ(ca.pixels, cb.pixels) << c.file << " " << format;
                } else {
                    // No palette comment for one plane in the plain codes: the indices stay.
                    EXPECT_EQ(a.pixels, b.pixels) << c.file << " " << format;
                }
            }
    }
}

// Uses codedRows to pin down the values inside the file. A round trip alone would not notice an
// inversion made by encode and undone by decode.
TEST_F(JbigToolEndToEnd, PlainFormatCodesPbmBlackAsOneAndGreySamplesAsPixelValues) {
    // PBM: 1 = black is coded as 1.
    std::string pbm = kSamples + "/crop-53x199.pbm";
    ASSERT_EQ(runJbig({"encode", "--format", "plain", pbm, at("b.jbg")}).status, 0);
    Image bi;
    std::string w;
    ASSERT_TRUE(readImage(pbm, bi, w).ok);
    // The vectors are compared whole. At 53 pixels a row takes 7 bytes, so the 199 rows make 1393
    // bytes, and the 3 spare bits at the end of each row must agree as well.
    EXPECT_EQ(codedRows(at("b.jbg"), bi.width, bi.height, 1), bi.pixels);

    // PGM: sample v is pixel value v, plane P - 1 its most significant bit
    // (the module's plain merge puts plane P - 1 first in each pixel).
    Image grey = makeTestImage(PixelKind::Grey, 5, 40, 30);
    ASSERT_TRUE(writeImage(at("g.pgm"), ImageFormat::Pgm, grey).ok);
    ASSERT_EQ(runJbig({"encode", "--format", "plain", at("g.pgm"), at("g.jbg")}).status, 0);
    std::vector<uint8_t> rows = codedRows(at("g.jbg"), 40, 30, 5);
    // The same row size as in codedRows: 5 planes of 5 bytes, so row y starts at byte 25 * y.
    size_t rowBytes = 5 * ((40 + 7) / 8);
    // Comparing sample by sample lets each side keep its own row stride; the generated image uses
    // its own row() here.
    for (uint32_t y = 0; y < 30; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            ASSERT_EQ(getSample(rows.data() + y * rowBytes, x, 5), getSample(grey.row(y), x, 5)) << x << "," << y;
    RunResult d = runJbig({"decode", "--format", "plain", at("g.jbg"), at("g-back.pgm")});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(readFile(at("g-back.pgm")), readFile(at("g.pgm")));

    // plain-lsb only changes the bit order the host sees: the files are the same.
    for (const std::string& in : {pbm, at("g.pgm")}) {
        ASSERT_EQ(runJbig({"encode", "--format", "plain", in, at("p.jbg")}).status, 0);
        ASSERT_EQ(runJbig({"encode", "--format", "plain-lsb", in, at("l.jbg")}).status, 0);
        EXPECT_EQ(readFile(at("p.jbg")), readFile(at("l.jbg"))) << in;
    }
}

// Checks the same polarity at three levels: the bytes of the palette comment, the pixel values as
// coded, and the images that decode writes.
TEST_F(JbigToolEndToEnd, JbigFormatCodeKeepsBlackThroughThePaletteComment) {
    // With format 115 the module writes a black-then-white palette comment and
    // codes the bitmap's indices against it: a PBM presented with its true
    // palette (index 1 black) comes back with 1 = black.
    std::string pbm = kSamples + "/crop-53x199.pbm";
    ASSERT_EQ(runJbig({"encode", "--format", "jbig", pbm, at("j.jbg")}).status, 0);
    std::string bytes = readFile(at("j.jbg"));
    // The two substr checks below read up to byte 37, so a shorter file has to stop the test here.
    ASSERT_GT(bytes.size(), 38u);
    // The explicit length 10 is needed because the literal contains zero bytes; without it the
    // string would end at the first one. The 0x0C counts the 12 bytes that follow it: the four
    // ending in JBG and the eight palette bytes compared next.
    EXPECT_EQ(bytes.substr(20, 10), std::string("\xFF\x07\0\0\0\x0C\0JBG", 10));
    // Two entries of four bytes each, the fourth being 0 in both.
    EXPECT_EQ(bytes.substr(30, 8), std::string("\0\0\0\0\xFF\xFF\xFF\0", 8)) << "entry 0 black, entry 1 white";
    Image bi;
    std::string w;
    ASSERT_TRUE(readImage(pbm, bi, w).ok);
    std::vector<uint8_t> coded = codedRows(at("j.jbg"), bi.width, bi.height, 1);
    // For one plane this stride must equal the row size codedRows uses, 7 bytes for the 53-pixel
    // crop, since it steps through those rows.
    uint32_t stride = bi.stride();
    // The exclusive or with 1 states the expected inversion: a PBM sample of 1 must have been
    // coded as 0. The loop stops at the width, so the spare bits at the end of a row are not
    // judged.
    for (uint32_t y = 0; y < bi.height; ++y)
        for (uint32_t x = 0; x < bi.width; ++x)
            ASSERT_EQ(getSample(coded.data() + y * stride, x, 1), getSample(bi.row(y), x, 1) ^ 1u) << "coded 0 = black";
    // The four output formats may hold black and white differently, so each result is brought to
    // bi-level form before its pixels are compared with the source.
    for (const char* out : {"j.pbm", "j.png", "j.tif", "j.pam"}) {
        RunResult d = runJbig({"decode", at("j.jbg"), at(out)});
        ASSERT_EQ(d.status, 0) << d.err;
        Image back, bw;
        ASSERT_TRUE(readImage(at(out), back, w).ok) << out;
        ASSERT_TRUE(toBiLevel(back, bw).ok) << out;
        EXPECT_EQ(bw.pixels, bi.pixels) << out;
    }
    // The PBM output can also be held to the stricter test, equality of the whole file.
    EXPECT_EQ(readFile(at("j.pbm")), readFile(pbm));
}

// Follows one 16-colour image into a PNG, where the palette must survive, into a PPM, where each
// pixel must show its entry's colour, and into a PGM, which must be refused.
TEST_F(JbigToolEndToEnd, PalettesTravelThroughThePaletteComment) {
    Image pal = makeTestImage(PixelKind::Indexed, 4, 50, 20);
    ASSERT_TRUE(writeImage(at("pal.png"), ImageFormat::Png, pal).ok);
    RunResult e = runJbig({"encode", at("pal.png"), at("pal.jbg")});
    ASSERT_EQ(e.status, 0) << e.err;
    RunResult info = runJbig({"info", at("pal.jbg")});
    // Four bits per pixel allow 2^4 = 16 indices, and info must report an entry for each.
    EXPECT_NE(info.out.find("comment with 16 entries"), std::string::npos) << info.out;
    ASSERT_EQ(runJbig({"decode", at("pal.jbg"), at("back.png")}).status, 0);
    std::string why;
    EXPECT_TRUE(sameImages(at("pal.png"), at("back.png"), why)) << why;
    ASSERT_EQ(runJbig({"decode", at("pal.jbg"), at("back.ppm")}).status, 0);
    Image rgb;
    std::string w;
    ASSERT_TRUE(readImage(at("back.ppm"), rgb, w).ok);
    for (uint32_t y = 0; y < pal.height; ++y)
        for (uint32_t x = 0; x < pal.width; ++x) {
            // Looks up the colour in the original palette, so the check does not depend on the
            // palette that was decoded.
            PaletteEntry c = pal.palette[getSample(pal.row(y), x, 4)];
            // RGB rows hold three bytes per pixel, so pixel x starts at byte 3 * x.
            const uint8_t* p = rgb.row(y) + 3 * x;
            ASSERT_TRUE(p[0] == c.r && p[1] == c.g && p[2] == c.b) << x << "," << y;
        }
    // A grey file cannot hold these colours. The command must fail with status 1 and leave no
    // output file.
    RunResult pgm = runJbig({"decode", at("pal.jbg"), at("back.pgm")});
    EXPECT_EQ(pgm.status, 1);
    EXPECT_NE(pgm.err.find("colours"), std::string::npos) << pgm.err;
    EXPECT_FALSE(fileExists(at("back.pgm")));
}

// Encodes the page in three layers, then checks what info reports, which layer decode picks, the
// size of the layer sheet and the size of a reduced encode.
TEST_F(JbigToolEndToEnd, LayersSizesAndTheLayerSheet) {
    std::string page = kSamples + "/page-letter-fax-1728x2156.pbm";
    ASSERT_EQ(runJbig({"encode", "--layers", "3", page, at("p.jbg")}).status, 0);
    RunResult j = runJbig({"info", "--json", at("p.jbg")});
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_NE(j.out.find("\"width\": 1728, \"height\": 2156, \"planes\": 1"), std::string::npos) << j.out;
    // Layers are listed from the smallest up, each doubling the one before: 432 by 539, 864 by
    // 1078, 1728 by 2156.
    EXPECT_NE(j.out.find("\"layers\": [[432, 539], [864, 1078], [1728, 2156]]"), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("\"order\": 3"), std::string::npos);
    // No --format was given here, and the file must not carry the palette comment that the jbig
    // code writes for a PBM.
    EXPECT_NE(j.out.find("\"palette_comment\": false"), std::string::npos);
    RunResult t = runJbig({"info", at("p.jbg")});
    EXPECT_NE(t.out.find("ILEAVE SMID"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("OPTIONS     0x18 TPDON TPBON\n"), std::string::npos) << t.out;  // DPON clear

    // An empty option list asks for the full image. In the --size rows the expected layer is the
    // largest that fits the box: 500x600 holds 432 by 539 but not 864 by 1078, and 900x1100 holds
    // 864 by 1078 but not the full page.
    struct Ask {
        std::vector<std::string> option;
        uint32_t w, h;
    } asks[] = {{{"--layer", "0"}, 432, 539}, {{"--layer", "1"}, 864, 1078}, {{}, 1728, 2156},
                {{"--size", "500x600"}, 432, 539}, {{"--size", "900x1100"}, 864, 1078}};
    for (const Ask& a : asks) {
        // The arguments are put together as command, options, input, output; all rows write the
        // same l.pbm, which is read back before the next row runs.
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), a.option.begin(), a.option.end());
        args.push_back(at("p.jbg"));
        args.push_back(at("l.pbm"));
        RunResult d = runJbig(args);
        ASSERT_EQ(d.status, 0) << d.err;
        Image img;
        std::string w;
        ASSERT_TRUE(readImage(at("l.pbm"), img, w).ok);
        EXPECT_EQ(img.width, a.w);
        EXPECT_EQ(img.height, a.h);
    }
    // Layers count from 0, so in a file of three layers 3 is the first number out of range.
    RunResult none = runJbig({"decode", "--layer", "3", at("p.jbg"), at("x.pbm")});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("layers 0 to 2"), std::string::npos) << none.err;

    ASSERT_EQ(runJbig({"layers", at("p.jbg"), at("sheet.png")}).status, 0);
    Image sheet;
    std::string w;
    ASSERT_TRUE(readImage(at("sheet.png"), sheet, w).ok);
    // The three layers stand side by side with two gaps of 8 pixels, 3040 pixels in all; the
    // tallest layer sets the height.
    EXPECT_EQ(sheet.width, 432u + 864u + 1728u + 2 * 8u);
    EXPECT_EQ(sheet.height, 2156u);

    // A wanted size stores the image reduced.
    ASSERT_EQ(runJbig({"encode", "--layers", "2", "--size", "864x1078", page, at("half.jbg")}).status, 0);
    RunResult h = runJbig({"info", "--json", at("half.jbg")});
    EXPECT_NE(h.out.find("\"width\": 864, \"height\": 1078"), std::string::npos) << h.out;
}

// Prepares one good and three damaged files, then runs a table of failing commands. The later
// checks cover the module named by the environment, partial decoding and an existing output file.
TEST_F(JbigToolEndToEnd, ErrorsNameTheFileAndTheCauseAndLeaveNothingBehind) {
    std::string page = kSamples + "/page-letter-fax-1728x2156.pbm";
    ASSERT_EQ(runJbig({"encode", page, at("good.jbg")}).status, 0);
    std::string good = readFile(at("good.jbg"));
    // This file serves twice: as a JBIG file whose header is refused, and as an encode input that
    // is not a PBM.
    writeText(at("bad.jbg"), std::string(40, 'x'));
    writeText(at("trunc.jbg"), good.substr(0, good.size() / 2));
    // The first 20 bytes of the good file are kept, so the damage starts after them and not in the
    // opening bytes that bad.jbg already spoils.
    std::string garbage = good.substr(0, 20);
    // The filler comes from a fixed formula, so each run sees the same bytes: i = 1 gives 7919 >>
    // 3 = 989, stored as 0xDD. The largest product, 2999 * 7919, still fits an int.
    for (int i = 0; i < 3000; ++i) garbage += char((i * 7919) >> 3);
    writeText(at("garbage.jbg"), garbage);

    // The message is a part of the error text, not the whole of it. The exact status is left open
    // here; it only has to differ from 0.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"decode", at("missing.jbg"), at("o.pbm")}, "missing.jbg: cannot open"},
        {{"decode", at("bad.jbg"), at("o.pbm")}, "bad.jbg: fltErrBadFormat (-9): not an acceptable JBIG header"},
        {{"info", at("bad.jbg")}, "fltErrBadFormat (-9)"},
        {{"decode", at("trunc.jbg"), at("o.pbm")}, "rows arrived"},
        {{"decode", at("good.jbg"), at("no/such/dir/o.pbm")}, "cannot create"},
        {{"decode", at("good.jbg"), at("o.gif")}, "unknown output format"},
        {{"encode", at("bad.jbg"), at("o.jbg")}, "not a PBM"},
        {{"encode", at("missing.pbm"), at("o.jbg")}, "cannot open"},
        {{"encode", page, at("no/such/dir/o.jbg")}, "cannot create"},
        {{"decode", "--module", at("none.so"), at("good.jbg"), at("o.pbm")}, "cannot load the JBIG module"},
        {{"decode", "--module", JBIG_FAKE_MODULE_PATH, at("good.jbg"), at("o.pbm")}, "export ordinal 101 should be fltLoad"},
    };
    for (const Case& c : cases) {
        RunResult r = runJbig(c.args);
        EXPECT_NE(r.status, 0) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected '" << c.message << "' in: " << r.err;
        // The listing is taken after every case, so a leftover shows up beside the command that
        // made it. This relies on no successful step in this test writing o.pbm or o.jbg.
        std::vector<std::string> left = listDir(dir.path());
        for (const std::string& n : left) {
            EXPECT_EQ(n.find(".tmp"), std::string::npos) << "left behind: " << n;
            EXPECT_NE(n, "o.pbm");
            EXPECT_NE(n, "o.jbg");
        }
    }
    // The module named by the environment is the one loaded.
    RunResult env = runJbig({"info", at("good.jbg")}, std::string("JBIG_MODULE='") + JBIG_FAKE_MODULE_PATH + "'");
    // The complaint about ordinal 101 is the one the fake module drew through --module above, so
    // it shows which module was loaded.
    EXPECT_EQ(env.status, 2);
    EXPECT_NE(env.err.find("export ordinal 101 should be fltLoad"), std::string::npos) << env.err;
    // Truncated: the count of rows arrived, and with --partial the rows kept.
    RunResult t = runJbig({"decode", at("trunc.jbg"), at("t.pbm")});
    // Only the total is fixed, the page's 2156 rows. How many rows half of the file yields is not
    // pinned down.
    EXPECT_NE(t.err.find(" of 2156 rows arrived"), std::string::npos) << t.err;
    // The same file and output name as before, but with --partial the shortfall becomes a warning
    // and the status is 0.
    RunResult p = runJbig({"decode", "--partial", at("trunc.jbg"), at("t.pbm")});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_NE(p.err.find("warning"), std::string::npos) << p.err;
    EXPECT_TRUE(fileExists(at("t.pbm")));
    // Damaged coded data: a clean verdict, never a crash.
    RunResult g = runJbig({"decode", "--partial", at("garbage.jbg"), at("g.pbm")});
    // Either status is accepted because the filler may or may not yield rows; any other value
    // fails the test.
    EXPECT_TRUE(g.status == 0 || g.status == 1) << g.status << " " << g.err;
    // An encode over an existing file that fails keeps the old file.
    writeText(at("keep.jbg"), "old");
    // bad.jbg cannot be read as an image, so the encode fails and the three bytes already in
    // keep.jbg must survive.
    EXPECT_NE(runJbig({"encode", at("bad.jbg"), at("keep.jbg")}).status, 0);
    EXPECT_EQ(readFile(at("keep.jbg")), "old");
}

// One broken input among three must give status 1 for the whole batch without stopping the other
// two.
TEST_F(JbigToolEndToEnd, BatchesRunInParallelAndReportEveryFailure) {
    std::string crop = kSamples + "/crop-53x199.pbm";
    // The header promises 10 rows of 2 bytes each, and none of those 20 bytes follow.
    writeText(at("broken.pbm"), "P4\n10 10\n");
    std::vector<std::string> inputs = {crop, kSamples + "/page-letter-fax-1728x2156.pbm", at("broken.pbm")};
    std::vector<std::string> args = {"encode", "-j", "3", "-o", at("out")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunResult e = runJbig(args);
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.err.find("broken.pbm: the file ends before the image data does"), std::string::npos) << e.err;
    EXPECT_TRUE(fileExists(at("out/crop-53x199.jbg")));
    EXPECT_TRUE(fileExists(at("out/page-letter-fax-1728x2156.jbg")));
    // Exactly the two good outputs: the failed input must not leave a file of any name in the
    // output directory.
    EXPECT_EQ(listDir(at("out")).size(), 2u);

    RunResult d = runJbig({"decode", "-j", "2", "-o", at("back"), at("out/crop-53x199.jbg"),
                           at("out/page-letter-fax-1728x2156.jbg")});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(readFile(at("back/crop-53x199.pbm")), readFile(crop));
    // With - as the output there is no extension to go by, so --to names the format and the image
    // arrives on standard output.
    RunResult s = runJbig({"decode", "--to", "pgm", at("out/crop-53x199.jbg"), "-"});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out.substr(0, 3), "P5\n");
    // The reports are compared by where each name appears in the text, the first input's before
    // the second's.
    RunResult i = runJbig({"info", "--json", at("out/crop-53x199.jbg"), at("out/page-letter-fax-1728x2156.jbg")});
    EXPECT_LT(i.out.find("crop-53x199"), i.out.find("page-letter")) << "info keeps the input order";
}

// The tuned encoder behind --best and its overrides: every choice decodes
// back exactly with the default decode, Gray-coded planes included.
TEST_F(JbigToolEndToEnd, TunedEncodingRoundTripsWithTheDefaultDecode) {
    struct Case {
        const char* file;
        PixelKind kind;
        uint32_t bits;
    } images[] = {{"bi.pbm", PixelKind::BiLevel, 1}, {"g4.pgm", PixelKind::Grey, 4}, {"g8.pgm", PixelKind::Grey, 8},
                  {"g12.pgm", PixelKind::Grey, 12}, {"p4.png", PixelKind::Indexed, 4}};
    // Each row is a complete set of encode options, from the automatic choice to single settings
    // fixed by hand.
    const std::vector<std::vector<std::string>> choices = {
        {"--best"},
        {"--template", "2", "--at", "5", "--mx", "5"},
        {"--at", "127", "--mx", "127", "--l0", "7"},
        {"--gray", "on"},
        {"--gray", "off", "--at", "stats"},
    };
    for (const Case& c : images) {
        std::string in = at(c.file);
        // An odd width and height, neither a multiple of 8, bring in partly filled bytes at the
        // row ends.
        Image img = makeTestImage(c.kind, c.bits, 141, 67);
        ASSERT_TRUE(writeImage(in, formatFromExtension(in), img).ok) << c.file;
        std::string ext = std::string(c.file).substr(std::string(c.file).find('.'));
        for (const auto& choice : choices) {
            // With --gray on, only g4 and g8 remain of the five images, so the table makes 5 * 5 -
            // 3 = 22 round trips.
            bool grayOn = choice[0] == "--gray" && choice[1] == "on";
            // Refused: Gray planes are for grey images of 2 to 8 bits (a palette keeps plain planes).
            if (grayOn && (c.bits < 2 || c.bits > 8 || c.kind == PixelKind::Indexed)) continue;
            std::vector<std::string> args = {"encode"};
            args.insert(args.end(), choice.begin(), choice.end());
            args.push_back(in);
            args.push_back(at("t.jbg"));
            RunResult e = runJbig(args);
            ASSERT_EQ(e.status, 0) << c.file << " " << choice[0] << ": " << e.err;
            // Decode is told nothing about the tuning, so whatever it needs to undo it has to be
            // in the file.
            RunResult d = runJbig({"decode", at("t.jbg"), at(std::string("t-back") + ext)});
            ASSERT_EQ(d.status, 0) << c.file << " " << choice[0] << ": " << d.err;
            std::string why;
            EXPECT_TRUE(sameImages(in, at(std::string("t-back") + ext), why)) << c.file << " " << choice[0] << ": " << why;
        }
    }
    // Progressive tuned files: the layers asked for, DPON clear, exact.
    std::string page = kSamples + "/page-letter-fax-1728x2156.pbm";
    // The second letter tells the two runs apart. The off run takes the page and in fact passes
    // --gray auto; the on run takes g8.pgm, which the loop above must have written.
    for (const char* gray : {"off", "on"}) {
        std::string in = gray[1] == 'f' ? page : at("g8.pgm");
        std::string ext = gray[1] == 'f' ? ".pbm" : ".pgm";
        RunResult e = runJbig({"encode", "--best", "--layers", "3", "--gray", gray[1] == 'f' ? "auto" : gray, in, at("bl.jbg")});
        ASSERT_EQ(e.status, 0) << e.err;
        RunResult t = runJbig({"info", at("bl.jbg")});
        // Three layers are numbered 0 to 2, which is what DL 0 and D 2 state.
        EXPECT_NE(t.out.find("(DL 0, D 2)"), std::string::npos) << t.out;
        EXPECT_EQ(t.out.find("DPON"), std::string::npos) << t.out;
        ASSERT_EQ(runJbig({"decode", at("bl.jbg"), at("bl-back" + ext)}).status, 0);
        std::string why;
        EXPECT_TRUE(sameImages(in, at("bl-back" + ext), why)) << why;
    }
    // t.jbg is a good file left by the loop, so the refusal must come from the option.
    RunResult wrong = runJbig({"decode", "--best", at("t.jbg"), at("x.pbm")});
    EXPECT_NE(wrong.status, 0);
    EXPECT_NE(wrong.err.find("encode only"), std::string::npos) << wrong.err;
}

// -T N: every thread count writes the bytes of -T 1 and decodes to the same
// file, for depths and kinds of 2 or more planes, single-layer and
// progressive; a count that is not one is a usage error.
TEST_F(JbigToolEndToEnd, ThreadCountsGiveTheBytesAndPixelsOfOneThread) {
    struct Case {
        const char* file;
        PixelKind kind;
        uint32_t bits;
    } cases[] = {
        {"g2.pgm", PixelKind::Grey, 2},   {"g5.pgm", PixelKind::Grey, 5}, {"g8.pgm", PixelKind::Grey, 8},
        {"g12.pgm", PixelKind::Grey, 12}, {"p4.png", PixelKind::Indexed, 4}, {"rgb.ppm", PixelKind::Rgb, 24},
        {"rgba.pam", PixelKind::Rgba, 32},
    };
    for (const Case& c : cases) {
        const std::string in = at(c.file);
        ASSERT_TRUE(writeImage(in, formatFromExtension(in), makeTestImage(c.kind, c.bits, 83, 71)).ok) << c.file;
        const std::string ext = std::string(c.file).substr(std::string(c.file).find('.'));
        for (const char* layers : {"0", "2"}) {
            // The one-thread files are the reference for all the other counts and are made anew
            // for each layer count.
            ASSERT_EQ(runJbig({"encode", "-q", "-T", "1", "--layers", layers, in, at("one.jbg")}).status, 0) << c.file;
            ASSERT_EQ(runJbig({"decode", "-q", "-T", "1", at("one.jbg"), at("one" + ext)}).status, 0) << c.file;
            // 0 is accepted as a count too and must lead to the same bytes.
            for (const char* threads : {"2", "3", "8", "0"}) {
                ASSERT_EQ(runJbig({"encode", "-q", "-f", "-T", threads, "--layers", layers, in, at("many.jbg")}).status, 0);
                EXPECT_EQ(readFile(at("many.jbg")), readFile(at("one.jbg"))) << c.file << " -T " << threads;
                // Decodes one.jbg and not many.jbg, so that a fault in threaded decoding shows
                // apart from one in threaded encoding.
                ASSERT_EQ(runJbig({"decode", "-q", "-f", "-T", threads, at("one.jbg"), at("many" + ext)}).status, 0);
                EXPECT_EQ(readFile(at("many" + ext)), readFile(at("one" + ext))) << c.file << " -T " << threads;
            }
            std::string why;
            // Equal files could still be equally wrong, so the one-thread result is also compared
            // with the source image.
            EXPECT_TRUE(sameImages(in, at("one" + ext), why)) << c.file << ": " << why;
        }
    }
    // The tuned search with its planes side by side: the same choice and bytes.
    ASSERT_EQ(runJbig({"encode", "-q", "--best", "-T", "1", at("g8.pgm"), at("best1.jbg")}).status, 0);
    ASSERT_EQ(runJbig({"encode", "-q", "--best", "-T", "4", at("g8.pgm"), at("best4.jbg")}).status, 0);
    EXPECT_EQ(readFile(at("best4.jbg")), readFile(at("best1.jbg")));
    RunResult bad = runJbig({"encode", "-T", "x", at("g2.pgm"), at("x.jbg")});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("-T wants a number of threads"), std::string::npos) << bad.err;
}

// A progressive file whose layers' stripes end with SDRST: info counts the
// runs per layer (the layers decode one after the other, each layer's runs
// side by side), and the program decodes it alike at -T 1 and -T 8.
TEST_F(JbigToolEndToEnd, InfoCountsAProgressiveFilesRunsPerLayer) {
    // 320 rows become 160 and then 80 in the lowest of three layers.
    const jbig::tools::Image im = makeTestImage(PixelKind::BiLevel, 1, 200, 320);
    jbig_encode_params p;
    // The defaults fill the structure first; called later, they would overwrite the three settings
    // below.
    jbig_encode_defaults(&p);
    p.layers = 3;
    p.stripe_reset = 1;
    p.stripe_rows = 16;  // 80 rows at layer 0: 5 stripes a layer
    void* out = nullptr;
    size_t size = 0;
    // The file is made through the library and not with the encode command, because this test sets
    // the stripe height and the reset flag itself.
    ASSERT_EQ(jbig_encode(im.pixels.data(), im.stride(), im.width, im.height, 1, &p, &out, &size), JBIG_OK);
    const std::string jbg = at("layers.jbg");
    {
        // The file is closed at the end of this block, before info opens it, so the buffered bytes
        // have reached it.
        FILE* f = std::fopen(jbg.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fwrite(out, 1, size, f), size);
        std::fclose(f);
    }
    // The library allocated this buffer, so it goes back through the library's own release
    // function, once its bytes are written.
    jbig_free(out);
    RunResult info = runJbig({"info", jbg});
    EXPECT_NE(info.out.find("yes: runs of stripes between SDRST markers in layers 0 to 2: 5, 5, 5"), std::string::npos)
        << info.out;
    RunResult json = runJbig({"info", "--json", jbg});
    // stripe_runs is 5, the number within one layer, and not the 15 of all three layers together.
    EXPECT_NE(json.out.find("\"stripe_runs\": 5, \"decodes_in_parallel\": true, \"stripe_runs_per_layer\": [5, 5, 5]"),
              std::string::npos)
        << json.out;
    ASSERT_EQ(runJbig({"decode", "-q", "-f", "-T", "1", jbg, at("one.pbm")}).status, 0);
    ASSERT_EQ(runJbig({"decode", "-q", "-f", "-T", "8", jbg, at("eight.pbm")}).status, 0);
    EXPECT_EQ(readFile(at("eight.pbm")), readFile(at("one.pbm")));
}

// encode --parallel: SDRST at every stripe end, stripes of at most 512 rows;
// the same bytes at every thread count (plain and --best, one layer and
// three: then every layer's stripes end so, the lowest layer's cut as one
// layer's are), the image back at every count, info saying how many runs
// decode side by side; a usage error with what it cannot go with.
TEST_F(JbigToolEndToEnd, ParallelFilesDecodeTheirStripeRunsSideBySide) {
    // 1500 rows at no more than 512 a stripe need 3 stripes, which share the rows evenly at 500
    // each.
    const std::string in = at("tall.pbm");
    ASSERT_TRUE(writeImage(in, formatFromExtension(in), makeTestImage(PixelKind::BiLevel, 1, 300, 1500)).ok);
    // 6000 rows in 3 layers: a lowest layer of 1500 rows, 3 stripes of 500 rows.
    const std::string deep = at("deep.pbm");
    ASSERT_TRUE(writeImage(deep, formatFromExtension(deep), makeTestImage(PixelKind::BiLevel, 1, 64, 6000)).ok);
    for (const char* layers : {"1", "3"}) {
        // The empty string stands for a plain encode; it is tested through its first character and
        // never passed as an argument.
        for (const char* best : {"", "--best"}) {
            const bool progressive = layers[0] == '3';
            const std::string image = progressive ? deep : in;
            const std::string what = std::string(*best != 0 ? "--best" : "plain") + ", --layers " + layers;
            // The position of each argument matters, because the thread loop below replaces the
            // count by its index.
            std::vector<std::string> one = {"encode", "-q",   "-f",  "--parallel", "--layers", layers, "-T",
                                            "1",      image, at("one.jbg")};
            if (*best != 0) one.insert(one.begin() + 1, best);
            ASSERT_EQ(runJbig(one).status, 0) << what;
            RunResult info = runJbig({"info", at("one.jbg")});
            EXPECT_NE(info.out.find("stripes     3 of L0 = 500"), std::string::npos) << what << "\n" << info.out;
            // The exact wording about runs is checked for the single-layer file; for the
            // progressive one only the layer count is checked besides the stripes.
            if (progressive) {
                EXPECT_NE(info.out.find("layers      3"), std::string::npos) << what << "\n" << info.out;
            } else {
                EXPECT_NE(info.out.find("yes: 3 runs of stripes between SDRST markers"), std::string::npos)
                    << info.out;
                RunResult json = runJbig({"info", "--json", at("one.jbg")});
                EXPECT_NE(json.out.find("\"stripe_runs\": 3, \"decodes_in_parallel\": true"), std::string::npos)
                    << json.out;
            }
            for (const char* threads : {"1", "2", "3", "8"}) {
                std::vector<std::string> many = one;
                // The thread count is argument 7: encode is 0, -T is 6. With --best inserted after
                // encode it moves to 8. A change to the list above has to be matched here.
                many[size_t(*best != 0 ? 8 : 7)] = threads;
                many.back() = at("many.jbg");
                ASSERT_EQ(runJbig(many).status, 0) << what << " -T " << threads;
                EXPECT_EQ(readFile(at("many.jbg")), readFile(at("one.jbg"))) << what << " -T " << threads;
                ASSERT_EQ(runJbig({"decode", "-q", "-f", "-T", threads, at("one.jbg"), at("back.pbm")}).status, 0);
                std::string why;
                EXPECT_TRUE(sameImages(image, at("back.pbm"), why)) << what << " -T " << threads << ": " << why;
            }
        }
    }
    // The counterpart: without --parallel, info must say that the stripes cannot be decoded side
    // by side.
    ASSERT_EQ(runJbig({"encode", "-q", "-f", in, at("plain.jbg")}).status, 0);
    EXPECT_NE(runJbig({"info", at("plain.jbg")}).out.find("no: no stripe ends with SDRST"), std::string::npos);
    RunResult bad = runJbig({"encode", "--parallel", "--layers", "3", "--size", "100x500", in, at("x.jbg")});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--parallel writes streams of the default format at full size"), std::string::npos)
        << bad.err;
    // --parallel belongs to encode, so decode must answer with a usage error even though one.jbg
    // exists from the loop above.
    EXPECT_EQ(runJbig({"decode", "--parallel", at("one.jbg"), at("x.pbm")}).status, 2);
}

// A page tall enough for its stripe height to come from its rows, through
// the program's streaming encode: the library's bytes (checked as info's
// runs and the same file at every -T), read back by the module in one thread
// (-T 1) and side by side.
TEST_F(JbigToolEndToEnd, ParallelPageTakesItsStripeHeightFromItsRows) {
    ASSERT_TRUE(hasCorpus()) << "the test corpus is missing from " << kCorpus;
    const std::string in = kCorpus + "/page-letter-fax-1728x2156.pbm";
    for (const char* threads : {"1", "4"}) {
        // The thread count goes into the name, giving p1.jbg and p4.jbg for the comparison that
        // follows.
        ASSERT_EQ(runJbig({"encode", "-q", "-f", "--parallel", "-T", threads, in, at(std::string("p") + threads + ".jbg")}).status, 0);
    }
    EXPECT_EQ(readFile(at("p4.jbg")), readFile(at("p1.jbg")));
    RunResult json = runJbig({"info", "--json", at("p1.jbg")});
    const size_t runsAt = json.out.find("\"stripe_runs\": ");
    ASSERT_NE(runsAt, std::string::npos) << json.out;
    // 15 is the length of the key searched for, with its quotes, colon and space, so atoi starts
    // at the first digit and stops at the comma or bracket after the number.
    const int runs = std::atoi(json.out.c_str() + runsAt + 15);
    // At 512 rows a stripe the 2156 rows would make only 5 stripes. Taking a run as one stripe, 8
    // to 10 runs mean a height between 216 and 307 rows.
    EXPECT_GE(runs, 8) << json.out;
    EXPECT_LE(runs, 10) << json.out;
    // Both decodes read the file written with one thread and must give back the corpus page byte
    // for byte.
    for (const char* threads : {"1", "8"}) {
        ASSERT_EQ(runJbig({"decode", "-q", "-f", "-T", threads, at("p1.jbg"), at("back.pbm")}).status, 0) << threads;
        EXPECT_EQ(readFile(at("back.pbm")), readFile(in)) << "-T " << threads;
    }
}
