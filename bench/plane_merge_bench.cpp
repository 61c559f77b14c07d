// Plane merging on delivery: the bit planes of a row packed into P-bit
// pixels, plainly or from Gray code, for the plane counts that take the
// 8-pixel bit-transpose step (8) and those that take the pixel-by-pixel
// step (2, 4, 12). Rows of 4096 pixels with a noise pattern in every plane.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "decoder/row_delivery.h"

namespace jbig::bench {
namespace {

constexpr uint32_t kWidth = 4096;

void mergeRow(benchmark::State& state) {
    const uint32_t P = uint32_t(state.range(0));
    const bool gray = state.range(1) != 0;
    const uint32_t bpl = (kWidth + 7) / 8;
    std::mt19937 rng(P);
    std::vector<std::vector<uint8_t>> planes(P, std::vector<uint8_t>(bpl));
    std::vector<const uint8_t*> rows(P);
    for (uint32_t p = 0; p < P; ++p) {
        for (uint8_t& b : planes[p]) b = uint8_t(rng());
        rows[p] = planes[p].data();
    }
    std::vector<uint8_t> out(size_t(P) * bpl);
    for (auto _ : state) {
        mergePlaneRows(rows.data(), P, kWidth, gray, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_pixel"] =
        benchmark::Counter(double(kWidth), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(mergeRow)
    ->Name("merge/row_4096/planes_gray")
    ->ArgsProduct({{2, 4, 8, 12}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace jbig::bench
