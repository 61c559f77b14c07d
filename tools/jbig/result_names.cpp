// The module's result codes with their names and one-line meanings.
#include "jbig/result_names.h"

#include "jbig_filter.h"

namespace jbig::tools {
namespace {

// Turns the module's numeric result codes into text for messages. One table feeds both lookups,
// and describeResult joins their answers with the number, so a new code needs just one new row.
struct ResultText {
    int32_t code;
    const char* name;
    const char* meaning;
};

// Both lookups stop at the first row that matches, so a code listed twice would be reported by its
// earlier row. The row for 0 carries the same name as the fallback but has a meaning of its own.
constexpr ResultText kResults[] = {
    {fltSuccess, "fltSuccess", "success"},
    {0, "result", "the height announced later (NEWLEN) could not be found: ABORT, damaged marker structure or no memory"},
    {fltErrNoMemory, "fltErrNoMemory", "out of memory"},
    {fltErrWrite, "fltErrWrite", "a write stored fewer bytes than asked (disk full?)"},
    {fltErrRead, "fltErrRead", "the file is shorter than its header or markers say, or could not be read"},
    {fltErrNoFileName, "fltErrNoFileName", "no file name given"},
    {fltErrBadFormat, "fltErrBadFormat", "not an acceptable JBIG header"},
    {fltErrOpen, "fltErrOpen", "the input file could not be opened"},
    {fltErrInvalidParameter, "fltErrInvalidParameter", "unusable parameters (an image smaller than 8x8 at its lowest layer?)"},
    {fltErrCreate, "fltErrCreate", "the output file could not be created"},
    {fltErrUnsupported, "fltErrUnsupported", "a JBIG feature this module does not support"},
    {fltErrBadStream, "fltErrBadStream", "damaged coded data"},
    {fltStatusMoreData, "fltStatusMoreData", "the stream ended before the image was complete"},
    {fltStatusAborted, "fltStatusAborted", "an ABORT marker ended the stream"},
};

}  // namespace

const char* resultName(int32_t code) {
    for (const ResultText& r : kResults)
        if (r.code == code) return r.name;
    return "result";
}

// Returns a pointer to a string literal, as resultName does, so the caller never frees it and it
// stays valid.
const char* resultMeaning(int32_t code) {
    for (const ResultText& r : kResults)
        if (r.code == code) return r.meaning;
    return "unknown result code";
}

// An unlisted code N still gives a full message: "result (N): unknown result code".
std::string describeResult(int32_t code) {
    return std::string(resultName(code)) + " (" + std::to_string(code) + "): " + resultMeaning(code);
}

}  // namespace jbig::tools
