// Closing a stripe data entity.
#include "encoder/stripe_end.h"

#include "arith/arith_encoder.h"
#include "encoder/byte_sink.h"
#include "format/core_result.h"
#include "format/markers.h"

namespace jbig {

int32_t closeStripe(ArithEncoder* coder, ByteSink* sink, bool reset) {
    arithFlush(coder, sink);
    bool ok = sinkPut(sink, kEsc) >= 1;
    ok = sinkPut(sink, reset ? kSdrst : kSdnorm) >= 1 && ok;
    ok = sinkDrain(sink) >= 1 && ok;
    // A drain inside the coder or while writing ATMOVE may have lost bytes
    // earlier; the sink remembers it.
    if (!ok || sink->failure != kCoreOk) return kCoreWriteFailed;
    return kCoreOk;
}

}  // namespace jbig
