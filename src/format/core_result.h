// What the codec core answers: its own result codes, shared by the decoder
// and every room below the doors. The doors translate them at their
// boundary: the module (src/filter) into its flt codes, the C library
// (src/api) into jbig.h's. Each value is the number of the module's code of
// the same meaning, so that the module's translation is a table checked at
// compile time (src/filter/core_results.h).
#pragma once

#include <cstdint>

namespace jbig {

enum CoreResult : int32_t {
    kCoreOk = 1,                 // done: the set-up, the image, the layer wanted
    kCoreNoMemory = -1,          // a block could not be had
    kCoreInvalidArgument = -13,  // no bytes, no buffer: a call the core cannot act on
    kCoreBadHeader = -9,         // a header no stream can be decoded with
    kCoreUnsupported = -16,      // a valid header the decoder does not decode
    kCoreBadStream = -23,        // faulty coded data or marker segments
    kCoreMoreData = 105,         // the intake took every byte and wants more
    kCoreAborted = 106,          // the stream ended with ABORT
};

// Every value, for the doors' tables to be checked against.
inline constexpr CoreResult kCoreResults[] = {kCoreOk,          kCoreNoMemory,  kCoreInvalidArgument, kCoreBadHeader,
                                              kCoreUnsupported, kCoreBadStream, kCoreMoreData,        kCoreAborted};

}  // namespace jbig
