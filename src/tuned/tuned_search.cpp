// The tuned search over whole planes: see tuned_search.h.
//
// Per plane: when there are more AT candidates than kFinalists, a screening
// scan over every kScreenStep-th line prices all of them and keeps the
// default place and the kFinalists - 1 cheapest others; then a full scan
// prices the finalists per block of kBlockLines lines. The blocks give L0
// and the offset of every stripe (stripe_plan.h). With the template left
// open, both templates are screened and the smaller screening total wins.
//
// Every scan is a slice: one plane, one template, a group of candidates.
// A candidate's counting coder sees the same decisions in whichever group it
// is scanned (a white run is priced as those decisions one by one), so the
// slices of a phase may run side by side on the request's pool, grouped in
// any way, and give the bits of one scan over all candidates. With a pool a
// phase cuts its scans into groups until it has kSlicesPerThread slices per
// thread (no further: every slice repeats the pass that forms the shared
// context bits) and hands them out largest first (weighed by an earlier
// estimate of the plane), so that the threads end close together.
#include "tuned/tuned_search.h"

#include <algorithm>

#include "encoder/encoder_memory.h"
#include "format/layers.h"
#include "format/core_result.h"
#include "tuned/at_cost_scan.h"
#include "tuned/stripe_plan.h"

namespace jbig {

namespace {

inline constexpr uint32_t kFinalists = 3;
inline constexpr uint32_t kScreenStep = 7;
inline constexpr uint32_t kBlockLines = 16;
inline constexpr uint64_t kClearLead = 20;  // 5 %
inline constexpr uint32_t kSlicesPerThread = 1;

// Counting coders and scan memory of one thread's slices.
struct ScanScratch {
    CostCoder* coders = nullptr;
    AtScanWork work{nullptr, nullptr};

    int32_t init(uint32_t width, uint32_t coderCount) {
        coders = allocArray<CostCoder>(coderCount);
        if (coders == nullptr) return kCoreNoMemory;
        return allocScanWork(&work, width);
    }
    ~ScanScratch() {
        freeBlock(coders);
        freeScanWork(&work);
    }
};

// One scan: `lines` under `settings` for `candidates`, their bits added into
// bits[block * candidates.count + k] (zeroed by the phase).
struct ScanSlice {
    AtScanLines lines;
    AtScanSettings settings;
    AtCandidates candidates;
    uint64_t* bits;
    uint64_t weight;  // expected work, for the order of hand-out
    int32_t result;
};

void resetCoders(CostCoder* coders, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) resetCostCoder(&coders[k]);
}

void scanSlice(ScanSlice* slice, ScanScratch* scratch) {
    resetCoders(scratch->coders, slice->candidates.count);
    scanAtCosts(slice->lines, slice->settings, slice->candidates, scratch->coders, &scratch->work, slice->bits);
    slice->result = kCoreOk;
}

struct SliceRun {
    ScanSlice* slices;
    const uint32_t* order;
};

void sliceTask(void* context, uint32_t i) {
    const auto* run = static_cast<const SliceRun*>(context);
    ScanSlice* slice = &run->slices[run->order[i]];
    ScanScratch scratch;
    slice->result = scratch.init(slice->lines.width, slice->candidates.count);
    if (slice->result == kCoreOk) scanSlice(slice, &scratch);
}

// Runs every slice: on the pool, heaviest first, or one after another on the
// calling thread. Returns 1 or kCoreNoMemory.
int32_t runSlices(WorkerPool* pool, ScanSlice* slices, uint32_t count) {
    if (count == 0) return kCoreOk;
    if (pool == nullptr || count == 1) {
        ScanScratch scratch;
        const int32_t r = scratch.init(slices[0].lines.width, 128);
        if (r != kCoreOk) return r;
        for (uint32_t i = 0; i < count; ++i) scanSlice(&slices[i], &scratch);
        return kCoreOk;
    }
    uint32_t* order = allocArray<uint32_t>(count);
    if (order == nullptr) return kCoreNoMemory;
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order, order + count, [slices](uint32_t a, uint32_t b) {
        return slices[a].weight != slices[b].weight ? slices[a].weight > slices[b].weight : a < b;
    });
    SliceRun run{slices, order};
    runWorkerTasks(pool, count, sliceTask, &run);
    freeBlock(order);
    for (uint32_t i = 0; i < count; ++i)
        if (slices[i].result != kCoreOk) return slices[i].result;
    return kCoreOk;
}

// Groups a scan of `candidates` is cut into when a phase has `scans` scans.
uint32_t groupsPerScan(const WorkerPool* pool, uint32_t scans, uint32_t candidates) {
    const uint32_t threads = workerPoolThreads(pool);
    if (threads <= 1 || scans == 0) return 1;
    const uint32_t groups = ceilDiv(kSlicesPerThread * threads, scans);
    return std::max(1u, std::min(groups, candidates));
}

