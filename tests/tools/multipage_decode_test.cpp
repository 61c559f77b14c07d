// A multi-page JBIG TIFF decodes every page: --multipage OUT.tif gets them
// all, in order; --all-pages -o DIR writes NAME-N files; --page N takes one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/image_format.h"
#include "imageio/image_stream.h"
#include "tool_test_support.h"

using namespace jbig::tools;

namespace {

// Runs the jbig program on a three-page TIFF and compares the decoded pages with the images they
// came from. SetUp writes three bitmaps, encodes each one and joins the results into three.tif,
// keeping the source images in pages in page order. The tests then decode that file with different
// page options, and expectPage reads an output back and checks it against one entry of pages.
class JbigMultipageDecode : public ::testing::Test {
protected:
    void SetUp() override {
        // Three different pages, as one JBIG TIFF of three pages.
        std::vector<std::string> args = {"decode", "--to", "tiff", "--tiff-compression", "jbig", "--multipage",
                                         at("three.tif")};
        for (uint32_t i = 0; i < 3; ++i) {
            // The sizes are 40x30, 48x31 and 56x32, so a page that lands in the wrong place
            // already fails on its width.
            pages.push_back(makeTestImage(PixelKind::BiLevel, 1, 40 + 8 * i, 30 + i));
            const std::string pbm = at("p" + std::to_string(i) + ".pbm");
            ASSERT_TRUE(writeImage(pbm, ImageFormat::Pbm, pages.back()).ok);
            RunResult e = runJbig({"encode", pbm, at("p" + std::to_string(i) + ".jbg")});
            ASSERT_EQ(e.status, 0) << e.err;
            // The order of these arguments sets the page order of three.tif, which has to match
            // the order of pages.
            args.push_back(at("p" + std::to_string(i) + ".jbg"));
        }
        RunResult m = runJbig(args);
        ASSERT_EQ(m.status, 0) << m.err;
    }
    std::string at(const std::string& name) const { return dir.path() + "/" + name; }
    // page counts from 1 within the file at path, while i counts from 0 within pages. An ASSERT
    // here leaves only this helper, so the calling test goes on to its next page.
    void expectPage(const std::string& path, uint32_t page, uint32_t i) {
        ImageReaderPtr reader;
        ReadOptions ro;
        ro.page = page;
        ASSERT_TRUE(openImageReader(path, ro, reader).ok) << path << " page " << page;
        Image img;
        ASSERT_TRUE(readRemainingRows(*reader, img).ok);
        EXPECT_EQ(img.width, pages[i].width) << path << " page " << page;
        EXPECT_EQ(img.pixels, pages[i].pixels) << path << " page " << page;
    }
    TempDir dir;
    std::vector<Image> pages;
};

TEST_F(JbigMultipageDecode, EveryPageReachesAMultipageOutput) {
    RunResult d = runJbig({"decode", "--to", "tiff", "--multipage", at("out.tif"), at("three.tif")});
    ASSERT_EQ(d.status, 0) << d.err;
    for (uint32_t p = 1; p <= 3; ++p) expectPage(at("out.tif"), p, p - 1);
    ImageReaderPtr reader;
    ASSERT_TRUE(openImageReader(at("out.tif"), ReadOptions{}, reader).ok);
    EXPECT_EQ(imagePageCount(*reader), 3u);
    // --page N takes that page alone.
    RunResult one = runJbig({"decode", "--to", "tiff", "--page", "2", "--multipage", at("two.tif"), at("three.tif")});
    ASSERT_EQ(one.status, 0) << one.err;
    // two.tif holds a single page, so source page 2 is read back as page 1 and compared with
    // pages[1].
    expectPage(at("two.tif"), 1, 1);
}

TEST_F(JbigMultipageDecode, AllPagesAndPageForDecode) {
    RunResult all = runJbig({"decode", "--all-pages", "-o", at("dir"), at("three.tif")});
    ASSERT_EQ(all.status, 0) << all.err;
    // For p = 2 this opens dir/three-2.pbm, a file with one page, and compares it with pages[1].
    for (uint32_t p = 1; p <= 3; ++p) expectPage(at("dir/three-" + std::to_string(p) + ".pbm"), 1, p - 1);
    RunResult page = runJbig({"decode", "--page", "3", at("three.tif"), at("third.pbm")});
    ASSERT_EQ(page.status, 0) << page.err;
    expectPage(at("third.pbm"), 1, 2);
    // Without --page a single output takes page 1 and says so.
    RunResult first = runJbig({"decode", at("three.tif"), at("first.pbm")});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("3 pages: page 1 was taken"), std::string::npos) << first.err;
    expectPage(at("first.pbm"), 1, 0);
    // A page the file does not have fails; --all-pages needs -o DIR.
    EXPECT_EQ(runJbig({"decode", "--page", "4", at("three.tif"), at("x.pbm")}).status, 1);
    EXPECT_EQ(runJbig({"decode", "--all-pages", at("three.tif"), at("x.pbm")}).status, 2);
}

}  // namespace
