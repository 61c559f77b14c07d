// The stripe-end scan: marker segments collected across pieces.
#include "format/stripe_end_scan.h"

#include <cstring>

#include "format/bih.h"
#include "format/markers.h"

namespace jbig {

// Finds stripe ends in a stream that arrives in pieces cut anywhere. startStripeEndScan resets the
// state; each scanStripeEnd call then resumes inside a skip or a half-collected segment. A call
// returns at the first stripe end, so the caller passes the untaken bytes in again.
void startStripeEndScan(StripeEndScan* scan, uint8_t options) {
    *scan = StripeEndScan{};
    if ((options & 7) == 6) scan->skip = kPrivateDpTableSize;
}

uint64_t scanStripeEnd(StripeEndScan* scan, const uint8_t* p, uint64_t n, ScannedEnd* end) {
    *end = ScannedEnd::none;
    uint64_t i = 0;
    while (i < n && !scan->stopped) {
        const uint64_t left = n - i;
        if (scan->skip > 0) {
            const uint64_t step = scan->skip < left ? scan->skip : left;
            scan->skip -= uint32_t(step);
            i += step;
            continue;
        }
        if (scan->have == 0) {
            if (p[i] != kEsc) {
                const void* esc = std::memchr(p + i, kEsc, size_t(left));
                i = esc != nullptr ? uint64_t(static_cast<const uint8_t*>(esc) - p) : n;
                continue;
            }
            scan->segment[scan->have++] = p[i++];
            continue;
        }
        // The loop condition guarantees a byte here, even when the ESC was the last byte of the
        // previous piece.
        if (scan->have == 1) scan->segment[scan->have++] = p[i++];
        const uint32_t need = markerSegmentBytes(scan->segment[1]);
        const uint8_t code = scan->segment[1];
        if (need == 0 || code == kNewlen || code == kAbort) {
            scan->stopped = true;
            return i;
        }
        while (scan->have < need && i < n) scan->segment[scan->have++] = p[i++];
        // The piece ran out inside a segment: have and segment carry it over, so *end stays none.
        if (scan->have < need) break;
        scan->have = 0;
        // The length follows ESC and the code; the content may span several calls.
        if (code == kComment) scan->skip = readBe32(scan->segment + 2);
        if (code == kSdnorm || code == kSdrst) {
            *end = code == kSdrst ? ScannedEnd::reset : ScannedEnd::normal;
            return i;
        }
    }
    return i;
}

}  // namespace jbig
