// Temporary outputs: the target appears only on commit, and no temporary
// file is left either way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "jbig/output_file.h"
#include "tool_test_support.h"

using namespace jbig::tools;

TEST(JbigToolOutputFile, CommitRenamesDiscardLeavesNothing) {
    TempDir dir;
    std::string target = dir.path + "/out.jbg";
    std::string error;
    {
        OutputFile out(target);
        ASSERT_TRUE(out.create(error)) << error;
        EXPECT_EQ(out.tempPath().rfind(target + ".tmp", 0), 0u) << out.tempPath();
        writeText(out.tempPath(), "half");
        // Going away without commit: neither file stays.
    }
    EXPECT_TRUE(listDir(dir.path).empty());

    writeText(target, "old");
    {
        OutputFile out(target);
        ASSERT_TRUE(out.create(error)) << error;
        writeText(out.tempPath(), "new");
        EXPECT_EQ(readFile(target), "old");  // the old file stays until the new one is complete
        ASSERT_TRUE(out.commit(error)) << error;
    }
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(listDir(dir.path).size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "the output must not keep the temporary's 0600";
}

TEST(JbigToolOutputFile, FailuresLeaveNoTemporary) {
    TempDir dir;
    std::string error;
    OutputFile missing(dir.path + "/no/such/dir/out.png");
    EXPECT_FALSE(missing.create(error));
    EXPECT_NE(error.find("cannot create"), std::string::npos);

    // A directory in the target's place is refused before anything is written.
    std::string target = dir.path + "/taken";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    OutputFile out(target);
    EXPECT_FALSE(out.create(error));
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"taken"});
}
