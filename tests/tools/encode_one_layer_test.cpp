// One layer is one layer however it is asked for: --layers 1 gives the
// default's bytes; both, and progressive saves, stream the rows from the
// reader instead of holding the whole image.
#include <gtest/gtest.h>

#include <string>

#include "tool_test_support.h"

namespace {

TEST(JbigEncodeOneLayer, LayersOneStreamsLikeTheDefault) {
    TempDir dir;
    const std::string page = std::string(JBIG_SAMPLES_DIR) + "/page-letter-fax-1728x2156.pbm";
    RunResult plain = runJbig({"encode", "-v", page, dir.path() + "/a.jbg"});
    RunResult one = runJbig({"encode", "-v", "--layers", "1", page, dir.path() + "/b.jbg"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(readFile(dir.path() + "/a.jbg"), readFile(dir.path() + "/b.jbg"));
    for (const RunResult* r : {&plain, &one}) {
        EXPECT_NE(r->err.find("rows streamed from the reader"), std::string::npos) << r->err;
        EXPECT_EQ(r->err.find("whole image held"), std::string::npos) << r->err;
    }
    // Two layers stream too: the module reads the image one stripe window
    // at a time and reduces it as it goes.
    RunResult two = runJbig({"encode", "-v", "--layers", "2", page, dir.path() + "/c.jbg"});
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_NE(two.err.find("rows streamed from the reader"), std::string::npos) << two.err;
    EXPECT_NE(two.err.find("2 layer(s)"), std::string::npos) << two.err;
}

}  // namespace
