// Test controls of the host kernel layer, present only in its test build
// (compiled with JBIG_HOST_TEST_HOOKS, not installed): the tests, fuzzers
// and benchmarks link that build. The shipped libjbighost.so exports none of
// these and checks no fault state on any allocation, read or write.
#pragma once

#include <stdint.h>

#include "jbig_host_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Test controls (off by default). Thread-local: each thread that uses the
 * kernel has its own controls and counters.
 * ---------------------------------------------------------------------- */
/* Make the n-th hostAlloc from now (1 = the next) return null; 0 turns it off. */
HOST_EXPORT void hostTestFailAllocation(uint32_t n);
/* Cap the bytes live at once through hostAlloc (0 = no cap). */
HOST_EXPORT void hostTestLimitMemory(uint64_t bytes);
/* After k more bytes, reads come up short (k = -1 turns it off). */
HOST_EXPORT void hostTestShortReadAfter(int64_t k);
/* After k more bytes, writes come up short (k = -1 turns it off). */
HOST_EXPORT void hostTestShortWriteAfter(int64_t k);
/* Turn every control off and zero the counters. */
HOST_EXPORT void hostTestReset(void);
/* Number of hostAlloc calls that succeeded and bytes live now. */
HOST_EXPORT uint64_t hostTestAllocCount(void);
HOST_EXPORT uint64_t hostTestLiveBytes(void);
HOST_EXPORT uint64_t hostTestPeakBytes(void);
/* Number of blocks allocated and not yet freed. */
HOST_EXPORT uint64_t hostTestLiveBlocks(void);
/* Bytes of every successful hostAlloc since the last reset, freed or not. */
HOST_EXPORT uint64_t hostTestTotalBytes(void);

#ifdef __cplusplus
}
#endif
