// The information paths behind fltInfo and fltEnumDimensions.
#pragma once

#include <cstdint>

#include "jbig_filter.h"

namespace jbig {

// fltInfo: the file's size, planes and flags, and the layer the host's wishes select.
int32_t readInfo(InfoRequest* request);

// fltEnumDimensions: the size of every resolution layer of a complete file.
int32_t enumerateLayers(EnumRequest* request);

}  // namespace jbig
