// Byte sinks: staging and drains into a file or a memory area, and that a
// lost byte is never forgotten.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "encoder/byte_sink.h"
#include "host/host_test_controls.h"
#include "jbig_host_kernel.h"
#include "support/temp_dir.h"

namespace jbig {
namespace {

// Drives a ByteSink through open, put, drain and finish, and checks the return codes, the sink's
// fields and the bytes that reach the target. Each test starts with cleared host controls and an
// empty file in its own temporary directory. Puts gather in a staging buffer, drains move them on,
// and a finish flushes the rest and releases the buffer. Injected short writes and failed
// allocations exercise the error paths, and the live block count taken at set-up serves as the
// baseline for leak checks.
class ByteSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        hostTestReset();
        path = dir.file("sink.bin");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        liveBlocks = hostTestLiveBlocks();
    }
    void TearDown() override {
        hostTestReset();
    }
    long fileSize() const {
        struct stat st {};
        // A failed stat gives -1, so a missing file can't pass for an empty one.
        return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
    }
    void putMany(uint32_t n, uint32_t from = 0) {
        // Results of the puts are ignored, so the same helper can push bytes into a sink that has
        // already failed. Values wrap at 256.
        for (uint32_t i = 0; i < n; ++i) sinkPut(&sink, uint8_t(from + i));
    }

    test::TempDir dir;
    std::string path;
    ByteSink sink{};
    uint64_t liveBlocks = 0;
};

TEST_F(ByteSinkTest, FileSinkDrainsExactlyAtTheFullBuffer) {
    ASSERT_EQ(sinkOpenFile(nullptr, &sink, path.c_str()), 1);
    putMany(1023);
    EXPECT_EQ(fileSize(), 0);
    EXPECT_EQ(sink.count, 1023u);
    EXPECT_EQ(sinkPut(&sink, 0x55), 1);
    // The 1024th byte triggers the drain within its own put. The ten bytes that follow wait for
    // the finish, giving 1024 + 10 = 1034.
    EXPECT_EQ(fileSize(), 1024);
    EXPECT_EQ(sink.count, 0u);
    putMany(10);
    EXPECT_EQ(sinkFinishFile(nullptr, &sink), 1);
    EXPECT_EQ(fileSize(), 1034);
    EXPECT_EQ(sink.staging, nullptr);
    EXPECT_EQ(hostTestLiveBlocks(), liveBlocks);
}

TEST_F(ByteSinkTest, EmptyDrainSucceedsAndFinishEndsAnOlderLongerFile) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Longer than the ten bytes put below, so a surviving tail would leave the size at 5000.
    std::vector<char> old(5000, 'x');
    std::fwrite(old.data(), 1, old.size(), f);
    std::fclose(f);
    ASSERT_EQ(sinkOpenFile(nullptr, &sink, path.c_str()), 1);
    putMany(10);
    EXPECT_EQ(sinkDrain(&sink), 1);
    EXPECT_EQ(sinkDrain(&sink), 1);  // nothing staged: a write of 0 bytes
    EXPECT_EQ(sinkFinishFile(nullptr, &sink), 1);
    EXPECT_EQ(fileSize(), 10);
}

TEST_F(ByteSinkTest, FinishWithNothingStagedClosesTheFile) {
    ASSERT_EQ(sinkOpenFile(nullptr, &sink, path.c_str()), 1);
    EXPECT_EQ(sinkFinishFile(nullptr, &sink), 1);
    EXPECT_EQ(sink.handle, -1);
    EXPECT_EQ(fileSize(), 0);
    EXPECT_EQ(hostTestLiveBlocks(), liveBlocks);
}

// A short write is remembered: the drain fails, later puts never store past
// the buffer, and the finish reports the loss even when its own write works.
TEST_F(ByteSinkTest, ShortFileWriteIsSticky) {
    ASSERT_EQ(sinkOpenFile(nullptr, &sink, path.c_str()), 1);
    hostTestShortWriteAfter(100);
    putMany(1023);
    EXPECT_EQ(sinkPut(&sink, 0), fltErrWrite);
    // A failed drain keeps the count at 1024 instead of resetting it, which is what makes later
    // puts drop their bytes.
    EXPECT_EQ(sink.count, 1024u);
    EXPECT_EQ(sink.failure, fltErrWrite);
    putMany(3000);  // dropped: the staging buffer stays full
    EXPECT_EQ(sink.count, 1024u);
    hostTestShortWriteAfter(-1);
    EXPECT_EQ(sinkDrain(&sink), 1);  // the retry goes through...
    EXPECT_EQ(sinkFinishFile(nullptr, &sink), fltErrWrite);  // ...but bytes were lost before
    EXPECT_EQ(sink.staging, nullptr);
    EXPECT_EQ(hostTestLiveBlocks(), liveBlocks);
}

