// Validation of a coding-choice record before an encoder is set up with it.
#include "encoder/coding_params.h"

#include "jbig_filter.h"

namespace jbig {

// Checks the record field by field and returns at the first refusal, so the policy switch sees
// only records whose common fields have passed.
int32_t checkCodingParams(const CodingParams& params) {
    if (params.lowTemplate != LowTemplate::threeLine && params.lowTemplate != LowTemplate::twoLine)
        return fltErrInvalidParameter;
    // MX is also the last index countAtLine uses in the 128 counters of AtChoice, so 127 is the
    // limit.
    if (params.MX > 127 || params.MY != 0) return fltErrInvalidParameter;
    if (params.stripeEnd != StripeEnd::sdnorm && params.stripeEnd != StripeEnd::sdrst)
        return fltErrInvalidParameter;
    if (params.L0 != 0 && params.L0 != 0xFFFFFFFFu && params.L0 > 0xFFFFu) return fltErrInvalidParameter;
    if (params.layerSetting != kLayersFromRequest &&
        (params.layerSetting < 0 || params.layerSetting > 28))
        return fltErrInvalidParameter;
    switch (params.atPolicy) {
    case AtPolicy::statistics:
        return fltSuccess;
    case AtPolicy::fixedOffset: {
        // One fixedTx serves every layer, so the two-line bound applies throughout: with MX 8, 5
        // to 8 pass and 4 is refused.
        const uint8_t lowest = params.lowTemplate == LowTemplate::twoLine ? 5 : 3;
        if (params.fixedTx == 0) return fltSuccess;
        return params.fixedTx >= lowest && params.fixedTx <= params.MX ? fltSuccess
                                                                      : fltErrInvalidParameter;
    }
    // chooseAtByPolicy calls the hook without a null test of its own.
    case AtPolicy::hook:
        return params.atHook != nullptr ? fltSuccess : fltErrInvalidParameter;
    }
    // Reached only when atPolicy holds none of the three enumerators.
    return fltErrInvalidParameter;
}

}  // namespace jbig
