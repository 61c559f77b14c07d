// The module's file side of the NEWLEN scan: the stream read from a host
// file block by block into the format's NewLenScan.
#pragma once

#include <cstdint>

namespace jbig {

// Scans the file after the header (and a private table) for the first
// NEWLEN: NewLenScan's answers, or fltErrRead (-7). Leaves the file
// positioned anywhere.
int32_t scanForNewLen(int32_t handle, uint32_t* yd);

// streamHeightInBuffer's height for a stream in a host file whose header
// has been read.
int32_t streamHeightInFile(int32_t handle, const uint8_t header[20], uint32_t* yd);

}  // namespace jbig
