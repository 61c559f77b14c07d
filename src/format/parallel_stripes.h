// The stripe height of streams that decode in parallel: every stripe ends
// with SDRST, so each stripe is a run a decoder may take on its own. The
// lowest layer's rows are cut into runs of at most kParallelRunRows rows of
// equal height. Shorter stripes would cost more bytes (every SDRST starts the
// contexts afresh: on our pages 512 rows cost 0.1 to 1.4 %, 256 rows up to
// 4 %); an open height takes kParallelRunRows.
#pragma once

#include <cstdint>

namespace jbig {

inline constexpr uint32_t kParallelRunRows = 512;

// L0 for a lowest layer of `rows` rows (0xFFFFFFFF: open).
constexpr uint32_t parallelStripeRows(uint32_t rows) {
    if (rows == 0xFFFFFFFFu) return kParallelRunRows;
    const uint64_t runs = (uint64_t(rows) + kParallelRunRows - 1) / kParallelRunRows;
    return uint32_t(runs <= 1 ? (rows == 0 ? 1 : rows) : (uint64_t(rows) + runs - 1) / runs);
}

static_assert(parallelStripeRows(3508) == 502 && parallelStripeRows(512) == 512 && parallelStripeRows(513) == 257);

}  // namespace jbig
