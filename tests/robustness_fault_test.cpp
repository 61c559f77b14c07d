// Fault-injection sweeps over every entry point: each allocation of a call
// fails in turn, and reads and writes come up short at many offsets. Every
// case must end with its documented error (or with success and exactly the
// fault-free result), give back every host block, close every file it
// opened, and call the save callbacks as the host expects.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/host_test_controls.h"
#include "robustness_fixtures.h"
#include "support/stream_writer.h"

namespace jbig::robustness {
namespace {

struct Sample {
    const char* name;
    uint32_t width, height, planes, style;
    int32_t format;
    int32_t layers;
};

// Single-layer, progressive, multi-plane and palette images.
constexpr Sample kSamples[] = {
    {"bilevel", 64, 48, 1, 3, fmtJbigPlain, 0},
    {"progressive", 96, 80, 1, 2, fmtJbigPlainLsb, 3},
    {"planes4", 40, 30, 4, 2, fmtJbigPlain, 0},
    {"palette", 36, 20, 4, 1, fmtJbig, 0},
    {"palette-progressive", 64, 64, 2, 3, fmtJbig, 2},
    {"planes8-progressive", 32, 32, 8, 2, fmtJbigPlain, 2},
};

TestImage imageOf(const Sample& s) { return TestImage::make(s.width, s.height, s.planes, s.style, 3); }

// Offsets at which a read or write is cut short: every one of the first 64
// bytes, then about 60 more spread over the rest, and the very end.
std::vector<int64_t> cutOffsets(size_t size) {
    std::vector<int64_t> cuts;
    for (int64_t k = 0; k < 64 && k < int64_t(size); ++k) cuts.push_back(k);
    size_t step = size / 60 + 1;
    for (size_t k = 64; k < size; k += step) cuts.push_back(int64_t(k));
    if (size > 0) cuts.push_back(int64_t(size) - 1);
    return cuts;
}

// A sample saved fault-free: the reference file and the rows it loads to.
struct Reference {
    Bytes file;
    FileDecode rows;
    std::string path;
};

class RobustnessFault : public ::testing::Test {
protected:
    void SetUp() override {
        for (const Sample& s : kSamples) {
            SaveHost host(imageOf(s));
            Reference r;
            r.path = dir.file(std::string("ref-") + s.name);
            ASSERT_EQ(host.save(r.path, s.format, s.layers), fltSuccess) << s.name;
            r.file = test::readFile(r.path);
            r.rows = loadFromFile(r.path, s.format);
            ASSERT_EQ(r.rows.rc, fltSuccess) << s.name;
            ASSERT_EQ(r.rows.rows.size(), s.height) << s.name;
            refs.push_back(std::move(r));
        }
    }

