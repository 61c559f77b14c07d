// Image-information entry points: fltInfo and fltEnumDimensions.
#include "filter/info_paths.h"
#include "jbig_filter.h"

extern "C" {

int32_t fltInfo(InfoRequest* request) { return jbig::readInfo(request); }

int32_t fltEnumDimensions(EnumRequest* request) { return jbig::enumerateLayers(request); }

}  // extern "C"