// Group g of `groups` near-equal runs of consecutive candidates.
AtCandidates candidateGroup(const AtCandidates& all, uint32_t groups, uint32_t g) {
    const uint32_t from = all.count * g / groups, to = all.count * (g + 1) / groups;
    AtCandidates out{};
    for (uint32_t k = from; k < to; ++k) out.tx[out.count++] = all.tx[k];
    return out;
}

// A zeroed array of the core's memory, freed with its scope.
template <typename T>
struct Block {
    T* data = nullptr;
    bool ok;
    explicit Block(uint64_t count) : data(count != 0 ? allocArray<T>(count) : nullptr), ok(count == 0 || data != nullptr) {
        if (data != nullptr)
            for (uint64_t i = 0; i < count; ++i) data[i] = T{};
    }
    ~Block() { freeBlock(data); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
};

// Working memory of the pricing of one template: per plane its candidates
// and priced blocks.
struct TemplateScan {
    PlaneBlockCosts* costs = nullptr;
    uint64_t** blockBits = nullptr;
    uint32_t planes = 0;
    StripeChoice choice{};

    ~TemplateScan() {
        if (blockBits != nullptr)
            for (uint32_t p = 0; p < planes; ++p) freeBlock(blockBits[p]);
        freeBlock(blockBits);
        freeBlock(costs);
    }
};

AtCandidates candidatesFor(const TunedSearchRequest& request, LowTemplate tmpl) {
    if (request.atOffset == kAtSearch) return allCandidates(tmpl, request.MX);
    AtCandidates one{};
    one.tx[0] = request.atOffset > 0 ? uint8_t(request.atOffset) : 0;
    one.count = 1;
    return one;
}

AtScanLines wholePlane(const PlaneSet& image, uint32_t p) {
    return AtScanLines{image.planes[p], image.width, image.bytesPerLine, 0, image.height, 0};
}

// Keeps the default place and the cheapest others, in candidate order; a
// runner-up more than kClearLead behind the cheapest is dropped.
AtCandidates finalistsOf(const AtCandidates& all, const uint64_t* bits) {
    bool keep[128] = {};
    keep[0] = true;  // tx 0 is always candidate 0
    uint64_t cheapest = 0;
    for (uint32_t round = 1; round < kFinalists; ++round) {
        int32_t best = -1;
        for (uint32_t k = 1; k < all.count; ++k)
            if (!keep[k] && (best < 0 || bits[k] < bits[best])) best = int32_t(k);
        if (best < 0) break;
        if (round == 1) cheapest = bits[best];
        else if (bits[best] > cheapest + cheapest / kClearLead) break;
        keep[best] = true;
    }
    AtCandidates out{};
    for (uint32_t k = 0; k < all.count; ++k)
        if (keep[k]) out.tx[out.count++] = all.tx[k];
    return out;
}

// Screening of `templateCount` templates: every plane's finalists under
// template t into finalists[t * planes + p], its cheapest screened cost into
// cheapest[t * planes + p] and, with `wantTotal`, the sum over the planes into
// totals[t] (what the templates are compared by). A plane with no more
// candidates than finalists is screened only for that sum. planeWeight (per
// plane, may be null) orders the slices.
int32_t screenTemplates(const PlaneSet& image, const TunedSearchRequest& request, const LowTemplate* templates,
                        uint32_t templateCount, bool wantTotal, const uint64_t* planeWeight, AtCandidates* finalists,
                        uint64_t* cheapest, uint64_t* totals) {
    const uint32_t P = image.count;
    // Screened bits: 128 per template and plane, candidate k at k.
    Block<uint64_t> bits(uint64_t(templateCount) * P * 128);
    uint32_t scans = 0, mostCandidates = 1;
    for (uint32_t t = 0; t < templateCount; ++t) {
        const AtCandidates cands = candidatesFor(request, templates[t]);
        if (cands.count > kFinalists || wantTotal) scans += P;
        mostCandidates = std::max(mostCandidates, cands.count);
    }
    const uint32_t groups = groupsPerScan(request.pool, scans, mostCandidates);
    Block<ScanSlice> slices(uint64_t(scans) * groups);
    if (!bits.ok || !slices.ok) return kCoreNoMemory;
    uint32_t n = 0;
    for (uint32_t t = 0; t < templateCount; ++t) {
        const AtCandidates cands = candidatesFor(request, templates[t]);
        if (cands.count <= kFinalists && !wantTotal) continue;
        // More candidates, sparser lines: the screening costs about as much
        // for any MX. Odd steps do not alias with screens of 2^k lines.
        const uint32_t step = (kScreenStep * ((cands.count + 15) / 16)) | 1;
        const AtScanSettings screen{templates[t], request.tpbon, step, image.height};
        const uint32_t cut = std::min(groups, cands.count);
        for (uint32_t p = 0; p < P; ++p) {
            uint64_t* planeBits = bits.data + (uint64_t(t) * P + p) * 128;
            for (uint32_t g = 0; g < cut; ++g) {
                const uint32_t first = cands.count * g / cut;
                const AtCandidates group = candidateGroup(cands, cut, g);
                const uint64_t weight = (planeWeight != nullptr ? planeWeight[p] : 1) * group.count;
                slices.data[n++] = ScanSlice{wholePlane(image, p), screen, group, planeBits + first, weight, 0};
            }
        }
    }
    const int32_t r = runSlices(request.pool, slices.data, n);
    if (r != kCoreOk) return r;
    for (uint32_t t = 0; t < templateCount; ++t) {
        const AtCandidates cands = candidatesFor(request, templates[t]);
        const bool screened = cands.count > kFinalists || wantTotal;
        if (totals != nullptr) totals[t] = 0;
        for (uint32_t p = 0; p < P; ++p) {
            const uint64_t* planeBits = bits.data + (uint64_t(t) * P + p) * 128;
            AtCandidates& out = finalists[t * P + p];
            out = cands.count > kFinalists ? finalistsOf(cands, planeBits) : cands;
            uint64_t least = 0;
            if (screened) {
                least = planeBits[0];
                for (uint32_t k = 1; k < cands.count; ++k) least = std::min(least, planeBits[k]);
            }
            cheapest[t * P + p] = least;
            if (totals != nullptr) totals[t] += least;
        }
    }
    return kCoreOk;
}

// Every plane's block costs for its finalists under one template, then the
// stripe choice. planeWeight (per plane) orders the slices.
int32_t priceTemplate(const PlaneSet& image, const TunedSearchRequest& request, LowTemplate tmpl,
                      uint32_t blockLines, const AtCandidates* finalists, const uint64_t* planeWeight,
                      TemplateScan* scan) {
    const uint32_t P = image.count;
    const uint32_t blocks = ceilDiv(image.height, blockLines);
    scan->costs = allocArray<PlaneBlockCosts>(P);
    scan->blockBits = allocArray<uint64_t*>(P);
    if (scan->costs == nullptr || scan->blockBits == nullptr) return kCoreNoMemory;
    for (uint32_t p = 0; p < P; ++p) scan->blockBits[p] = nullptr;
    scan->planes = P;
    uint32_t mostCandidates = 1;
    for (uint32_t p = 0; p < P; ++p) mostCandidates = std::max(mostCandidates, finalists[p].count);
    // Groups share no block array: each is copied into its plane's after the run.
    const uint32_t groups = groupsPerScan(request.pool, P, mostCandidates);
    Block<ScanSlice> slices(uint64_t(P) * groups);
    Block<uint64_t*> groupBits(uint64_t(P) * groups);
    if (!slices.ok || !groupBits.ok) return kCoreNoMemory;
    struct GroupBits {
        uint64_t** bits;
        uint64_t count;
        ~GroupBits() {
            for (uint64_t i = 0; i < count; ++i) freeBlock(bits[i]);
        }
    } owned{groupBits.data, uint64_t(P) * groups};
    const AtScanSettings full{tmpl, request.tpbon, 1, blockLines};
    uint32_t n = 0;
    for (uint32_t p = 0; p < P; ++p) {
        const AtCandidates& cands = finalists[p];
        const uint64_t size = uint64_t(blocks) * cands.count;
        uint64_t* bits = allocArray<uint64_t>(size);
        if (bits == nullptr) return kCoreNoMemory;
        for (uint64_t i = 0; i < size; ++i) bits[i] = 0;
        scan->blockBits[p] = bits;
        scan->costs[p] = PlaneBlockCosts{cands, bits};
        const uint32_t cut = std::min(groups, cands.count);
        for (uint32_t g = 0; g < cut; ++g) {
            const AtCandidates group = candidateGroup(cands, cut, g);
            uint64_t* into = bits;
            if (cut > 1) {
                const uint64_t groupSize = uint64_t(blocks) * group.count;
                into = allocArray<uint64_t>(groupSize);
                if (into == nullptr) return kCoreNoMemory;
                for (uint64_t i = 0; i < groupSize; ++i) into[i] = 0;
                groupBits.data[p * groups + g] = into;
            }
            const uint64_t weight = (planeWeight != nullptr ? planeWeight[p] : 1) * group.count + 1;
            slices.data[n++] = ScanSlice{wholePlane(image, p), full, group, into, weight, 0};
        }
    }
    const int32_t r = runSlices(request.pool, slices.data, n);
    if (r != kCoreOk) return r;
    for (uint32_t p = 0; p < P; ++p) {
        const AtCandidates& cands = finalists[p];
        const uint32_t cut = std::min(groups, cands.count);
        if (cut <= 1) continue;
        for (uint32_t g = 0; g < cut; ++g) {
            const uint32_t first = cands.count * g / cut, size = cands.count * (g + 1) / cut - first;
            const uint64_t* from = groupBits.data[p * groups + g];
            for (uint32_t b = 0; b < blocks; ++b)
                for (uint32_t k = 0; k < size; ++k)
                    scan->blockBits[p][uint64_t(b) * cands.count + first + k] = from[uint64_t(b) * size + k];
        }
    }
    if (request.parallelRows != nullptr && request.L0 == 0)
        return chooseParallelStripes(scan->costs, P, image.height, blockLines, *request.parallelRows, &scan->choice);
    return chooseStripes(scan->costs, P, image.height, blockLines, request.L0, &scan->choice);
}

}  // namespace

