// Result codes: jbig_strerror, the version queries and the mapping of the
// core's codes.
#include "api/api_result.h"

#include "decoder/stream_intake.h"
#include "jbig.h"
#include "jbig_filter.h"

namespace jbig::api {

// A code without a case here gets the caller's fallback, so the caller decides what an unexpected
// one means. The encoder's codingFailure passes JBIG_ERR_CALLBACK, for example, and that is how
// fltErrWrite is reported as a stopped callback.
int fromCoreResult(int32_t core, int fallback) {
    switch (core) {
    case fltSuccess: return JBIG_OK;
    case fltErrNoMemory: return JBIG_ERR_NO_MEMORY;
    case fltErrBadFormat: return JBIG_ERR_NOT_JBIG;
    case fltErrUnsupported: return JBIG_ERR_UNSUPPORTED;
    case fltErrBadStream: return JBIG_ERR_CORRUPT;
    case fltErrInvalidParameter: return JBIG_ERR_INVALID_ARGUMENT;
    case kStatusMoreData: return JBIG_ERR_TRUNCATED;
    case kStatusAborted: return JBIG_ERR_ABORTED;
    default: return fallback;
    }
}

}  // namespace jbig::api

extern "C" {

// The texts are string literals: they stay valid for the whole program and must not be freed. A
// number outside the list still gets a text, not null.
const char* jbig_strerror(int result) {
    switch (result) {
    case JBIG_OK: return "success";
    case JBIG_DONE: return "the image is complete";
    case JBIG_ERR_INVALID_ARGUMENT: return "invalid argument";
    case JBIG_ERR_NO_MEMORY: return "out of memory";
    case JBIG_ERR_NOT_JBIG: return "not a JBIG stream (bad header)";
    case JBIG_ERR_UNSUPPORTED: return "JBIG feature not supported";
    case JBIG_ERR_CORRUPT: return "corrupt JBIG stream";
    case JBIG_ERR_TRUNCATED: return "JBIG stream ends before the image is complete";
    case JBIG_ERR_ABORTED: return "JBIG stream aborted (ABORT marker)";
    case JBIG_ERR_BUFFER_TOO_SMALL: return "buffer too small";
    case JBIG_ERR_CALLBACK: return "stopped by a callback";
    case JBIG_ERR_STATE: return "call out of order";
    case JBIG_ERR_NEED_MORE: return "more data needed";
    case JBIG_ERR_TOO_LARGE: return "the image is larger than the pixel limit";
    default: return "unknown result code";
    }
}

// Two steps are needed because # quotes its argument unexpanded. JBIG_STR first turns
// JBIG_VERSION_MAJOR into its number, then JBIG_STR2 quotes that; JBIG_STR2 alone would give the
// macro's name.
#define JBIG_STR2(x) #x
#define JBIG_STR(x) JBIG_STR2(x)

const char* jbig_version(void) {
    return JBIG_STR(JBIG_VERSION_MAJOR) "." JBIG_STR(JBIG_VERSION_MINOR) "." JBIG_STR(JBIG_VERSION_PATCH);
}

uint32_t jbig_version_number(void) { return JBIG_VERSION_NUMBER; }

}  // extern "C"
