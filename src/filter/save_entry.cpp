// Placeholder until the save entry points land.
#include "jbig_filter.h"

extern "C" {
int32_t fltSave(SaveRequest*) { return fltErrUnsupported; }
int32_t fltSaveBuffer(const uint8_t*, uint8_t*, uint8_t*, uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return fltErrUnsupported; }
}
