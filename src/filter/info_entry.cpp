// Placeholder until the info entry points land.
#include "jbig_filter.h"

extern "C" {
int32_t fltInfo(InfoRequest*) { return fltErrUnsupported; }
int32_t fltEnumDimensions(EnumRequest*) { return fltErrUnsupported; }
}
