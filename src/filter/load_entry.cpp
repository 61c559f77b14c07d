// Load entry points: fltLoad decodes a JBIG file through the host kernel into
// the host's bitmap row by row; fltLoadBuffer decodes a stream held in memory
// into a caller's buffer.
#include "filter/load_paths.h"
#include "jbig_filter.h"

extern "C" {

int32_t fltLoad(LoadRequest* request) {
    if (request == nullptr) return fltErrInvalidParameter;
    return jbig::loadFileCounted(request, nullptr);
}

int32_t fltLoadBuffer(const uint8_t* stream, uint32_t size, uint8_t* output, uint32_t, uint32_t wantedWidth,
                      int32_t wantedHeight, uint32_t, uint32_t, uint32_t) {
    return jbig::loadBufferCounted(stream, size, output, wantedWidth, wantedHeight, nullptr);
}

}
