// Names and meanings of the module's result codes, for messages such as
// "page.jbg: fltErrBadFormat (-9): not an acceptable JBIG header".
#pragma once

#include <cstdint>
#include <string>

namespace jbig::tools {

const char* resultName(int32_t code);     // "fltErrBadFormat", or "result" when unknown
const char* resultMeaning(int32_t code);  // one line, no full stop
// "fltErrBadFormat (-9): not an acceptable JBIG header"
std::string describeResult(int32_t code);

}  // namespace jbig::tools
