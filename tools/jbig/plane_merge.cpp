// Plane merging done by the program: see plane_merge.h.
#include "jbig/plane_merge.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "format/gray_code.h"

namespace jbig::tools {
namespace {

// Sum of absolute differences between each pixel and its right and lower
// neighbours, with the values mapped through table, over `count` packed rows.
uint64_t roughness(const uint8_t* rows, size_t stride, uint32_t width, uint32_t count, uint32_t bits,
                   const std::vector<uint32_t>& table) {
    uint64_t sum = 0;
    // above holds the previous row's mapped values and here the current ones; swapping them saves
    // mapping each row twice.
    std::vector<uint32_t> above(width), here(width);
    for (uint32_t y = 0; y < count; ++y) {
        const uint8_t* row = rows + size_t(y) * stride;
        for (uint32_t x = 0; x < width; ++x) here[x] = table[getSample(row, x, bits)];
        // Written as x + 1 < width so that a width of 0 does not wrap. The signed 64-bit
        // difference may go negative before abs: mapped values 3, 5, 4 add 2 + 1 = 3.
        for (uint32_t x = 0; x + 1 < width; ++x) sum += uint64_t(std::abs(int64_t(here[x]) - here[x + 1]));
        if (y > 0)
            for (uint32_t x = 0; x < width; ++x) sum += uint64_t(std::abs(int64_t(here[x]) - above[x]));
        std::swap(above, here);
    }
    return sum;
}

}  // namespace

uint32_t measuredRows(uint32_t width, uint32_t bits, uint32_t height) {
    constexpr size_t kSampleBytes = size_t(4) << 20;
    const size_t stride = std::max<size_t>(packedRowBytes(width, bits), 1);
    // With a stride of 2500 bytes, 4194304 / 2500 gives 1677 rows, or all 1000 of an image that
    // high. A row longer than the sample still gives 1, and raising height to at least 1 keeps
    // clamp's bounds in order.
    return uint32_t(std::clamp<size_t>(kSampleBytes / stride, 1, std::max<uint32_t>(height, 1)));
}

void mapRow(uint8_t* row, uint32_t width, uint32_t bits, const std::vector<uint32_t>& table) {
    // The sample itself is the index, so table needs an entry for each of the 1 << bits values.
    for (uint32_t x = 0; x < width; ++x) putSample(row, x, bits, table[getSample(row, x, bits)]);
}

void mapValues(Image& img, const std::vector<uint32_t>& table) {
    for (uint32_t y = 0; y < img.height; ++y) mapRow(img.row(y), img.width, img.bits, table);
}

std::vector<uint32_t> grayTable(uint32_t bits) {
    // bits must stay below 32, or the 32-bit counter could not reach the table's end.
    std::vector<uint32_t> t(size_t(1) << bits);
    for (uint32_t v = 0; v < t.size(); ++v) t[v] = valueOfPlainMergedGray(v, bits);
    return t;
}

void measurePlaneCoding(DecodePlan& plan, const uint8_t* rows, size_t stride, uint32_t width, uint32_t count,
                        TaskResult& result) {
    std::vector<uint32_t> identity(size_t(1) << plan.P), gray = grayTable(plan.P);
    for (uint32_t v = 0; v < identity.size(); ++v) identity[v] = v;
    const uint64_t plain = roughness(rows, stride, width, count, plan.P, identity);
    const uint64_t coded = roughness(rows, stride, width, count, plan.P, gray);
    // A tie goes to plain: on a single-coloured sample both sums are 0.
    plan.gray = coded < plain;
    // The decision is made once; later layers follow plan.gray. grayByProgram is set with it
    // because the rows arrive plain-merged and still need mapping through the Gray table.
    plan.measure = false;
    plan.grayByProgram = plan.gray;
    result.warnings.push_back(
        "the file does not say how its " + std::to_string(plan.P) + " planes are coded: took " +
        (plan.gray ? "Gray-coded" : "plain") + " planes, the smoother merge (neighbour differences " +
        std::to_string(plan.gray ? coded : plain) + " against " + std::to_string(plan.gray ? plain : coded) +
        " over the first " + std::to_string(count) + (count == 1 ? " row" : " rows") + "); --planes " +
        (plan.gray ? "plain" : "gray") + " takes the other");
}

}  // namespace jbig::tools
