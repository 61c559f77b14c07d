// Test controls of the host kernel layer: allocation failures, a cap on live
// memory, short reads and writes, and the allocation counters. Every thread
// has its own set, all off at the start.
#include "host_test_state.h"
#include "host_test_controls.h"

namespace jbig::host {

namespace {
constexpr TestState kInitialState = {0, 0, -1, -1, 0, 0, 0, 0, 0};
thread_local TestState state = kInitialState;
}  // namespace

TestState& testState() { return state; }

}  // namespace jbig::host

using jbig::host::testState;

extern "C" {

HOST_EXPORT void hostTestFailAllocation(uint32_t n) { testState().failCountdown = n; }
HOST_EXPORT void hostTestLimitMemory(uint64_t bytes) { testState().memoryCap = bytes; }
HOST_EXPORT void hostTestShortReadAfter(int64_t k) { testState().readBudget = k < 0 ? -1 : k; }
HOST_EXPORT void hostTestShortWriteAfter(int64_t k) { testState().writeBudget = k < 0 ? -1 : k; }
HOST_EXPORT void hostTestReset(void) { testState() = jbig::host::kInitialState; }
HOST_EXPORT uint64_t hostTestAllocCount(void) { return testState().allocCount; }
HOST_EXPORT uint64_t hostTestLiveBytes(void) { return testState().liveBytes; }
HOST_EXPORT uint64_t hostTestPeakBytes(void) { return testState().peakBytes; }
HOST_EXPORT uint64_t hostTestLiveBlocks(void) { return testState().liveBlocks; }
HOST_EXPORT uint64_t hostTestTotalBytes(void) { return testState().totalBytes; }

}  // extern "C"
