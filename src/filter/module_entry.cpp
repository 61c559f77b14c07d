// Module entry and the dimension copy-out entry point.
#include "jbig_filter.h"

extern "C" {

int32_t DllMain(void* /*instance*/, uint32_t /*reason*/, void* /*reserved*/) { return fltSuccess; }

int32_t fltGetDimension(DimensionQuery* query) {
    // The contract checks nothing; a null query or pointer is still refused
    // rather than dereferenced.
    if (query == nullptr || query->widthOut == nullptr || query->heightOut == nullptr)
        return fltErrInvalidParameter;
    *query->widthOut = query->width;
    *query->heightOut = query->height;
    return fltSuccess;
}

}  // extern "C"
