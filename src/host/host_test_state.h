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
    uint64_t totalBytes;  // bytes of every allocation that succeeded, freed or not
};

// The calling thread's controls and counters.
TestState& testState();

// How many of `count` bytes a budget (-1 = unlimited) lets through.
inline int32_t allowedByBudget(int64_t budget, int32_t count) {
    return budget < 0 || budget >= count ? count : int32_t(budget);
}

// Charges the bytes actually moved to a budget.
inline void chargeBudget(int64_t& budget, int32_t moved) {
    if (budget >= 0 && moved > 0) budget -= moved;
}

}  // namespace jbig::host
