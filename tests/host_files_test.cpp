// File services of the host kernel layer: open flags, reads, writes, seeks,
// truncation by a 0-byte write, and the short read / short write controls.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "host/host_test_controls.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"

namespace {

using jbig::test::Bytes;
using jbig::test::HostControlsGuard;
using jbig::test::HostFile;
using jbig::test::readFile;
using jbig::test::TempDir;
using jbig::test::writeFile;

// Temporary files are filled mostly with these six bytes, opened through HostFile and worked on
// with the host read, write and seek calls. readFile then checks the stored contents by path,
// independently of the handle's position. Tests that set a read or write budget hold a
// HostControlsGuard, because a budget stays in force across calls.
const Bytes kSix = {'a', 'b', 'c', 'd', 'e', 'f'};

TEST(HostFiles, ReadWriteCreateKeepsContentsUntilAZeroByteWriteEndsTheFile) {
    TempDir dir;
    const std::string path = dir.file("keep.bin");
    ASSERT_TRUE(writeFile(path, kSix));
    HostFile f(path, hostOpenReadWriteCreate, hostModeWrite);
    ASSERT_NE(f.handle(), -1);
    EXPECT_EQ(hostWrite(f.handle(), "XY", 2), 2);
    EXPECT_EQ(readFile(path), (Bytes{'X', 'Y', 'c', 'd', 'e', 'f'}));  // not truncated by the open
    // The file is cut at the current position, which is 2 after the write above. A null buffer is
    // accepted because no bytes are taken from it.
    EXPECT_EQ(hostWrite(f.handle(), nullptr, 0), 0);
    // A seek returns the new offset from the start, so seeking to the end tells the size.
    EXPECT_EQ(hostSeek(f.handle(), 0, hostSeekEnd), 2);
    EXPECT_EQ(readFile(path), (Bytes{'X', 'Y'}));
}

TEST(HostFiles, CreatesMissingFileReadableByAllWritableByOwner) {
    TempDir dir;
    const std::string path = dir.file("new.bin");
    // The umask belongs to the whole process and decides the bits of a new file. It is fixed here
    // so that the mode check does not depend on the environment, and put back afterwards.
    mode_t old = umask(022);
    {
        HostFile f(path, hostOpenReadWriteCreate, hostModeWrite);
        ASSERT_NE(f.handle(), -1);
        EXPECT_EQ(hostWrite(f.handle(), "z", 1), 1);
    }
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner and read for
    // everyone else.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(readFile(path), Bytes{'z'});
}

TEST(HostFiles, OpenFailuresGiveMinusOne) {
    TempDir dir;
    EXPECT_EQ(hostOpen(dir.file("missing.bin").c_str(), hostOpenReadOnly, hostModeRead), -1);
    EXPECT_EQ(hostOpen(nullptr, hostOpenReadOnly, hostModeRead), -1);
    // Read-only open never creates.
    EXPECT_EQ(hostOpen(dir.file("missing.bin").c_str(), hostOpenReadOnly, hostModeRead), -1);
}

TEST(HostFiles, ReadReportsCountThenZeroAtEndAndMinusOneOnFailure) {
    TempDir dir;
    const std::string path = dir.file("r.bin");
    ASSERT_TRUE(writeFile(path, kSix));
    HostFile f(path);
    ASSERT_NE(f.handle(), -1);
    uint8_t buf[8] = {};
    EXPECT_EQ(hostRead(f.handle(), buf, 4), 4);
    // Only 2 of the 6 bytes are left, so a request for 4 is answered with a smaller count, not
    // with an error.
    EXPECT_EQ(hostRead(f.handle(), buf, 4), 2);
    EXPECT_EQ(hostRead(f.handle(), buf, 4), 0);
    EXPECT_EQ(hostRead(-5, buf, 4), -1);
    EXPECT_EQ(hostWrite(f.handle(), "q", 1), -1);  // opened read-only
}

TEST(HostFiles, SeekOriginsAndFailures) {
    TempDir dir;
    const std::string path = dir.file("s.bin");
    ASSERT_TRUE(writeFile(path, kSix));
    HostFile f(path);
    ASSERT_NE(f.handle(), -1);
    EXPECT_EQ(hostSeek(f.handle(), 0, hostSeekEnd), 6);
    EXPECT_EQ(hostSeek(f.handle(), -2, hostSeekEnd), 4);
    // Counts from the 4 reached by the seek before: 4 - 1 = 3. The next line moves by 0 and so
    // only asks for the position.
    EXPECT_EQ(hostSeek(f.handle(), -1, hostSeekCurrent), 3);
    EXPECT_EQ(hostSeek(f.handle(), 0, hostSeekCurrent), 3);
    EXPECT_EQ(hostSeek(f.handle(), 1, hostSeekSet), 1);
    // 6 - 10 would lie before the start of the file, which is refused.
    EXPECT_EQ(hostSeek(f.handle(), -10, hostSeekEnd), -1);
    EXPECT_EQ(hostSeek(f.handle(), 0, 7), -1);
}

TEST(HostFiles, ShortReadControlDeliversOnlyTheBudgetAndKeepsThePosition) {
    HostControlsGuard guard;
    TempDir dir;
    const std::string path = dir.file("short.bin");
    ASSERT_TRUE(writeFile(path, kSix));
    HostFile f(path);
    ASSERT_NE(f.handle(), -1);
    hostTestShortReadAfter(3);
    uint8_t buf[6] = {};
    EXPECT_EQ(hostRead(f.handle(), buf, 6), 3);
    // A spent budget looks like the end of the file: the result is 0, not -1.
    EXPECT_EQ(hostRead(f.handle(), buf, 6), 0);
    hostTestShortReadAfter(-1);
    EXPECT_EQ(hostRead(f.handle(), buf, 6), 3);  // the rest, from where the short read stopped
    EXPECT_EQ(buf[0], 'd');

    // Only bytes really read count against the budget: the end of the file
    // after 6 of 8 leaves 2.
    hostTestShortReadAfter(8);
    // The seek changes only the position; the budget of 8 runs on. The first read uses 6, the read
    // at the end uses nothing, and the last one gets the remaining 2.
    ASSERT_EQ(hostSeek(f.handle(), 0, hostSeekSet), 0);
    EXPECT_EQ(hostRead(f.handle(), buf, 6), 6);
    EXPECT_EQ(hostRead(f.handle(), buf, 6), 0);
    ASSERT_EQ(hostSeek(f.handle(), 0, hostSeekSet), 0);
    EXPECT_EQ(hostRead(f.handle(), buf, 6), 2);
}

TEST(HostFiles, ShortWriteControlStoresOnlyTheBudget) {
    HostControlsGuard guard;
    TempDir dir;
    const std::string path = dir.file("w.bin");
    {
        HostFile f(path, hostOpenReadWriteCreate, hostModeWrite);
        ASSERT_NE(f.handle(), -1);
        hostTestShortWriteAfter(4);
        EXPECT_EQ(hostWrite(f.handle(), kSix.data(), 6), 4);
        // Once the budget is used up, a write stores nothing and reports 0 instead of failing.
        EXPECT_EQ(hostWrite(f.handle(), kSix.data(), 6), 0);
        // The position is 4 by now, so the cut falls at the end of the stored bytes and all four
        // remain.
        EXPECT_EQ(hostWrite(f.handle(), nullptr, 0), 0);  // truncation is not a counted write
    }
    EXPECT_EQ(readFile(path), (Bytes{'a', 'b', 'c', 'd'}));
}

}  // namespace
