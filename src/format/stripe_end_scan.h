// The stripe-end scan, fed the bytes after the header a piece at a time: it
// walks the marker segments as the decoder's intake does (protected data to
// its next ESC, a COMMENT's content and a private table by their lengths)
// and stops at each stripe end, saying whether the stripe ended with SDRST,
// after which the next stripe stands alone (contexts cleared, the rows above
// counting as 0, the AT pixel and typical prediction starting afresh). At a
// NEWLEN, an ABORT or a code that is no marker it gives up for good: what
// follows is for the decoder to judge, in order.
#pragma once

#include <cstdint>

namespace jbig {

struct StripeEndScan {
    uint32_t skip = 0;  // bytes of a private table or comment still to pass over
    uint8_t segment[8] = {};
    uint32_t have = 0;     // bytes of the open marker segment collected
    bool stopped = false;  // a NEWLEN, ABORT or unknown marker was met
};

// What scanStripeEnd stopped at.
enum class ScannedEnd : uint8_t { none, normal, reset };

// Sets the scan up for a stream with this header's OPTIONS byte (a private
// deterministic-prediction table follows the header when it says so).
void startStripeEndScan(StripeEndScan* scan, uint8_t options);

// Scans up to n bytes and returns how many it took: up to and including the
// first stripe end's marker (*end normal or reset), all of them (*end none),
// or, when it gives up, up to the code byte of the marker that made it
// (stopped set; from then on it takes nothing).
uint64_t scanStripeEnd(StripeEndScan* scan, const uint8_t* p, uint64_t n, ScannedEnd* end);

}  // namespace jbig
