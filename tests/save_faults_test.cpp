// Every allocation failure and every short write or read during a save gives
// the right result, calls saveEnd exactly once and leaks nothing; no save
// that lost output bytes ends with success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/host_test_controls.h"
#include "jbig_filter.h"
#include "jbig_host_kernel.h"
#include "support/host_fixtures.h"
#include "support/save_host.h"

namespace jbig {
namespace {

using test::Bytes;
using test::SaveHost;

// Sweeps a fault through saves: it arms a failing allocation, a short write or a short read at one
// position, runs the save, disarms the fault and moves the position on. Most sweeps end when a
// save succeeds, because the fault then lay beyond anything that save did. Until then each run has
// to report the expected error, and after each run no host block may be live. The file sweeps take
// their settings from a shared table and go through one helper that builds a new host and checks
// the begin and end calls. The fault controls are global, so they are reset before each run and
// disarmed after it.
struct FileSave {
    uint32_t w, h, P;
    int32_t layers;
    bool rowCache;
    uint32_t wanted;  // 0: no reduction
};

// Names the case in failure messages; the last table row reads "64x48 P2 L2 cache reduced".
std::string describe(const FileSave& c) {
    return std::to_string(c.w) + "x" + std::to_string(c.h) + " P" + std::to_string(c.P) + " L" +
           std::to_string(c.layers) + (c.rowCache ? " cache" : "") + (c.wanted ? " reduced" : "");
}

// Runs one save with whatever fault is armed; returns its result and checks
// the host's side of the contract.
int32_t runSave(const FileSave& c, const std::string& path) {
    SaveHost host;
    test::initSaveHost(host, c.w, c.h, c.P);
    // The seed depends on the case alone, so repeated runs save the same pixels. Without that,
    // allocation counts and file sizes would not be comparable from one fault position to the
    // next.
    test::fillPattern(host, c.w + c.P);
    if (c.rowCache) host.optionsToSet = FLT_OPTION_ROW_CACHE;
    // One number serves as both wanted width and height; 0 asks for the bitmap's own size.
    uint32_t wanted[2] = {c.wanted ? c.wanted : c.w, c.wanted ? c.wanted : c.h};
    SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbig, c.layers, wanted);
    const int32_t r = fltSave(&rq);
    const int begins = int(std::count(host.calls.begin(), host.calls.end(), "begin"));
    const int ends = int(std::count(host.calls.begin(), host.calls.end(), "end"));
    // A save that fails before the host is involved may show no call at all; otherwise there is
    // one begin and one end. The counts are equal in both cases.
    EXPECT_EQ(begins, ends);
    EXPECT_LE(ends, 1);
    if (ends == 1) {
        EXPECT_EQ(host.calls.back(), "end");
    }
    return r;
}

// The short-read test takes entry 2 by its index, so the layered, reordered case has to keep that
// place.
const FileSave kFileSaves[] = {
    {40, 30, 1, 0, false, 0},   // one layer
    {40, 30, 3, 0, true, 0},    // planes, packed buffer, row cache
    {64, 48, 1, 3, false, 0},   // three layers, reordered
    {64, 48, 2, 2, true, 20},   // extra halvings
};

TEST(SaveFaults, EveryAllocationFailureOfAFileSave) {
    test::HostControlsGuard guard;
    test::TempDir dir;
    const std::string path = dir.file("f.jbg");
    for (const FileSave& c : kFileSaves) {
        SCOPED_TRACE(describe(c));
        // n is the allocation that fails, counted from 1. A success means the save needed fewer
        // than n, so all of its allocations have had their turn and the loop can end.
        for (uint32_t n = 1;; ++n) {
            hostTestReset();
            hostTestFailAllocation(n);
            const int32_t r = runSave(c, path);
            hostTestFailAllocation(0);
            EXPECT_EQ(hostTestLiveBlocks(), 0u) << "allocation " << n;
            if (r == fltSuccess) {
                EXPECT_GT(n, 10u);  // the sweep reached past the set-up
                break;
            }
            ASSERT_EQ(r, fltErrNoMemory) << "allocation " << n;
            // Stops the sweep if no run ever succeeds, since the loop has no limit of its own.
            ASSERT_LT(n, 100000u);
        }
    }
}

TEST(SaveFaults, EveryShortWriteOfAFileSaveIsAWriteFailure) {
    test::HostControlsGuard guard;
    test::TempDir dir;
    const std::string path = dir.file("w.jbg");
    for (const FileSave& c : kFileSaves) {
        SCOPED_TRACE(describe(c));
        hostTestReset();
        // A run without a fault gives the file size from which the limits of the sweep are taken.
        ASSERT_EQ(runSave(c, path), fltSuccess);
        const size_t size = test::readFile(path).size();
        // The reordering writes every coded layer a second time, so the
        // budget that lets a save through can exceed the file size.
        bool passed = false;
        for (int64_t k = 0; k < int64_t(3 * size + 64) && !passed; ++k) {
            hostTestReset();
            hostTestShortWriteAfter(k);
            const int32_t r = runSave(c, path);
            hostTestShortWriteAfter(-1);
            EXPECT_EQ(hostTestLiveBlocks(), 0u) << "budget " << k;
            if (r == fltSuccess) {
                passed = true;
                // Each byte of the file has to be written at least once, so a budget smaller than
                // the file can never let a save succeed.
                EXPECT_GE(uint64_t(k), size);
            } else {
                ASSERT_EQ(r, fltErrWrite) << "budget " << k;
            }
        }
        EXPECT_TRUE(passed);
    }
}

TEST(SaveFaults, ShortWritesInsideLongStripesAreWriteFailures) {
    // Noise 4000 pixels wide: every 3-row stripe codes to more than 1024
    // bytes, so the sink drains inside the arithmetic coder, mid-stripe.
    test::HostControlsGuard guard;
    test::TempDir dir;
    const std::string path = dir.file("long.jbg");
    for (int32_t layers : {0, 2}) {
        SaveHost host;
        test::initSaveHost(host, 4000, 70, 1);
        // A fixed start value gives the same noise on each run. The bytes come from bits 16 to 23,
        // because the lowest bits of such a generator repeat after a few steps.
        uint32_t state = 17;
        for (uint8_t& b : host.image) {
            state = state * 1103515245u + 12345u;
            b = uint8_t(state >> 16);
        }
        auto save = [&] {
            SaveRequest rq = test::saveRequestFor(host, path.c_str(), fmtJbig, layers, nullptr);
            return fltSave(&rq);
        };
        hostTestReset();
        ASSERT_EQ(save(), fltSuccess);
        const int64_t size = int64_t(test::readFile(path).size());
        // 70 rows in stripes of 3 make 24 stripes, so a file above this size averages more than
        // 1024 bytes for each of them.
        ASSERT_GT(size, 24 * 1024);
        // Samples the budgets in steps of 331, about three for each 1024 bytes. All of them are
        // below the file size, so none may succeed.
        for (int64_t k = 0; k < size; k += 331) {
            hostTestReset();
            hostTestShortWriteAfter(k);
            EXPECT_EQ(save(), fltErrWrite) << "budget " << k;
            hostTestShortWriteAfter(-1);
            EXPECT_EQ(hostTestLiveBlocks(), 0u);
        }
    }
}

TEST(SaveFaults, ShortReadsWhileReorderingAreReported) {
    test::HostControlsGuard guard;
    test::TempDir dir;
    const std::string path = dir.file("r.jbg");
    // Three layers without the row cache or extra halvings; putting the layers in order reads
    // coded data back from the file.
    const FileSave c = kFileSaves[2];
    hostTestReset();
    ASSERT_EQ(runSave(c, path), fltSuccess);
    const size_t size = test::readFile(path).size();
    bool passed = false;
    for (int64_t k = 0; k < int64_t(3 * size) && !passed; ++k) {
        hostTestReset();
        hostTestShortReadAfter(k);
        const int32_t r = runSave(c, path);
        hostTestShortReadAfter(-1);
        EXPECT_EQ(hostTestLiveBlocks(), 0u);
        // A failed read during a save is reported with the write error too; there is no separate
        // result for it here.
        if (r == fltSuccess) passed = true;
        else ASSERT_EQ(r, fltErrWrite) << "budget " << k;
    }
    EXPECT_TRUE(passed);
}

TEST(SaveFaults, EveryAllocationFailureOfAMemorySave) {
    test::HostControlsGuard guard;
    for (uint32_t P : {1u, 4u}) {
        SaveHost host;
        test::initSaveHost(host, 50, 70, P);
        test::fillPattern(host, 3);
        uint8_t info[40] = {};
        const uint32_t w = 50, h = 70;
        std::memcpy(info + 4, &w, 4);
        std::memcpy(info + 8, &h, 4);
        info[14] = uint8_t(P);
        for (uint32_t n = 1;; ++n) {
            hostTestReset();
            hostTestFailAllocation(n);
            Bytes out(8192);
            uint32_t length = uint32_t(out.size());
            const int32_t r = fltSaveBuffer(host.image.data(), info, out.data(), &length, 0, 0, 0, 0, 0);
            hostTestFailAllocation(0);
            EXPECT_EQ(hostTestLiveBlocks(), 0u) << n;
            if (r == fltSuccess) break;
            ASSERT_EQ(r, fltErrNoMemory) << n;
            // Also on failure the length stays between the 20 header bytes and the room that was
            // given, so a caller can use it as a bound on the buffer.
            EXPECT_LE(length, out.size());
            EXPECT_GE(length, 20u);
        }
    }
}

}  // namespace
}  // namespace jbig