TEST_F(ByteSinkTest, ShortWriteInTheFinish) {
    ASSERT_EQ(sinkOpenFile(nullptr, &sink, path.c_str()), 1);
    putMany(50);
    // 20 is below the 50 staged bytes, so the first failure arises inside the finish, which must
    // still free the buffer and close the handle.
    hostTestShortWriteAfter(20);
    EXPECT_EQ(sinkFinishFile(nullptr, &sink), fltErrWrite);
    EXPECT_EQ(sink.staging, nullptr);
    EXPECT_EQ(sink.handle, -1);
    EXPECT_EQ(hostTestLiveBlocks(), liveBlocks);
}

TEST_F(ByteSinkTest, OpenFailures) {
    EXPECT_EQ(sinkOpenFile(nullptr, &sink, "/nonexistent-dir/x.jbg"), fltErrCreate);
    EXPECT_EQ(sink.staging, nullptr);
    EXPECT_EQ(sinkFinishFile(nullptr, &sink), 1);  // safe after a failed open

    hostTestFailAllocation(1);
    EXPECT_EQ(sinkOpenFile(nullptr, &sink, path.c_str()), fltErrNoMemory);
    // The file is already open when the staging allocation fails, so the caller still has to call
    // the finish to close it.
    EXPECT_NE(sink.handle, -1);
    EXPECT_EQ(sinkFinishFile(nullptr, &sink), 1);
    EXPECT_EQ(sink.handle, -1);

    uint8_t dest[4];
    uint32_t room = 4;
    EXPECT_EQ(sinkOpenMemory(&sink, nullptr, &room), fltErrInvalidParameter);
    EXPECT_EQ(sinkOpenMemory(&sink, dest, nullptr), fltErrInvalidParameter);
    hostTestFailAllocation(1);
    EXPECT_EQ(sinkOpenMemory(&sink, dest, &room), fltErrNoMemory);
    EXPECT_EQ(sinkFinishMemory(&sink), 1);
    // Room goes from 4 to 0 because the finish reports the bytes stored, even after a failed open.
    EXPECT_EQ(room, 0u);
    EXPECT_EQ(hostTestLiveBlocks(), liveBlocks);
}

struct MemoryCase {
    uint32_t room, puts;
};

TEST_F(ByteSinkTest, MemorySinkStoresWhatFitsAndRecordsTheRest) {
    const MemoryCase cases[] = {{0, 0}, {0, 5}, {10, 25}, {10, 10}, {3000, 2500}, {2000, 2500}};
    for (const MemoryCase& c : cases) {
        // The 16 extra bytes reveal writes past the room and keep the pointer non-null when the
        // room is 0, since a null destination is refused.
        std::vector<uint8_t> dest(c.room + 16, 0xEE);
        uint32_t room = c.room;
        ASSERT_EQ(sinkOpenMemory(&sink, dest.data(), &room), 1);
        putMany(c.puts, 1);
        const bool fits = c.puts <= c.room;
        EXPECT_EQ(sinkFinishMemory(&sink), fits ? 1 : fltErrWrite) << c.room << " " << c.puts;
        const uint32_t stored = fits ? c.puts : c.room;
        EXPECT_EQ(room, stored);
        // The sink is reused across cases, so each open must restart this count: 5 dropped in the
        // second case, then 25 - 10 = 15 in the third.
        EXPECT_EQ(sink.dropped, c.puts - stored);
        for (uint32_t i = 0; i < stored; ++i) ASSERT_EQ(dest[i], uint8_t(i + 1));
        for (size_t i = stored; i < dest.size(); ++i) ASSERT_EQ(dest[i], 0xEE) << "written past the room";
        EXPECT_EQ(sink.staging, nullptr);
    }
    EXPECT_EQ(hostTestLiveBlocks(), liveBlocks);
}

// The room is read again at every drain.
TEST_F(ByteSinkTest, MemoryRoomIsReadAtEveryDrain) {
    std::vector<uint8_t> dest(4096);
    uint32_t room = 100;
    ASSERT_EQ(sinkOpenMemory(&sink, dest.data(), &room), 1);
    putMany(50);
    sinkDrain(&sink);
    room = 4096;
    // Starting at 50 continues the first batch, so byte i holds i across both drains and dest[99]
    // is 99.
    putMany(50, 50);
    EXPECT_EQ(sinkFinishMemory(&sink), 1);
    // The finish replaces the capacity of 4096 with the total stored over both drains, 50 + 50.
    EXPECT_EQ(room, 100u);
    EXPECT_EQ(dest[99], 99);
}

}  // namespace
}  // namespace jbig