int32_t searchPlan(const PlaneSet& image, const TunedSearchRequest& request, TunedPlan* plan) {
    plan->tx = nullptr;
    if (image.count == 0 || image.height == 0 || image.width == 0 || request.MX > 127)
        return kCoreInvalidArgument;
    const uint32_t P = image.count;
    // A height for parallel runs may be any line count: blocks of one line.
    const uint32_t blockLines = request.L0 != 0             ? (request.L0 < image.height ? request.L0 : image.height)
                                : request.parallelRows != nullptr ? 1
                                                                  : kBlockLines;
    Block<AtCandidates> finalists(2 * uint64_t(P));
    Block<uint64_t> cheapest(2 * uint64_t(P));
    if (!finalists.ok || !cheapest.ok) return kCoreNoMemory;

    // The template: given, or the one whose screening came out smaller.
    const bool open = request.lowTemplate == kTemplateAuto;
    const LowTemplate both[2] = {LowTemplate::threeLine, LowTemplate::twoLine};
    const LowTemplate given = open ? LowTemplate::threeLine : LowTemplate(request.lowTemplate);
    uint64_t totals[2] = {};
    int32_t r = screenTemplates(image, request, open ? both : &given, open ? 2 : 1, open, request.planeWeight,
                                finalists.data, cheapest.data, totals);
    if (r != kCoreOk) return r;
    uint32_t chosen = 0;
    if (open && totals[1] < totals[0]) chosen = 1;
    const LowTemplate tmpl = open ? both[chosen] : given;
    // The screening's cheapest cost weighs the planes' pricing; a plane not
    // screened keeps the earlier weight.
    const uint64_t* weight = cheapest.data + uint64_t(chosen) * P;
    bool screened = false;
    for (uint32_t p = 0; p < P; ++p) screened = screened || weight[p] != 0;
    if (!screened) weight = request.planeWeight;
    TemplateScan scan;
    r = priceTemplate(image, request, tmpl, blockLines, finalists.data + uint64_t(chosen) * P, weight, &scan);
    if (r != kCoreOk) return r;
    const StripeChoice choice = scan.choice;
    plan->lowTemplate = tmpl;
    plan->L0 = choice.L0;
    plan->stripeCount = choice.stripeCount;
    plan->bits = choice.bits;
    plan->tx = allocArray<uint8_t>(uint64_t(choice.stripeCount) * P);
    if (plan->tx == nullptr) return kCoreNoMemory;
    uint64_t bits = 0;
    r = planStripeOffsets(scan.costs, P, image.height, blockLines, choice.L0, plan->tx, &bits);
    if (r != kCoreOk) releasePlan(plan);
    return r;
}

void releasePlan(TunedPlan* plan) {
    freeBlock(plan->tx);
    plan->tx = nullptr;
}

int32_t quickPlaneBits(const PlaneSet* images, uint32_t imageCount, uint32_t lineStep, bool tpbon, WorkerPool* pool,
                       uint64_t* bits) {
    uint32_t scans = 0;
    for (uint32_t i = 0; i < imageCount; ++i) scans += images[i].count;
    Block<ScanSlice> slices(scans);
    if (!slices.ok) return kCoreNoMemory;
    AtCandidates one{};
    one.count = 1;
    uint32_t n = 0;
    for (uint32_t i = 0; i < imageCount; ++i) {
        const AtScanSettings settings{LowTemplate::threeLine, tpbon, lineStep, images[i].height};
        for (uint32_t p = 0; p < images[i].count; ++p) {
            bits[n] = 0;
            slices.data[n] = ScanSlice{wholePlane(images[i], p), settings, one, &bits[n], 1, 0};
            ++n;
        }
    }
    return runSlices(pool, slices.data, n);
}

}  // namespace jbig
