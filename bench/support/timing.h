// Wall-clock timing of a repeated operation: the median of several runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace jbig::bench {

// Runs fn() `runs` times (after one untimed warm-up run) and returns the
// median duration in seconds.
template <typename Fn>
double medianSeconds(int runs, Fn&& fn) {
    fn();
    std::vector<double> times;
    times.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 == 1 ? times[n / 2] : 0.5 * (times[n / 2 - 1] + times[n / 2]);
}

}  // namespace jbig::bench
