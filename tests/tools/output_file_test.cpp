// Temporary outputs: the target appears only on commit, and no temporary
// file is left either way.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "jbig/output_file.h"
#include "tool_test_support.h"

using namespace jbig::tools;

// Both schemes: the unnamed temporary (nothing in the folder until commit)
// and the named one used where the file system has no unnamed files.
TEST(JbigToolOutputFile, CommitRenamesDiscardLeavesNothing) {
    for (bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed temporary" : "named temporary");
        TempDir dir;
        std::string target = dir.path() + "/out.jbg";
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
                EXPECT_TRUE(listDir(dir.path()).empty()) << "an unnamed temporary shows in the folder";
            } else {
                EXPECT_EQ(out.tempPath().rfind(target + ".tmp", 0), 0u) << out.tempPath();
            }
            // Going away without commit: neither file stays.
        }
        EXPECT_TRUE(listDir(dir.path()).empty());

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
        EXPECT_EQ(listDir(dir.path()).size(), 1u);
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permission bits";

        std::string fresh = dir.path() + "/fresh.jbg";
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
    OutputFile missing(dir.path() + "/no/such/dir/out.png");
    EXPECT_FALSE(missing.create(error));
    EXPECT_NE(error.find("cannot create"), std::string::npos);

    // A directory in the target's place is refused before anything is written.
    std::string target = dir.path() + "/taken";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    OutputFile out(target);
    EXPECT_FALSE(out.create(error));
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"taken"});
}

namespace {

// A socket bound at path; -1 when it cannot be made.
int boundSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// In a sticky world-writable folder (as /tmp), a symbolic link, socket or
// FIFO that another user planted is neither followed, connected to nor
// written into: the output is refused, saying why, and the file the link
// points at stays as it was. The caller's own link there is followed as
// before, and so is another user's link in an ordinary folder.
TEST(JbigToolOutputFile, PlantedEntriesInStickyFoldersAreRefused) {
    constexpr uid_t kOther = 65534;
    TempDir dir;
    const std::string shared = dir.path() + "/shared", victim = dir.path() + "/victim";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    writeText(victim, "precious");
    ASSERT_EQ(symlink(victim.c_str(), (shared + "/link.pgm").c_str()), 0);
    if (lchown((shared + "/link.pgm").c_str(), kOther, kOther) != 0) GTEST_SKIP() << "needs root to plant entries";
    ASSERT_EQ(mkfifo((shared + "/fifo.pgm").c_str(), 0666), 0);
    ASSERT_EQ(chown((shared + "/fifo.pgm").c_str(), kOther, kOther), 0);
    int listener = boundSocket(shared + "/sock.pgm");
    ASSERT_GE(listener, 0);
    ASSERT_EQ(chown((shared + "/sock.pgm").c_str(), kOther, kOther), 0);
    for (const char* name : {"link.pgm", "fifo.pgm", "sock.pgm"}) {
        SCOPED_TRACE(name);
        std::string error;
        OutputFile out(shared + "/" + name);
        EXPECT_FALSE(out.create(error));
        EXPECT_NE(error.find("of user 65534 in " + shared + ", a sticky world-writable folder: refused"),
                  std::string::npos)
            << error;
    }
    close(listener);
    EXPECT_EQ(readFile(victim), "precious");

    // The program says so and exits 1.
    writeText(dir.path() + "/in.pgm", "P5\n2 2\n255\n\1\2\3\4");
    ASSERT_EQ(symlink(victim.c_str(), (shared + "/link.jbg").c_str()), 0);
    ASSERT_EQ(lchown((shared + "/link.jbg").c_str(), kOther, kOther), 0);
    RunResult e = runJbig({"encode", dir.path() + "/in.pgm", shared + "/link.jbg"});
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.err.find("a symbolic link of user 65534"), std::string::npos) << e.err;
    EXPECT_EQ(readFile(victim), "precious");

    // Ours in the shared folder, and another user's in a folder that is not
    // sticky, are followed as before.
    ASSERT_EQ(symlink(victim.c_str(), (shared + "/mine.jbg").c_str()), 0);
    EXPECT_EQ(runJbig({"encode", dir.path() + "/in.pgm", shared + "/mine.jbg"}).status, 0);
    EXPECT_NE(readFile(victim), "precious");
    ASSERT_EQ(symlink(victim.c_str(), (dir.path() + "/theirs.jbg").c_str()), 0);
    ASSERT_EQ(lchown((dir.path() + "/theirs.jbg").c_str(), kOther, kOther), 0);
    std::string error;
    OutputFile plain(dir.path() + "/theirs.jbg");
    EXPECT_TRUE(plain.create(error)) << error;
}
