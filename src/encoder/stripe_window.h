// Row intake: one stripe window of the image being coded, taken from the
// request's rows (with the optional row cache), brought into the codec's row
// form, split into planes and reduced into the whole half-resolution image.
#pragma once

#include <cstdint>


namespace jbig {

struct EncodeRequest;
struct EncoderState;

// The row intake's inputs and the buffers that outlive one window; owned by
// the encoding driver.
struct RowIntake {
    const EncodeRequest* request;  // where the rows come from
    bool rowCache;           // request->eachRowOnce: ask for every row once
    uint8_t* cache;          // row cache, rows as the request delivered them
    uint32_t cacheFirst;     // bitmap row held in cache row 0
    uint32_t cacheRows;      // rows held
    int64_t lastFetched;     // last row asked of the request, -1 before the first
    uint8_t* packed;         // packed rows of the current window (P > 1)
    uint8_t** halfImages;    // P plane images of layer H - 1 (H > 0), filled window by window
};

// First bitmap row and row count of the window of stripe s: two rows above
// the stripe (none for stripe 0), its rows, and one row below (three for
// stripe 0), never past the last row. `lead` white rows stand in front when
// the stripe starts less than two rows into the bitmap (one-row stripes).
struct StripeWindow {
    uint32_t first;  // bitmap row of window row `lead`
    uint32_t rows;   // window rows, the lead included
    uint32_t lead;
};
StripeWindow stripeWindowOf(const EncoderState& state, uint32_t s);

// Reads the window of stripe s into state->stripeRows[s][H] (one buffer per
// plane) and, when H > 0, reduces its rows into intake->halfImages. Returns kCoreOk,
// kCoreNoMemory, kCoreInvalidArgument or the failing result of the
// request's rowIn.
int32_t readStripeWindow(EncoderState* state, RowIntake* intake, uint32_t s);

// Frees the row cache and the packed buffer (not the half images).
void releaseRowIntake(RowIntake* intake);

}  // namespace jbig
