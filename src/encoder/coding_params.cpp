// Validation of a coding-choice record before an encoder is set up with it.
#include "encoder/coding_params.h"

#include "format/core_result.h"

namespace jbig {

// Tests the fields in turn and returns at the first one refused, changing nothing; fixedTx and
// atHook are examined only under the policy that uses them.
int32_t checkCodingParams(const CodingParams& params) {
    if (params.lowTemplate != LowTemplate::threeLine && params.lowTemplate != LowTemplate::twoLine)
        return kCoreInvalidArgument;
    if (params.MX > 127 || params.MY != 0) return kCoreInvalidArgument;
    if (params.stripeEnd != StripeEnd::sdnorm && params.stripeEnd != StripeEnd::sdrst)
        return kCoreInvalidArgument;
    if (params.L0 != 0 && params.L0 != 0xFFFFFFFFu && params.L0 > 0xFFFFu) return kCoreInvalidArgument;
    if (params.layerSetting != kLayersFromRequest &&
        (params.layerSetting < 0 || params.layerSetting > 28))
        return kCoreInvalidArgument;
    switch (params.atPolicy) {
    case AtPolicy::statistics:
        return kCoreOk;
    case AtPolicy::fixedOffset: {
        // Layer 0's bound serves the whole record: with twoLine and MX 8, fixedTx 4 is refused and
        // 5 passes.
        const uint8_t lowest = params.lowTemplate == LowTemplate::twoLine ? 5 : 3;
        if (params.fixedTx == 0) return kCoreOk;
        return params.fixedTx >= lowest && params.fixedTx <= params.MX ? kCoreOk
                                                                      : kCoreInvalidArgument;
    }
    case AtPolicy::hook:
        // chooseAtByPolicy calls the hook with no null test of its own.
        return params.atHook != nullptr ? kCoreOk : kCoreInvalidArgument;
    }
    // Reached only by an atPolicy value outside the enumerators, since every case returns.
    return kCoreInvalidArgument;
}

}  // namespace jbig
