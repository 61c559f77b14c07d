// The host kernel's allocation counters (hostTestReset, hostTestPeakBytes),
// referenced weakly: a kernel built without them leaves them null, and the
// memory figures are then reported as unavailable.
#pragma once

#include <cstdint>

#include "host/host_test_controls.h"
#include "jbig_host_kernel.h"

extern "C" {
#pragma weak hostTestReset
#pragma weak hostTestPeakBytes
#pragma weak hostTestLiveBytes
}

namespace jbig::bench {

inline bool hostCountersAvailable() {
    return &hostTestReset != nullptr && &hostTestPeakBytes != nullptr && &hostTestLiveBytes != nullptr;
}

// Peak bytes held through hostAlloc while fn() runs, beyond what was live
// before; -1 when the kernel has no counters.
template <typename Fn>
int64_t codecPeakBytes(Fn&& fn) {
    if (!hostCountersAvailable()) {
        fn();
        return -1;
    }
    hostTestReset();
    const uint64_t before = hostTestLiveBytes();
    fn();
    return int64_t(hostTestPeakBytes() - before);
}

}  // namespace jbig::bench
