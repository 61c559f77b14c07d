// Result codes: jbig_strerror, the version queries and the mapping of the
// core's codes.
#include "api/api_result.h"

#include "format/core_result.h"
#include "jbig.h"

namespace jbig::api {

namespace {

// One row of the mapping. Two core codes may share a library code, as the write and create
// failures do, but a core code may not appear twice.
struct LibraryResultPair {
    int32_t core;
    int library;
};

// The core's results (the decoder's and the encoders') and the jbig_result
// each stands for.
constexpr LibraryResultPair kLibraryResults[] = {
    {kCoreOk, JBIG_OK},
    {kCoreNoMemory, JBIG_ERR_NO_MEMORY},
    {kCoreBadHeader, JBIG_ERR_NOT_JBIG},
    {kCoreUnsupported, JBIG_ERR_UNSUPPORTED},
    {kCoreBadStream, JBIG_ERR_CORRUPT},
    {kCoreInvalidArgument, JBIG_ERR_INVALID_ARGUMENT},
    {kCoreMoreData, JBIG_ERR_TRUNCATED},
    {kCoreAborted, JBIG_ERR_ABORTED},
    // The library's encoders write through the caller's function only.
    {kCoreWriteFailed, JBIG_ERR_CALLBACK},
    {kCoreCreateFailed, JBIG_ERR_CALLBACK},
};

// Every core result has exactly one entry.
constexpr bool everyCoreResultOnce() {
    // Counts the entries for each core code: 0 means one was forgotten, 2 that fromCoreResult
    // would never reach the second.
    for (const CoreResult result : kCoreResults) {
        int found = 0;
        for (const LibraryResultPair& pair : kLibraryResults) found += pair.core == result ? 1 : 0;
        if (found != 1) return false;
    }
    // Equal lengths rule out an extra entry whose code is not in kCoreResults, which the loop
    // above cannot notice.
    return sizeof kLibraryResults / sizeof kLibraryResults[0] == sizeof kCoreResults / sizeof kCoreResults[0];
}
// Evaluated while compiling, so a core result added without a mapping stops the build.
static_assert(everyCoreResultOnce(), "each core result needs one jbig_result");

}  // namespace

// A linear search through the short table; a code without an entry gives the caller's fallback.
int fromCoreResult(int32_t core, int fallback) {
    for (const LibraryResultPair& pair : kLibraryResults)
        if (pair.core == core) return pair.library;
    return fallback;
}

}  // namespace jbig::api

extern "C" {

// Returns string literals, which the caller must not free. Any int is accepted, unknown ones
// included.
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

// Two steps are needed because # does not expand its argument: used directly,
// JBIG_STR2(JBIG_VERSION_MAJOR) would give the macro's name, not its value.
#define JBIG_STR2(x) #x
#define JBIG_STR(x) JBIG_STR2(x)

// Adjacent literals are joined by the compiler, so nothing is built at run time.
const char* jbig_version(void) {
    return JBIG_STR(JBIG_VERSION_MAJOR) "." JBIG_STR(JBIG_VERSION_MINOR) "." JBIG_STR(JBIG_VERSION_PATCH);
}

uint32_t jbig_version_number(void) { return JBIG_VERSION_NUMBER; }

}  // extern "C"