    test::TempDir dir;
    test::HostControlsGuard guard;
    std::vector<Reference> refs;  // one per sample, in the order of kSamples
};

// Counts the allocations of a fault-free run of `call`.
template <class Call>
uint64_t allocationsOf(Call call) {
    hostTestReset();
    call();
    uint64_t n = hostTestAllocCount();
    hostTestReset();
    return n;
}

// Memory streams: those fltSaveBuffer writes (single-layer) and, from the test
// stream writer, a progressive two-plane one.
TEST_F(RobustnessFault, LoadBufferFailsEachAllocationCleanly) {
    std::vector<std::pair<std::string, Bytes>> streams;
    for (const Sample& s : kSamples)
        if (s.layers == 0) streams.emplace_back(s.name, saveToBuffer(imageOf(s)));
    test::StreamSpec spec;
    spec.D = 2;
    spec.L0 = 4;
    spec.ORDER = 3;
    spec.OPTIONS = 0x1C;
    streams.emplace_back("progressive-planes2", test::writeStream(spec, test::structuredImage(48, 40, 2, 8)));
    for (const auto& entry : streams) {
        const std::string& name = entry.first;
        const Bytes& stream = entry.second;  // a plain reference: lambdas below capture it
        ASSERT_FALSE(stream.empty()) << name;
        BufferDecode clean = loadFromBuffer(stream, 0xFFFF, 0xFFFF);
        ASSERT_EQ(clean.rc, fltSuccess) << name;
        uint64_t n = allocationsOf([&] { loadFromBuffer(stream, 0xFFFF, 0xFFFF); });
        ASSERT_GT(n, 0u);
        for (uint64_t k = 1; k <= n + 1; ++k) {
            hostTestReset();
            hostTestFailAllocation(uint32_t(k));
            BufferDecode d = loadFromBuffer(stream, 0xFFFF, 0xFFFF);
            uint64_t live = hostTestLiveBlocks();
            hostTestReset();  // an allocation number beyond the call stays armed otherwise
            EXPECT_EQ(live, 0u) << name << " allocation " << k;
            if (k <= n) {
                EXPECT_EQ(d.rc, fltErrNoMemory) << name << " allocation " << k << " of " << n;
            } else {
                EXPECT_EQ(d.rc, fltSuccess) << name;
                EXPECT_EQ(d.output, clean.output) << name;
            }
        }
    }
}

TEST_F(RobustnessFault, SaveBufferFailsEachAllocationCleanly) {
    for (const Sample& s : kSamples) {
        TestImage image = imageOf(s);
        Bytes clean = saveToBuffer(image);
        ASSERT_FALSE(clean.empty()) << s.name;
        uint64_t n = allocationsOf([&] { saveToBuffer(image); });
        for (uint64_t k = 1; k <= n + 1; ++k) {
            hostTestReset();
            hostTestFailAllocation(uint32_t(k));
            int32_t rc = 0;
            Bytes out = saveToBuffer(image, &rc);
            uint64_t live = hostTestLiveBlocks();
            hostTestReset();
            EXPECT_EQ(live, 0u) << s.name << " allocation " << k;
            if (k <= n) {
                EXPECT_EQ(rc, fltErrNoMemory) << s.name << " allocation " << k << " of " << n;
            } else {
                EXPECT_EQ(rc, fltSuccess) << s.name;
                EXPECT_EQ(out, clean) << s.name;
            }
        }
    }
}

TEST_F(RobustnessFault, LoadFileFailsEachAllocationCleanly) {
    for (size_t i = 0; i < refs.size(); ++i) {
        const Sample& s = kSamples[i];
        const FileDecode& clean = refs[i].rows;
        const std::string& path = refs[i].path;
        uint64_t n = allocationsOf([&] { loadFromFile(path, s.format); });
        int freeBefore = lowestFreeDescriptor();
        for (uint64_t k = 1; k <= n + 1; ++k) {
            hostTestReset();
            hostTestFailAllocation(uint32_t(k));
            FileDecode d = loadFromFile(path, s.format);
            uint64_t live = hostTestLiveBlocks();
            hostTestReset();
            EXPECT_EQ(live, 0u) << s.name << " allocation " << k;
            EXPECT_EQ(lowestFreeDescriptor(), freeBefore) << s.name << " allocation " << k;
            if (k <= n) {
                EXPECT_EQ(d.rc, fltErrNoMemory) << s.name << " allocation " << k << " of " << n;
                // Whatever reached the host before the failure is right.
                for (const auto& [y, row] : d.rows) EXPECT_EQ(row, clean.rows.at(y)) << s.name << " row " << y;
            } else {
                EXPECT_EQ(d.rc, fltSuccess) << s.name;
                EXPECT_EQ(d.rows, clean.rows) << s.name;
            }
        }
    }
}

TEST_F(RobustnessFault, LoadFileShortReadsEndCleanly) {
    for (size_t i = 0; i < refs.size(); ++i) {
        const Sample& s = kSamples[i];
        const Bytes& file = refs[i].file;
        const FileDecode& clean = refs[i].rows;
        const std::string& path = refs[i].path;
        int freeBefore = lowestFreeDescriptor();
        for (int64_t k : cutOffsets(file.size())) {
            hostTestReset();
            hostTestShortReadAfter(k);
            FileDecode d = loadFromFile(path, s.format);
            uint64_t live = hostTestLiveBlocks();
            hostTestReset();
            EXPECT_EQ(live, 0u) << s.name << " cut at " << k;
            EXPECT_EQ(lowestFreeDescriptor(), freeBefore) << s.name << " cut at " << k;
            EXPECT_EQ(d.repeatedRows, 0u) << s.name << " cut at " << k;
            if (k < 20) {
                EXPECT_EQ(d.rc, fltErrRead) << s.name << " cut at " << k;
                EXPECT_TRUE(d.rows.empty());
                continue;
            }
            // A file that reads short behaves as one that ends there: the
            // palette comment, when cut, is an error; cut stripe data ends the
            // load with success after the complete rows.
            EXPECT_TRUE(d.rc == fltSuccess || d.rc == fltErrRead) << s.name << " cut at " << k << ": " << d.rc;
            for (const auto& [y, row] : d.rows) EXPECT_EQ(row, clean.rows.at(y)) << s.name << " row " << y;
        }
    }
}

TEST_F(RobustnessFault, InfoAndEnumerationShortReadsEndCleanly) {
    for (size_t i = 0; i < refs.size(); ++i) {
        const Sample& s = kSamples[i];
        const std::string& path = refs[i].path;
        int freeBefore = lowestFreeDescriptor();
        for (int64_t k = 0; k <= 40; ++k) {
            test::HostFile handle(path);
            ASSERT_GE(handle.handle(), 0);
            FileInfo info{};
            InfoRequest request{handle.handle(), &info, 0, 0};
            hostTestReset();
            hostTestShortReadAfter(k);
            int32_t rc = fltInfo(&request);
            EXPECT_EQ(hostTestLiveBlocks(), 0u) << s.name << " cut at " << k;
            hostTestReset();
            if (k < 20) {
                EXPECT_EQ(rc, fltErrRead) << s.name << " cut at " << k;
            } else {
                EXPECT_TRUE(rc == fltSuccess || rc == fltErrRead) << s.name << " cut at " << k << ": " << rc;
            }
            if (rc == fltSuccess) {
                EXPECT_EQ(info.width, s.width);
                EXPECT_EQ(info.height, s.height);
            }

            int32_t count = 0;
            DimensionEntry entries[8] = {};
            EnumRequest enumRequest{path.c_str(), entries, &count};
            hostTestReset();
            hostTestShortReadAfter(k);
            rc = fltEnumDimensions(&enumRequest);
            EXPECT_EQ(hostTestLiveBlocks(), 0u) << s.name << " cut at " << k;
            hostTestReset();
            // The trailing marker is read first (2 bytes), then the header.
            if (k < 22) {
                EXPECT_EQ(rc, fltErrRead) << s.name << " cut at " << k;
            } else {
                EXPECT_EQ(rc, fltSuccess) << s.name << " cut at " << k;
            }
        }
        EXPECT_EQ(lowestFreeDescriptor(), freeBefore) << s.name;
    }
}

TEST_F(RobustnessFault, SaveFileFailsEachAllocationCleanly) {
    for (size_t i = 0; i < refs.size(); ++i) {
        const Sample& s = kSamples[i];
        const Bytes& file = refs[i].file;
        std::string path = dir.file(std::string("out-") + s.name);
        uint64_t n = allocationsOf([&] { SaveHost(imageOf(s)).save(path, s.format, s.layers); });
        int freeBefore = lowestFreeDescriptor();
        for (uint64_t k = 1; k <= n + 1; ++k) {
            std::remove(path.c_str());
            SaveHost host(imageOf(s));
            hostTestReset();
            hostTestFailAllocation(uint32_t(k));
            int32_t rc = host.save(path, s.format, s.layers);
            uint64_t live = hostTestLiveBlocks();
            hostTestReset();
            EXPECT_EQ(live, 0u) << s.name << " allocation " << k;
            EXPECT_EQ(lowestFreeDescriptor(), freeBefore) << s.name << " allocation " << k;
            EXPECT_EQ(host.endCalls, host.beginCalls) << s.name << " allocation " << k;
            EXPECT_LE(host.beginCalls, 1);
            if (k <= n) {
                EXPECT_EQ(rc, fltErrNoMemory) << s.name << " allocation " << k << " of " << n;
            } else {
                EXPECT_EQ(rc, fltSuccess) << s.name;
                EXPECT_EQ(test::readFile(path), file) << s.name;
            }
        }
    }
}

// Cuts the output's writes short (and, for the progressive saves that move
// layers inside the output file, its reads): the save must fail, never
// report success over a damaged file.
TEST_F(RobustnessFault, SaveFileShortWritesAndReadsNeverSucceedDamaged) {
    for (size_t i = 0; i < refs.size(); ++i) {
        const Sample& s = kSamples[i];
        const Bytes& file = refs[i].file;
        std::string path = dir.file(std::string("out-") + s.name);
        int freeBefore = lowestFreeDescriptor();
        for (int reads = 0; reads < 2; ++reads) {
            if (reads && s.layers == 0) continue;  // single-layer saves read nothing back
            for (int64_t k : cutOffsets(file.size() * (reads ? 2 : 1))) {
                std::remove(path.c_str());
                SaveHost host(imageOf(s));
                hostTestReset();
                if (reads) hostTestShortReadAfter(k);
                else hostTestShortWriteAfter(k);
                int32_t rc = host.save(path, s.format, s.layers);
                uint64_t live = hostTestLiveBlocks();
                hostTestReset();
                const char* what = reads ? " read cut at " : " write cut at ";
                EXPECT_EQ(live, 0u) << s.name << what << k;
                EXPECT_EQ(lowestFreeDescriptor(), freeBefore) << s.name << what << k;
                EXPECT_EQ(host.beginCalls, 1) << s.name << what << k;
                EXPECT_EQ(host.endCalls, 1) << s.name << what << k;
                if (rc == fltSuccess) {
                    EXPECT_EQ(test::readFile(path), file) << s.name << what << k << " reported success";
                } else if (!reads) {
                    EXPECT_EQ(rc, fltErrWrite) << s.name << what << k;
                } else {
                    EXPECT_LT(rc, 1) << s.name << what << k;
                }
            }
        }
    }
}

// A file whose header leaves the height open and announces it with NEWLEN:
// every entry point scans the file for it first, a block at a time, so a
// failing allocation only ever meets the decoder's own buffers.
TEST_F(RobustnessFault, NewLenScanNeedsNoMemory) {
    test::StreamSpec spec;
    spec.L0 = 8;
    spec.OPTIONS = 0x28;  // VLENGTH, TPBON
    spec.headerYD = 0xFFFFFFFF;
    spec.inserts.push_back({1, test::newLenSegment(24)});
    test::PixelImage image = test::structuredImage(40, 24, 1, 3);
    std::string path = dir.file("newlen.jbg");
    ASSERT_TRUE(test::writeFile(path, test::writeStream(spec, image)));
    FileDecode clean = loadFromFile(path, fmtJbigPlain);
    ASSERT_EQ(clean.rc, fltSuccess);
    ASSERT_EQ(clean.rows.size(), 24u);

    uint64_t n = allocationsOf([&] { loadFromFile(path, fmtJbigPlain); });
    for (uint64_t k = 1; k <= n + 1; ++k) {
        hostTestReset();
        hostTestFailAllocation(uint32_t(k));
        FileDecode d = loadFromFile(path, fmtJbigPlain);
        uint64_t live = hostTestLiveBlocks();
        hostTestReset();
        EXPECT_EQ(live, 0u) << "allocation " << k;
        if (k <= n) {
            EXPECT_EQ(d.rc, fltErrNoMemory) << "allocation " << k << " of " << n;
        } else {
            EXPECT_EQ(d.rows, clean.rows);
        }
    }

    test::HostFile handle(path);
    FileInfo info{};
    InfoRequest request{handle.handle(), &info, 0, 0};
    // The scan reads a block at a time: the information entry points need
    // no memory from the kernel.
    hostTestFailAllocation(1);
    EXPECT_EQ(fltInfo(&request), fltSuccess);
    EXPECT_EQ(info.height, 24u);
    EXPECT_EQ(hostTestAllocCount(), 0u);
    hostTestReset();
    int32_t count = 0;
    EnumRequest enumRequest{path.c_str(), nullptr, &count};
    hostTestFailAllocation(1);
    EXPECT_EQ(fltEnumDimensions(&enumRequest), fltSuccess);
    EXPECT_EQ(hostTestAllocCount(), 0u);
    hostTestReset();
}

}  // namespace
}  // namespace jbig::robustness
