// Placeholder until the load entry points land.
#include "jbig_filter.h"

extern "C" {
int32_t fltLoad(LoadRequest*) { return fltErrUnsupported; }
int32_t fltLoadBuffer(const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t, int32_t, uint32_t, uint32_t, uint32_t) { return fltErrUnsupported; }
}
