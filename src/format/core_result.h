// What the codec core answers: its own result codes, shared by the decoder,
// the encoders and every room below the doors. The doors translate them at their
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
    kCoreWriteFailed = -5,       // the encoder's output took fewer bytes than it was given
    kCoreCreateFailed = -14,     // the encoder's output file could not be created
};

// Every value, for the doors' tables to be checked against.
inline constexpr CoreResult kCoreResults[] = {kCoreOk,          kCoreNoMemory,    kCoreInvalidArgument, kCoreBadHeader,
                                              kCoreUnsupported, kCoreBadStream,   kCoreMoreData,        kCoreAborted,
                                              kCoreWriteFailed, kCoreCreateFailed};

}  // namespace jbig
