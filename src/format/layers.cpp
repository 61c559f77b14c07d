// Resolution-layer arithmetic: how many halvings bring a size near a wanted
// size. The rule works in single precision on purpose: hosts rely on the
// exact layer it picks (a quotient of 7.03 counts as 7, 7.05 does not).
#include "format/layers.h"

#include <algorithm>
#include <cmath>

namespace jbig {

int32_t layerCountFor(double size, double wanted) {
    const double q = size / std::max(wanted, 1.0);
    const float f = static_cast<float>(q);
    const float t = static_cast<float>(std::trunc(q));
    const float d = std::fabs(static_cast<float>(f - t));
    // A quotient at most 0.05 above an integer counts as that integer.
    const float r = static_cast<double>(d) <= 0.05 ? std::min(f, t) : std::max(f, t);
    const float c = std::ceil(r);
    int e = 0;
    std::frexp(c, &e);  // c = m x 2^e, 0.5 <= m < 1; e = 0 for c = 0
    return int32_t(e) - 1;
}

}  // namespace jbig
