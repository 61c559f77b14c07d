// Grey + alpha is stored as grey planes plus as many alpha planes, marked in
// our comment, and comes back as grey + alpha: a GRAYSCALE_ALPHA PAM, an LA
// PNG, a grey TIFF with one alpha sample; never as RGBA.
#include <gtest/gtest.h>

#include <string>

#include "imageio/image_format.h"
#include "imageio/image_stream.h"
#include "tool_test_support.h"

using namespace jbig::tools;

namespace {

Image greyAlpha(uint32_t channelBits, uint32_t w, uint32_t h) {
    Image img;
    img.kind = PixelKind::GreyAlpha;
    img.bits = 2 * channelBits;
    img.width = w;
    img.height = h;
    img.allocate();
    const uint32_t top = (1u << channelBits) - 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            putSample(img.row(y), 2 * x, channelBits, (x * 37 + y * 11) % (top + 1));
            putSample(img.row(y), 2 * x + 1, channelBits, (x / 4 + y) % 3 == 0 ? 0 : top);
        }
    return img;
}

struct Case {
    const char* name;
    uint32_t channelBits;
    ImageFormat source;
};

class JbigGreyAlpha : public ::testing::TestWithParam<Case> {};

TEST_P(JbigGreyAlpha, StoredAsTwoChannelsAndGivenBack) {
    const Case& c = GetParam();
    TempDir dir;
    const Image img = greyAlpha(c.channelBits, 45, 21);
    const std::string src = dir.path() + "/in." + formatExtension(c.source);
    ASSERT_TRUE(writeImage(src, c.source, img).ok) << c.name;
    RunResult e = runJbig({"encode", src, dir.path() + "/a.jbg"});
    ASSERT_EQ(e.status, 0) << e.err;
    RunResult i = runJbig({"info", "--json", dir.path() + "/a.jbg"});
    EXPECT_NE(i.out.find("\"planes\": " + std::to_string(2 * c.channelBits)), std::string::npos) << i.out;
    EXPECT_NE(i.out.find("\"alpha\": true"), std::string::npos) << i.out;
    for (ImageFormat f : {ImageFormat::Pam, ImageFormat::Png, ImageFormat::Tiff}) {
        const std::string out = dir.path() + "/out." + formatExtension(f);
        RunResult d = runJbig({"decode", dir.path() + "/a.jbg", out});
        ASSERT_EQ(d.status, 0) << d.err;
        Image back;
        std::string warning;
        ASSERT_TRUE(readImage(out, back, warning).ok) << out;
        EXPECT_EQ(back.kind, PixelKind::GreyAlpha) << out;
        EXPECT_EQ(back.pixels, img.pixels) << out;
    }
    EXPECT_NE(readFile(dir.path() + "/out.pam").find("TUPLTYPE GRAYSCALE_ALPHA"), std::string::npos);
    // The default output keeps it: PAM from a PAM, else PNG.
    RunResult d = runJbig({"decode", "-o", dir.path() + "/d", dir.path() + "/a.jbg"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(fileExists(dir.path() + "/d/a." + std::string(c.source == ImageFormat::Pam ? "pam" : "png")));
    // A PGM cannot hold the alpha: refused with the reason, not dropped.
    RunResult pgm = runJbig({"decode", dir.path() + "/a.jbg", dir.path() + "/x.pgm"});
    EXPECT_EQ(pgm.status, 1);
    EXPECT_NE(pgm.err.find("alpha"), std::string::npos) << pgm.err;
}

INSTANTIATE_TEST_SUITE_P(Sources, JbigGreyAlpha,
                         ::testing::Values(Case{"Pam8", 8, ImageFormat::Pam}, Case{"Pam16", 16, ImageFormat::Pam},
                                           Case{"Png8", 8, ImageFormat::Png}, Case{"Tiff8", 8, ImageFormat::Tiff},
                                           Case{"Tiff16", 16, ImageFormat::Tiff}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
