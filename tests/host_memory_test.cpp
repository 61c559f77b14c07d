// Memory services of the host kernel layer and their test controls.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "host/host_test_controls.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"

namespace {

using jbig::test::HostControlsGuard;

// Blocks are taken and returned through hostAlloc and hostFree while the hostTest counters are
// compared with sums worked out by hand. The controls make chosen allocations fail, either by
// their number or by a cap on live bytes. Counters and controls outlast a single call, so each
// test holds a HostControlsGuard.
TEST(HostMemory, CountsLiveBytesBlocksAndPeak) {
    HostControlsGuard guard;
    void* a = hostAlloc(100);
    void* b = hostAlloc(28);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(hostTestAllocCount(), 2u);
    EXPECT_EQ(hostTestLiveBytes(), 128u);
    EXPECT_EQ(hostTestLiveBlocks(), 2u);
    hostFree(a);
    EXPECT_EQ(hostTestLiveBytes(), 28u);
    EXPECT_EQ(hostTestLiveBlocks(), 1u);
    EXPECT_EQ(hostTestPeakBytes(), 128u);
    hostFree(b);
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
    // The total keeps every byte handed out, freed or not; a refused
    // allocation adds nothing.
    void* c = hostAlloc(50);
    hostFree(c);
    hostTestLimitMemory(10);
    EXPECT_EQ(hostAlloc(20), nullptr);
    EXPECT_EQ(hostTestTotalBytes(), 178u);
    hostTestReset();
    EXPECT_EQ(hostTestAllocCount(), 0u);
    EXPECT_EQ(hostTestPeakBytes(), 0u);
    EXPECT_EQ(hostTestTotalBytes(), 0u);
}

TEST(HostMemory, FailsExactlyTheNthAllocationOnce) {
    HostControlsGuard guard;
    // Counting starts when the control is set. It refuses one allocation and is then used up, so
    // the fourth succeeds.
    hostTestFailAllocation(3);
    void* first = hostAlloc(8);
    void* second = hostAlloc(8);
    void* third = hostAlloc(8);
    void* fourth = hostAlloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    EXPECT_EQ(hostTestAllocCount(), 3u);  // the refused one is not counted
    hostFree(first);
    hostFree(second);
    hostFree(fourth);
}

TEST(HostMemory, CapRefusesWhatWouldExceedTheLiveBytes) {
    HostControlsGuard guard;
    hostTestLimitMemory(100);
    void* a = hostAlloc(60);
    EXPECT_NE(a, nullptr);
    // 60 live bytes and 50 more would make 110, above the cap of 100. The 40 asked for next reach
    // exactly 100, which is still allowed.
    EXPECT_EQ(hostAlloc(50), nullptr);
    void* b = hostAlloc(40);
    EXPECT_NE(b, nullptr);
    hostFree(a);
    void* c = hostAlloc(60);  // room again once a block went back
    EXPECT_NE(c, nullptr);
    hostFree(b);
    hostFree(c);
}

TEST(HostMemory, ControlsBelongToTheThreadThatSetThem) {
    HostControlsGuard guard;
    hostTestFailAllocation(1);
    void* other = nullptr;
    // The join comes before `other` is read, so the two threads do not race on it.
    std::thread([&] { other = hostAlloc(16); }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(hostAlloc(16), nullptr);  // still armed here
    // The block goes back on a different thread from the one that allocated it.
    hostFree(other);
}

TEST(HostMemory, ZeroSizedBlocksAreRealBlocks) {
    HostControlsGuard guard;
    void* a = hostAlloc(0);
    // A null result is left to mean failure only, even for a size of 0, where the C library's
    // malloc may return null.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(hostTestLiveBlocks(), 1u);
    hostFree(a);
    EXPECT_EQ(hostTestLiveBlocks(), 0u);
}

}  // namespace
