// Closing a stripe data entity: the coder's last bytes, ESC SDNORM or ESC
// SDRST, and the forced drain that leaves the sink empty between stripes.
#pragma once

#include <cstdint>

namespace jbig {

struct ArithEncoder;
struct ByteSink;

// Returns 1, or kCoreWriteFailed when the closing bytes or the drain could not be
// written, or when any earlier drain of this encoding lost bytes.
int32_t closeStripe(ArithEncoder* coder, ByteSink* sink, bool reset);

}  // namespace jbig
