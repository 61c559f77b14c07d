// What decode writes for the image it holds: "pnm" (--to pnm or a .pnm
// name) is the netpbm kind the image needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/image_format.h"
#include "tool_test_support.h"

using namespace jbig::tools;

namespace {

// Checks that decoding to pnm writes the netpbm kind that fits the image held in the file. Each
// parameter row gives a pixel kind, a depth, the format of the source file and the two magic bytes
// expected. The test writes a generated image, encodes it once and decodes it in two ways, then
// compares the magic and the pixels with the generated image.
struct KindCase {
    const char* name;
    PixelKind kind;
    uint32_t bits;
    ImageFormat source;
    const char* magic;  // of the .pnm written
};

class JbigDecodePnm : public ::testing::TestWithParam<KindCase> {
protected:
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }
    TempDir dir;
};

TEST_P(JbigDecodePnm, PicksTheKindTheImageNeeds) {
    const KindCase& c = GetParam();
    const Image img = makeTestImage(c.kind, c.bits, 21, 9);
    const std::string src = at(std::string("in.") + formatExtension(c.source));
    ASSERT_TRUE(writeImage(src, c.source, img).ok);
    RunResult e = runJbig({"encode", src, at("a.jbg")});
    ASSERT_EQ(e.status, 0) << e.err;
    // The first way selects pnm by the output name; the second writes to to.out, so there the
    // choice has to come from --to.
    for (const std::vector<std::string>& how :
         {std::vector<std::string>{"decode", at("a.jbg"), at("out.pnm")},
          std::vector<std::string>{"decode", "-f", "--to", "pnm", at("a.jbg"), at("to.out")}}) {
        RunResult d = runJbig(how);
        ASSERT_EQ(d.status, 0) << d.err;
        const std::string written = readFile(how.back());
        ASSERT_GE(written.size(), 2u);
        EXPECT_EQ(written.substr(0, 2), c.magic) << how.back();
        // And it holds the image exactly.
        Image back;
        std::string warning;
        ASSERT_TRUE(readImage(how.back(), back, warning).ok);
        // Outside the palette case the pixel bytes must come back unchanged, whatever format the
        // source had.
        if (c.kind != PixelKind::Indexed) {
            EXPECT_EQ(back.pixels, img.pixels);
            continue;
        }
        // The output has no indices to compare, so the expected bytes are built here: 21 by 9
        // pixels at three bytes each give 567.
        std::vector<uint8_t> colours;  // a palette image comes back as its colours
        for (uint32_t y = 0; y < img.height; ++y)
            for (uint32_t x = 0; x < img.width; ++x) {
                const auto& entry = img.palette[getSample(img.row(y), x, img.bits)];
                colours.insert(colours.end(), {entry.r, entry.g, entry.b});
            }
        EXPECT_EQ(back.pixels, colours);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, JbigDecodePnm,
    ::testing::Values(KindCase{"BiLevel", PixelKind::BiLevel, 1, ImageFormat::Pbm, "P4"},
                      KindCase{"Grey8", PixelKind::Grey, 8, ImageFormat::Pgm, "P5"},
                      KindCase{"Grey16FromPng", PixelKind::Grey, 16, ImageFormat::Png, "P5"},
                      KindCase{"Rgb", PixelKind::Rgb, 24, ImageFormat::Ppm, "P6"},
                      KindCase{"PaletteColour", PixelKind::Indexed, 4, ImageFormat::Png, "P6"},
                      KindCase{"Rgba", PixelKind::Rgba, 32, ImageFormat::Pam, "P7"}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

}  // namespace
