// decode --partial on damaged coded data: the rows delivered before the
// fault are kept and written, stderr says at which stripe and row the
// decode stopped and how many rows are kept, and the file still fails
// (exit 1). Without --partial nothing is written.
#include <gtest/gtest.h>

#include <string>

#include "imageio/image_format.h"
#include "tool_test_support.h"

using namespace jbig::tools;

namespace {

const std::string kPage = std::string(JBIG_SAMPLES_DIR) + "/page-letter-fax-1728x2156.pbm";

TEST(JbigPartialDecode, DamagedCodedDataKeepsTheRowsBeforeTheFault) {
    TempDir dir;
    const std::string jbg = dir.path() + "/p.jbg", bad = dir.path() + "/bad.jbg";
    ASSERT_EQ(runJbig({"encode", kPage, jbg}).status, 0);
    const std::string whole = readFile(jbg);
    // One byte changed past the middle of the coded data, at the first place
    // the decoder finds damaged.
    RunResult plain;
    size_t at = whole.size() * 3 / 4;
    for (; at + 8 < whole.size(); at += 11) {
        std::string damaged = whole;
        damaged[at] = char(damaged[at] ^ 0x5A);
        writeText(bad, damaged);
        plain = runJbig({"decode", "-f", bad, dir.path() + "/none.pbm"});
        if (plain.err.find("damaged coded data") != std::string::npos) break;
    }
    ASSERT_LT(at + 8, whole.size()) << "no damaged stream found";
    EXPECT_EQ(plain.status, 1);
    EXPECT_FALSE(fileExists(dir.path() + "/none.pbm"));

    for (const char* format : {"pbm", "png", "tif"}) {
        const std::string out = dir.path() + "/kept." + format;
        RunResult kept = runJbig({"decode", "--partial", bad, out});
        EXPECT_EQ(kept.status, 1) << kept.err;
        EXPECT_NE(kept.err.find("damaged coded data: stopped in stripe "), std::string::npos) << kept.err;
        EXPECT_NE(kept.err.find(" of 2156 rows kept"), std::string::npos) << kept.err;
        ASSERT_TRUE(fileExists(out)) << format;
        // The rows kept well before the damage are the page's (the stripe
        // hit decodes wrongly until the decoder notices); the rest are
        // white (pixel value 0).
        const size_t row = kept.err.find(" at row ");
        ASSERT_NE(row, std::string::npos);
        const uint32_t rows = uint32_t(std::stoul(kept.err.substr(row + 8)));
        EXPECT_GT(rows, 0u);
        EXPECT_LT(rows, 2156u);
        Image original, back;
        std::string warning;
        ASSERT_TRUE(readImage(kPage, original, warning).ok);
        ASSERT_TRUE(readImage(out, back, warning).ok) << format;
        ASSERT_EQ(back.height, original.height);
        const size_t keptBytes = size_t(rows) * original.stride();
        EXPECT_TRUE(std::equal(back.pixels.begin(), back.pixels.begin() + long(keptBytes / 2), original.pixels.begin()));
        bool restZero = true;
        for (size_t i = keptBytes; i < back.pixels.size(); ++i) restZero = restZero && back.pixels[i] == 0;
        EXPECT_TRUE(restZero) << format;
    }
}

}  // namespace
