// jbig_stripe_runs: the runs of stripes between SDRST markers a decode with
// threads takes side by side, found by the stripe-end scan the decoder's
// runs use.
#include "format/stripe_end_scan.h"
#include "jbig.h"

extern "C" {

int jbig_stripe_runs(const void* data, size_t size, uint64_t* runs, int* in_parallel) {
    using namespace jbig;
    if (in_parallel != nullptr) *in_parallel = 0;
    if (data == nullptr || runs == nullptr) return JBIG_ERR_INVALID_ARGUMENT;
    *runs = 0;
    jbig_info info;
    const int r = jbig_probe(data, size, &info);
    if (r != JBIG_OK) return r;
    const auto* stream = static_cast<const uint8_t*>(data);
    // Every stripe end of the stream, of them SDRST, and whether the last was.
    StripeEndScan scan;
    startStripeEndScan(&scan, uint8_t(info.options));
    uint64_t ends = 0, resets = 0;
    bool lastReset = false;
    for (uint64_t at = 20; at < size && !scan.stopped;) {
        ScannedEnd end = ScannedEnd::none;
        at += scanStripeEnd(&scan, stream + at, size - at, &end);
        if (end == ScannedEnd::none) continue;
        ++ends;
        lastReset = end == ScannedEnd::reset;
        if (lastReset) ++resets;
    }
    if (info.highest_layer == 0 && info.lowest_layer == 0) {
        const uint64_t all = uint64_t(info.stripes) * info.planes;
        const uint64_t inside = resets - (lastReset && ends >= all ? 1 : 0);
        *runs = 1 + inside / info.planes;
    }
    if (in_parallel != nullptr) *in_parallel = *runs >= 2 || (info.planes >= 2 && info.planes <= 32) ? 1 : 0;
    return JBIG_OK;
}

}  // extern "C"
