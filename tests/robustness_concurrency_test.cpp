// Many threads saving, loading and querying different files at once must get
// exactly what the same calls give one after the other: the module keeps no mutable
// global data, and the host kernel's test counters are per thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host_test_controls.h"
#include "robustness_fixtures.h"

namespace jbig::robustness {
namespace {

struct Job {
    TestImage image;
    int32_t format;
    int32_t layers;
};

// What one job produces: the memory stream, the file, and the rows of both
// read back.
struct Outcome {
    int32_t saveBufferRc = 0, saveFileRc = 0;
    Bytes stream, file;
    BufferDecode fromBuffer;
    FileDecode fromFile;
    int32_t infoRc = 0, enumRc = 0, layerCount = 0;
    FileInfo info{};
    uint64_t liveBlocksAfter = 0;
};

Outcome run(const Job& job, const std::string& path) {
    Outcome o;
    hostTestReset();
    o.stream = saveToBuffer(job.image, &o.saveBufferRc);
    o.fromBuffer = loadFromBuffer(o.stream, job.image.width, int32_t(job.image.height));
    SaveHost host(job.image);
    o.saveFileRc = host.save(path, job.format, job.layers);
    o.file = test::readFile(path);
    o.fromFile = loadFromFile(path, job.format);
    test::HostFile handle(path);
    InfoRequest request{handle.handle(), &o.info, job.image.width / 3, 0};
    o.infoRc = fltInfo(&request);
    EnumRequest enumRequest{path.c_str(), nullptr, &o.layerCount};
    o.enumRc = fltEnumDimensions(&enumRequest);
    o.liveBlocksAfter = hostTestLiveBlocks();
    return o;
}

void expectSame(const Outcome& got, const Outcome& want, size_t job) {
    EXPECT_EQ(got.saveBufferRc, want.saveBufferRc) << "job " << job;
    EXPECT_EQ(got.saveFileRc, want.saveFileRc) << "job " << job;
    EXPECT_EQ(got.stream, want.stream) << "job " << job;
    EXPECT_EQ(got.file, want.file) << "job " << job;
    EXPECT_EQ(got.fromBuffer.rc, want.fromBuffer.rc) << "job " << job;
    EXPECT_EQ(got.fromBuffer.output, want.fromBuffer.output) << "job " << job;
    EXPECT_EQ(got.fromFile.rc, want.fromFile.rc) << "job " << job;
    EXPECT_EQ(got.fromFile.rows, want.fromFile.rows) << "job " << job;
    EXPECT_EQ(got.infoRc, want.infoRc) << "job " << job;
    EXPECT_EQ(std::memcmp(&got.info, &want.info, sizeof got.info), 0) << "job " << job;
    EXPECT_EQ(got.enumRc, want.enumRc) << "job " << job;
    EXPECT_EQ(got.layerCount, want.layerCount) << "job " << job;
    EXPECT_EQ(got.liveBlocksAfter, 0u) << "job " << job;
}

TEST(RobustnessConcurrency, ParallelLoadsAndSavesMatchSerialOnes) {
    static constexpr uint32_t kPlanes[] = {1, 2, 4, 8, 1, 3};
    static constexpr int32_t kFormats[] = {fmtJbig, fmtJbigPlain, fmtJbigPlainLsb};
    std::vector<Job> jobs;
    for (uint32_t i = 0; i < 24; ++i) {
        uint32_t planes = kPlanes[i % 6];
        jobs.push_back(Job{TestImage::make(40 + 7 * i, 32 + 5 * (i % 7), planes, i % 4, i),
                           kFormats[i % 3], int32_t(i % 4)});
    }
    test::TempDir dir;
    std::vector<Outcome> serial;
    for (size_t j = 0; j < jobs.size(); ++j) {
        serial.push_back(run(jobs[j], dir.file("serial-" + std::to_string(j))));
        ASSERT_EQ(serial.back().saveBufferRc, fltSuccess) << "job " << j;
        ASSERT_EQ(serial.back().saveFileRc, fltSuccess) << "job " << j;
        ASSERT_EQ(serial.back().fromFile.rc, fltSuccess) << "job " << j;
        ASSERT_EQ(serial.back().infoRc, fltSuccess) << "job " << j;
    }

    // Every thread runs every job, each on its own file, starting at a
    // different job so that different images are in flight together.
    constexpr size_t kThreads = 8;
    std::vector<std::vector<Outcome>> parallel(kThreads, std::vector<Outcome>(jobs.size()));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < int(kThreads)) std::this_thread::yield();
            for (size_t n = 0; n < jobs.size(); ++n) {
                size_t j = (n + t * 3) % jobs.size();
                parallel[t][j] = run(jobs[j], dir.file("t" + std::to_string(t) + "-" + std::to_string(j)));
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (size_t t = 0; t < kThreads; ++t)
        for (size_t j = 0; j < jobs.size(); ++j) expectSame(parallel[t][j], serial[j], j);
}

}  // namespace
}  // namespace jbig::robustness
