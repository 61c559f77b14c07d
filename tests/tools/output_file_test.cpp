// Temporary outputs: the target appears only on commit, and no temporary
// file is left either way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "jbig/output_file.h"
#include "tool_test_support.h"

using namespace jbig::tools;

// Both schemes: the unnamed temporary (nothing in the folder until commit)
// and the named one used where the file system has no unnamed files.
TEST(JbigToolOutputFile, CommitRenamesDiscardLeavesNothing) {
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
        TempDir dir;
        std::string target = dir.path + "/out.jbg";
        std::string error;
        {
            OutputFile out(target, false, unnamed);
            ASSERT_TRUE(out.create(error)) << error;
            writeText(out.tempPath(), "half");
            // Where the file system has no unnamed files the named scheme is
            // taken by itself.
            if (!unnamed) {
                EXPECT_FALSE(out.tempUnnamed());
            }
            if (out.tempUnnamed()) {
                EXPECT_TRUE(listDir(dir.path).empty()) << "an unnamed temporary shows in the folder";
            } else {
                EXPECT_EQ(out.tempPath().rfind(target + ".tmp", 0), 0u) << out.tempPath();
            }
            // Going away without commit: neither file stays.
        }
        EXPECT_TRUE(listDir(dir.path).empty());

        {
            OutputFile out(target, false, unnamed);
            ASSERT_TRUE(out.create(error)) << error;
            writeText(out.tempPath(), "first");
            ASSERT_TRUE(out.commit(error)) << error;  // a new name
        }
        EXPECT_EQ(readFile(target), "first");
        ASSERT_EQ(chmod(target.c_str(), 0640), 0);
        {
            OutputFile out(target, false, unnamed);
            ASSERT_TRUE(out.create(error)) << error;
            writeText(out.tempPath(), "new");
            EXPECT_EQ(readFile(target), "first");  // the old file stays until the new one is complete
            ASSERT_TRUE(out.commit(error)) << error;
        }
        EXPECT_EQ(readFile(target), "new");
        EXPECT_EQ(listDir(dir.path).size(), 1u);
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permission bits";

        std::string fresh = dir.path + "/fresh.jbg";
        {
            OutputFile out(fresh, false, unnamed);
            ASSERT_TRUE(out.create(error)) << error;
            writeText(out.tempPath(), "x");
            ASSERT_TRUE(out.commit(error)) << error;
        }
        ASSERT_EQ(stat(fresh.c_str(), &st), 0);
        mode_t mask = umask(022);
        umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "the output must not keep the temporary's 0600";
    }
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
