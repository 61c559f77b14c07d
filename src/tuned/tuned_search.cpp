// The tuned search over whole planes: see tuned_search.h.
//
// Per plane: when there are more AT candidates than kFinalists, a screening
// scan over every kScreenStep-th line prices all of them and keeps the
// default place and the kFinalists - 1 cheapest others; then a full scan
// prices the finalists per block of kBlockLines lines. The blocks give L0
// and the offset of every stripe (stripe_plan.h). With the template left
// open, both templates are screened and the smaller screening total wins.
#include "tuned/tuned_search.h"

#include "encoder/encoder_memory.h"
#include "format/layers.h"
#include "jbig_filter.h"
#include "tuned/at_cost_scan.h"
#include "tuned/stripe_plan.h"

namespace jbig {

namespace {

inline constexpr uint32_t kFinalists = 3;
inline constexpr uint32_t kScreenStep = 7;
inline constexpr uint32_t kBlockLines = 16;
inline constexpr uint64_t kClearLead = 20;  // 5 %

// Working memory of one template's scans: per plane its candidates and
// priced blocks.
struct TemplateScan {
    PlaneBlockCosts* costs = nullptr;
    uint64_t** blockBits = nullptr;
    uint32_t planes = 0;
    StripeChoice choice{};

    void release() {
        if (blockBits != nullptr)
            for (uint32_t p = 0; p < planes; ++p) freeBlock(blockBits[p]);
        freeBlock(blockBits);
        freeBlock(costs);
        planes = 0;
    }
};

struct ScanScratch {
    CostCoder* coders = nullptr;
    uint64_t* screenBits = nullptr;
    AtScanWork work{nullptr, nullptr};

