// Per-thread fault controls and counters of the host kernel layer, shared by
// the memory and file services (the exported test-control functions live in
// host_test_controls.cpp).
#pragma once

#include <cstdint>

namespace jbig::host {

struct TestState {
    uint32_t failCountdown;  // the allocation that brings this to 0 fails; 0 = off
    uint64_t memoryCap;      // 0 = no cap on live bytes
    int64_t readBudget;      // bytes reads may still deliver; -1 = unlimited
    int64_t writeBudget;     // bytes writes may still store; -1 = unlimited
    uint64_t allocCount;
    uint64_t liveBytes;
    uint64_t peakBytes;
    uint64_t liveBlocks;
};

// The calling thread's controls and counters.
TestState& testState();

// Takes up to `count` bytes out of a budget (-1 = unlimited) and returns how
// many the caller may move.
inline int32_t takeFromBudget(int64_t& budget, int32_t count) {
    if (budget < 0) return count;
    int64_t allowed = budget < count ? budget : count;
    budget -= allowed;
    return int32_t(allowed);
}

}  // namespace jbig::host
