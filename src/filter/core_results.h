// The module's door onto the core's results and row flags: each core value
// and the module's value of the same meaning, in a table checked at compile
// time to hold the same numbers, so that the translation is the identity.
#pragma once

#include <cstdint>

#include "decoder/decode_request.h"
#include "format/core_result.h"
#include "jbig_filter.h"

namespace jbig {

struct ModuleResultPair {
    CoreResult core;
    int32_t module;
};

// Every core result, and what the module's entry points return for it
// (105 and 106 are fltLoadBuffer's "data ended first" and "ABORT met").
inline constexpr ModuleResultPair kModuleResults[] = {
    {kCoreOk, fltSuccess},
    {kCoreNoMemory, fltErrNoMemory},
    {kCoreInvalidArgument, fltErrInvalidParameter},
    {kCoreBadHeader, fltErrBadFormat},
    {kCoreUnsupported, fltErrUnsupported},
    {kCoreBadStream, fltErrBadStream},
    {kCoreMoreData, 105},
    {kCoreAborted, 106},
    {kCoreWriteFailed, fltErrWrite},
    {kCoreCreateFailed, fltErrCreate},
};

// Every core result once, each with the module code of its own number.
constexpr bool moduleResultsKeepTheirNumbers() {
    for (const CoreResult result : kCoreResults) {
        int found = 0;
        for (const ModuleResultPair& pair : kModuleResults) found += pair.core == result ? 1 : 0;
        if (found != 1) return false;
    }
    for (const ModuleResultPair& pair : kModuleResults)
        if (int32_t(pair.core) != pair.module) return false;
    return sizeof kModuleResults / sizeof kModuleResults[0] == sizeof kCoreResults / sizeof kCoreResults[0];
}
static_assert(moduleResultsKeepTheirNumbers(), "a core result and its module code must have one number");

// The module's code for a core result.
constexpr int32_t toModuleResult(CoreResult result) { return int32_t(result); }

// The core's row flags are those of the module's RowCallback (jbig_filter.h):
// 4 row 0, 8 the last row; 3 a row of the delivered layer, 2 the same with
// previews asked for, 1 a preview row of layer 0, 0 one of a higher layer.
inline constexpr uint32_t kModuleRowFlags[][2] = {
    {kRowFirst, 4},
    {kRowLast, 8},
    {kRowOfDeliveredLayer, 3},
    {kRowWithPreviews, 2},
    {kRowPreviewOfLayer0, 1},
    {kRowPreviewOfHigherLayer, 0},
};
constexpr bool moduleRowFlagsKeepTheirNumbers() {
    for (const auto& pair : kModuleRowFlags)
        if (pair[0] != pair[1]) return false;
    return true;
}
static_assert(moduleRowFlagsKeepTheirNumbers(), "a core row flag and the module's must have one number");

}  // namespace jbig
