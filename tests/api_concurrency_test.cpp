// The C library keeps no shared state: encoders and decoders on different
// threads at once give the results they give alone (named into the
// concurrency suite, which also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <thread>

#include "api_test_support.h"

namespace jbig::test {
namespace {

TEST(RobustnessConcurrency, CLibraryEncodersAndDecodersRunInParallel) {
    constexpr int kThreads = 8;
    std::vector<TestImage> images;
    std::vector<std::vector<uint8_t>> expected;
    for (int t = 0; t < kThreads; ++t) {
        images.push_back(t % 2 == 0 ? textLikePage(300 + 7 * uint32_t(t), 120, uint32_t(t))
                                    : noiseImage(90, 40, uint32_t(t), uint32_t(t)));
        expected.push_back(apiEncode(images.back(), nullptr));
    }
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            bool good = true;
            for (int round = 0; round < 5 && good; ++round) {
                const std::vector<uint8_t> stream = apiEncode(images[size_t(t)], nullptr);
                good = stream == expected[size_t(t)] && samePixels(images[size_t(t)], apiDecode(stream));
            }
            ok[size_t(t)] = good ? 1 : 0;
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[size_t(t)], 1) << "thread " << t;
}

}  // namespace
}  // namespace jbig::test
