// The module's file side of the NEWLEN scan: the stream read from a host
// file block by block into the format's NewLenScan.
#pragma once

#include <cstdint>

#include "format/bih.h"

namespace jbig {

// Scans the file after the header (and a private table, as the parsed
// header's OPTIONS tell) for the first NEWLEN: NewLenScan's answers, or
// fltErrRead (-7). Leaves the file positioned anywhere.
int32_t scanForNewLen(int32_t handle, const Bih& bih, uint32_t* yd);
// The same for a caller that holds only the file (tests): reads and parses
// its header first.
int32_t scanForNewLen(int32_t handle, uint32_t* yd);

// streamHeightInBuffer's height for a stream in a host file whose header
// has been read and parsed into bih.
int32_t streamHeightInFile(int32_t handle, const Bih& bih, uint32_t* yd);

}  // namespace jbig
