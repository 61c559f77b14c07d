// The tuned search over whole planes: see tuned_search.h.
//
// Per template and plane: when there are more AT candidates than
// kFinalists, a screening scan over every kScreenStep-th line prices all of
// them and keeps the default place and the kFinalists - 1 cheapest others;
// then a full scan prices the finalists per block of kBlockLines lines. The
// blocks give L0 and the offset of every stripe (stripe_plan.h); the
// template with the smaller total wins.
#include "tuned/tuned_search.h"

#include "encoder/encoder_memory.h"
#include "jbig_filter.h"
#include "tuned/at_cost_scan.h"
#include "tuned/stripe_plan.h"

namespace jbig {

namespace {

inline constexpr uint32_t kFinalists = 3;
inline constexpr uint32_t kScreenStep = 7;
inline constexpr uint32_t kBlockLines = 16;
inline constexpr uint64_t kClearLead = 20;  // 5 %

uint32_t ceilDiv(uint32_t a, uint32_t b) { return a / b + (a % b != 0); }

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

int32_t scanTemplate(const PlaneSet& image, const TunedSearchRequest& request, LowTemplate tmpl,
                     uint32_t blockLines, ScanScratch* scratch, TemplateScan* scan) {
    const uint32_t blocks = ceilDiv(image.height, blockLines);
    scan->costs = allocArray<PlaneBlockCosts>(image.count);
    scan->blockBits = allocArray<uint64_t*>(image.count);
    if (scan->costs == nullptr || scan->blockBits == nullptr) return fltErrNoMemory;
    for (uint32_t p = 0; p < image.count; ++p) scan->blockBits[p] = nullptr;
    scan->planes = image.count;
    for (uint32_t p = 0; p < image.count; ++p) {
        AtCandidates cands = candidatesFor(request, tmpl);
        if (cands.count > kFinalists) {
            for (uint32_t k = 0; k < cands.count; ++k) scratch->screenBits[k] = 0;
            resetCoders(scratch->coders, cands.count);
            // More candidates, sparser lines: the screening costs about as
            // much for any MX. Odd steps do not alias with screens of 2^k lines.
            const uint32_t step = (kScreenStep * ((cands.count + 15) / 16)) | 1;
            const AtScanSettings screen{tmpl, request.tpbon, step, image.height};
            scanAtCosts(wholePlane(image, p), screen, cands, scratch->coders, &scratch->work,
                        scratch->screenBits);
            cands = finalistsOf(cands, scratch->screenBits);
        }
        uint64_t* bits = allocArray<uint64_t>(uint64_t(blocks) * cands.count);
        if (bits == nullptr) return fltErrNoMemory;
        for (uint64_t i = 0; i < uint64_t(blocks) * cands.count; ++i) bits[i] = 0;
        scan->blockBits[p] = bits;
        resetCoders(scratch->coders, cands.count);
        const AtScanSettings full{tmpl, request.tpbon, 1, blockLines};
        scanAtCosts(wholePlane(image, p), full, cands, scratch->coders, &scratch->work, bits);
        scan->costs[p] = PlaneBlockCosts{cands, bits};
    }
    return chooseStripes(scan->costs, image.count, image.height, blockLines, request.L0, &scan->choice);
}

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

    LowTemplate tried[2] = {LowTemplate::threeLine, LowTemplate::twoLine};
    uint32_t tryCount = 2;
    if (request.lowTemplate != kTemplateAuto) {
        tried[0] = LowTemplate(request.lowTemplate);
        tryCount = 1;
    }
    TemplateScan best, other;
    LowTemplate bestTemplate = tried[0];
    for (uint32_t i = 0; i < tryCount; ++i) {
        TemplateScan& target = i == 0 ? best : other;
        r = scanTemplate(image, request, tried[i], blockLines, &scratch, &target);
        if (r != fltSuccess) {
            best.release();
            other.release();
            return r;
        }
        if (i > 0) {
            if (other.choice.bits < best.choice.bits) {
                best.release();
                best = other;
                bestTemplate = tried[i];
            } else {
                other.release();
            }
            other = TemplateScan{};
        }
    }
    const StripeChoice choice = best.choice;
    plan->lowTemplate = bestTemplate;
    plan->L0 = choice.L0;
    plan->stripeCount = choice.stripeCount;
    plan->bits = choice.bits;
    plan->tx = allocArray<uint8_t>(uint64_t(choice.stripeCount) * image.count);
    if (plan->tx == nullptr) {
        best.release();
        return fltErrNoMemory;
    }
    uint64_t bits = 0;
    r = planStripeOffsets(best.costs, image.count, image.height, blockLines, choice.L0, plan->tx, &bits);
    best.release();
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