    int32_t init(uint32_t width) {
        coders = allocArray<CostCoder>(128);
        screenBits = allocArray<uint64_t>(128);
        if (coders == nullptr || screenBits == nullptr) return fltErrNoMemory;
        return allocScanWork(&work, width);
    }
    ~ScanScratch() {
        freeBlock(coders);
        freeBlock(screenBits);
        freeScanWork(&work);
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

void resetCoders(CostCoder* coders, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) resetCostCoder(&coders[k]);
}

// Screening of one template: every plane's finalists and, when `total` is
// not null, the sum over the planes of the cheapest candidate's bits on the
// screened lines (what the templates are compared by). A plane with no more
// candidates than finalists is screened only for that sum.
// One plane's screening: its finalists and, for the template choice, its
// cheapest screened cost.
int32_t screenPlane(const PlaneSet& image, const TunedSearchRequest& request, LowTemplate tmpl, uint32_t p,
                    bool wantTotal, ScanScratch* scratch, AtCandidates* finalists, uint64_t* cheapestOut) {
    *cheapestOut = 0;
    const AtCandidates cands = candidatesFor(request, tmpl);
    finalists[p] = cands;
    if (cands.count <= kFinalists && !wantTotal) return fltSuccess;
    for (uint32_t k = 0; k < cands.count; ++k) scratch->screenBits[k] = 0;
    resetCoders(scratch->coders, cands.count);
    // More candidates, sparser lines: the screening costs about as much
    // for any MX. Odd steps do not alias with screens of 2^k lines.
    const uint32_t step = (kScreenStep * ((cands.count + 15) / 16)) | 1;
    const AtScanSettings screen{tmpl, request.tpbon, step, image.height};
    scanAtCosts(wholePlane(image, p), screen, cands, scratch->coders, &scratch->work, scratch->screenBits);
    if (cands.count > kFinalists) finalists[p] = finalistsOf(cands, scratch->screenBits);
    uint64_t cheapest = scratch->screenBits[0];
    for (uint32_t k = 1; k < cands.count; ++k)
        if (scratch->screenBits[k] < cheapest) cheapest = scratch->screenBits[k];
    *cheapestOut = cheapest;
    return fltSuccess;
}

// The planes' screenings side by side: each task has its own scratch.
struct ScreenJob {
    const PlaneSet* image;
    const TunedSearchRequest* request;
    LowTemplate tmpl;
    bool wantTotal;
    AtCandidates* finalists;
    uint64_t* cheapest;  // per plane
    int32_t* results;    // per plane
};

void screenPlaneTask(void* context, uint32_t p) {
    const auto* job = static_cast<const ScreenJob*>(context);
    ScanScratch scratch;
    int32_t r = scratch.init(job->image->width);
    if (r == fltSuccess)
        r = screenPlane(*job->image, *job->request, job->tmpl, p, job->wantTotal, &scratch, job->finalists,
                        &job->cheapest[p]);
    job->results[p] = r;
}

int32_t screenTemplate(const PlaneSet& image, const TunedSearchRequest& request, LowTemplate tmpl,
                       ScanScratch* scratch, AtCandidates* finalists, uint64_t* total) {
    if (total != nullptr) *total = 0;
    if (request.pool != nullptr && image.count > 1) {
        uint64_t* cheapest = allocArray<uint64_t>(image.count);
        int32_t* results = allocArray<int32_t>(image.count);
        int32_t r = cheapest != nullptr && results != nullptr ? fltSuccess : fltErrNoMemory;
        if (r == fltSuccess) {
            ScreenJob job{&image, &request, tmpl, total != nullptr, finalists, cheapest, results};
            runWorkerTasks(request.pool, image.count, screenPlaneTask, &job);
            for (uint32_t p = 0; p < image.count; ++p) {
                if (r == fltSuccess) r = results[p];
                if (total != nullptr) *total += cheapest[p];
            }
        }
        freeBlock(cheapest);
        freeBlock(results);
        return r;
    }
    for (uint32_t p = 0; p < image.count; ++p) {
        uint64_t cheapest = 0;
        screenPlane(image, request, tmpl, p, total != nullptr, scratch, finalists, &cheapest);
        if (total != nullptr) *total += cheapest;
    }
    return fltSuccess;
}

// One plane's block costs for its finalists, into scan->blockBits[p].
int32_t pricePlane(const PlaneSet& image, const TunedSearchRequest& request, LowTemplate tmpl, uint32_t blockLines,
                   const AtCandidates* finalists, uint32_t p, ScanScratch* scratch, TemplateScan* scan) {
    const uint32_t blocks = ceilDiv(image.height, blockLines);
    const AtCandidates& cands = finalists[p];
    uint64_t* bits = allocArray<uint64_t>(uint64_t(blocks) * cands.count);
    if (bits == nullptr) return fltErrNoMemory;
    for (uint64_t i = 0; i < uint64_t(blocks) * cands.count; ++i) bits[i] = 0;
    scan->blockBits[p] = bits;
    resetCoders(scratch->coders, cands.count);
    const AtScanSettings full{tmpl, request.tpbon, 1, blockLines};
    scanAtCosts(wholePlane(image, p), full, cands, scratch->coders, &scratch->work, bits);
    scan->costs[p] = PlaneBlockCosts{cands, bits};
    return fltSuccess;
}

struct PriceJob {
    const PlaneSet* image;
    const TunedSearchRequest* request;
    LowTemplate tmpl;
    uint32_t blockLines;
    const AtCandidates* finalists;
    TemplateScan* scan;
    int32_t* results;
};

void pricePlaneTask(void* context, uint32_t p) {
    const auto* job = static_cast<const PriceJob*>(context);
    ScanScratch scratch;
    int32_t r = scratch.init(job->image->width);
    if (r == fltSuccess)
        r = pricePlane(*job->image, *job->request, job->tmpl, job->blockLines, job->finalists, p, &scratch, job->scan);
    job->results[p] = r;
}

int32_t priceTemplate(const PlaneSet& image, const TunedSearchRequest& request, LowTemplate tmpl,
                      uint32_t blockLines, const AtCandidates* finalists, ScanScratch* scratch,
                      TemplateScan* scan) {
    scan->costs = allocArray<PlaneBlockCosts>(image.count);
    scan->blockBits = allocArray<uint64_t*>(image.count);
    if (scan->costs == nullptr || scan->blockBits == nullptr) return fltErrNoMemory;
    for (uint32_t p = 0; p < image.count; ++p) scan->blockBits[p] = nullptr;
    scan->planes = image.count;
    if (request.pool != nullptr && image.count > 1) {
        int32_t* results = allocArray<int32_t>(image.count);
        if (results == nullptr) return fltErrNoMemory;
        PriceJob job{&image, &request, tmpl, blockLines, finalists, scan, results};
        runWorkerTasks(request.pool, image.count, pricePlaneTask, &job);
        int32_t r = fltSuccess;
        for (uint32_t p = 0; p < image.count && r == fltSuccess; ++p) r = results[p];
        freeBlock(results);
        if (r != fltSuccess) return r;
    } else {
        for (uint32_t p = 0; p < image.count; ++p) {
            const int32_t r = pricePlane(image, request, tmpl, blockLines, finalists, p, scratch, scan);
            if (r != fltSuccess) return r;
        }
    }
    return chooseStripes(scan->costs, image.count, image.height, blockLines, request.L0, &scan->choice);
}

struct FinalistTable {
    AtCandidates* entries = nullptr;
    ~FinalistTable() { freeBlock(entries); }
};

}  // namespace

int32_t searchPlan(const PlaneSet& image, const TunedSearchRequest& request, TunedPlan* plan) {
    plan->tx = nullptr;
    if (image.count == 0 || image.height == 0 || image.width == 0 || request.MX > 127)
        return fltErrInvalidParameter;
    const uint32_t blockLines =
        request.L0 == 0 ? kBlockLines : (request.L0 < image.height ? request.L0 : image.height);
    ScanScratch scratch;
    int32_t r = scratch.init(image.width);
    if (r != fltSuccess) return r;
    FinalistTable finalists;
    finalists.entries = allocArray<AtCandidates>(2 * uint64_t(image.count));
    if (finalists.entries == nullptr) return fltErrNoMemory;

    // The template: given, or the one whose screening came out smaller.
    LowTemplate tmpl = LowTemplate::threeLine;
    AtCandidates* chosen = finalists.entries;
    if (request.lowTemplate == kTemplateAuto) {
        uint64_t three = 0, two = 0;
        screenTemplate(image, request, LowTemplate::threeLine, &scratch, finalists.entries, &three);
        screenTemplate(image, request, LowTemplate::twoLine, &scratch, finalists.entries + image.count, &two);
        if (two < three) {
            tmpl = LowTemplate::twoLine;
            chosen = finalists.entries + image.count;
        }
    } else {
        tmpl = LowTemplate(request.lowTemplate);
        screenTemplate(image, request, tmpl, &scratch, chosen, nullptr);
    }
    TemplateScan scan;
    r = priceTemplate(image, request, tmpl, blockLines, chosen, &scratch, &scan);
    if (r != fltSuccess) {
        scan.release();
        return r;
    }
    const StripeChoice choice = scan.choice;
    plan->lowTemplate = tmpl;
    plan->L0 = choice.L0;
    plan->stripeCount = choice.stripeCount;
    plan->bits = choice.bits;
    plan->tx = allocArray<uint8_t>(uint64_t(choice.stripeCount) * image.count);
    if (plan->tx == nullptr) {
        scan.release();
        return fltErrNoMemory;
    }
    uint64_t bits = 0;
    r = planStripeOffsets(scan.costs, image.count, image.height, blockLines, choice.L0, plan->tx, &bits);
    scan.release();
    if (r != fltSuccess) releasePlan(plan);
    return r;
}

void releasePlan(TunedPlan* plan) { freeBlock(plan->tx); }

int32_t quickPlaneBits(const PlaneSet& image, uint32_t from, uint32_t lineStep, bool tpbon,
                       uint64_t* bits) {
    ScanScratch scratch;
    const int32_t r = scratch.init(image.width);
    if (r != fltSuccess) return r;
    AtCandidates one{};
    one.count = 1;
    uint64_t total = 0;
    for (uint32_t p = from; p < image.count; ++p) {
        uint64_t planeBits = 0;
        resetCoders(scratch.coders, 1);
        const AtScanSettings settings{LowTemplate::threeLine, tpbon, lineStep, image.height};
        scanAtCosts(wholePlane(image, p), settings, one, scratch.coders, &scratch.work, &planeBits);
        total += planeBits;
    }
    *bits = total;
    return fltSuccess;
}

}  // namespace jbig
