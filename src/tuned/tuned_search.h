// The tuned search over whole planes of a single-layer image: which template,
// which stripe height L0 and which AT offset for every stripe and plane give
// the smallest estimated stream. Every estimate comes from counting coders
// (cost_coder.h) driven by one shared pass per template and plane
// (at_cost_scan.h); the stripe layout follows from the priced blocks
// (stripe_plan.h).
#pragma once

#include <cstdint>

#include "encoder/coding_params.h"
#include "format/parallel_stripes.h"
#include "parallel/worker_pool.h"

namespace jbig {

// Search modes of the request fields below.
inline constexpr int32_t kTemplateAuto = -1;
inline constexpr int32_t kAtSearch = -1;
inline constexpr int32_t kAtStatistics = -2;

struct TunedSearchRequest {
    int32_t lowTemplate;  // kTemplateAuto, or a LowTemplate value
    uint32_t MX;          // 0 .. 127
    int32_t atOffset;     // kAtSearch, kAtStatistics, or a fixed TX
    uint32_t L0;          // 0: choose; else fixed (capped at the height)
    bool tpbon;
    // null: one scan after another; else the scans of each step (the
    // planes, the templates and groups of AT candidates) run side by side on
    // it. The choice and the estimate are the same: every candidate's figures
    // are its own, summed in plane order.
    WorkerPool* pool = nullptr;
    // Expected work per plane (e.g. quickPlaneBits), or null: with a pool,
    // the heaviest planes' scans are handed out first.
    const uint64_t* planeWeight = nullptr;
    // With L0 0 and one plane: the stripes end with SDRST and the height is
    // chosen among those that cut the plane into runs for parallel decoding
    // (chooseParallelStripes), from this profile of its lines; null: for size.
    const ParallelRowProfile* parallelRows = nullptr;
};

// Planes of one image, one bit per pixel, `bytesPerLine` apart, padding 0.
struct PlaneSet {
    const uint8_t* const* planes;
    uint32_t count;
    uint32_t width;
    uint32_t height;
    uint32_t bytesPerLine;
};

struct TunedPlan {
    LowTemplate lowTemplate;
    uint32_t L0;           // lines per stripe (the height for one stripe)
    uint32_t stripeCount;
    uint8_t* tx;           // stripeCount x planes TX values, [stripe * planes + plane]; coreAlloc
    uint64_t bits;         // estimated size of the stripe data
};

// Fills *plan; the caller frees plan->tx with releasePlan. With kAtStatistics
// the plan's offsets are all 0 and only the template and L0 are chosen (the
// statistics rule decides the offsets while coding). Returns 1,
// kCoreNoMemory or kCoreInvalidArgument.
int32_t searchPlan(const PlaneSet& image, const TunedSearchRequest& request, TunedPlan* plan);
void releasePlan(TunedPlan* plan);

// Estimated bits of every plane of `imageCount` images coded with the
// three-line template, the AT pixel at its default place and every line
// scanned `lineStep` apart: the quick estimate that compares plain with
// Gray-coded planes. bits receives one figure per plane, the images' planes
// one after another. pool: as in TunedSearchRequest. Returns 1 or
// kCoreNoMemory.
int32_t quickPlaneBits(const PlaneSet* images, uint32_t imageCount, uint32_t lineStep, bool tpbon, WorkerPool* pool,
                       uint64_t* bits);

}  // namespace jbig
