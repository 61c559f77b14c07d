// What jbig_compare measures of one image: see image_report.h.
#include "compare/image_report.h"

namespace jbig::bench {

const Result* resultOf(const ImageReport& rep, const char* prefix) {
    for (const Result& r : rep.results)
        if (r.codec.rfind(prefix, 0) == 0 && r.failure.empty()) return &r;
    return nullptr;
}

}  // namespace jbig::bench
