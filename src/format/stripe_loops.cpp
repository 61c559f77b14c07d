// The once-per-process choice of the stripe loops' compiled copy.
#include "format/stripe_loops.h"

#include <atomic>

#if JBIG_HAVE_X86_64_V3_LOOPS
#include <cpuid.h>

#include <cstdlib>
#include <cstring>
#endif

namespace jbig {

namespace {

#if JBIG_HAVE_X86_64_V3_LOOPS
// The features the second copy is compiled for: BMI1, BMI2 and POPCNT by
// the compilers' own feature test, LZCNT and MOVBE from CPUID.
bool processorHasX86_64V3() {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("bmi") || !__builtin_cpu_supports("bmi2") || !__builtin_cpu_supports("popcnt"))
        return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_MOVBE) == 0) return false;
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d) == 0 || (c & bit_LZCNT) == 0) return false;
    return true;
}
#endif

struct Choice {
    StripeLoops loops;
    const char* report;
};

constexpr Choice kChoices[] = {
    {StripeLoops::baseline, "baseline (JBIG_STRIPE_LOOPS=baseline; x86-64-v3 built in)"},
    {StripeLoops::x86_64_v3, "x86-64-v3 (BMI2, LZCNT: this processor has them)"},
    {StripeLoops::baseline, "baseline (this processor lacks BMI2 or LZCNT; the x86-64-v3 copy is built in)"},
    {StripeLoops::baseline, "baseline (the only copy of this build)"},
};

// The entry of kChoices for this process.
int choose() {
#if JBIG_HAVE_X86_64_V3_LOOPS
    const char* forced = std::getenv("JBIG_STRIPE_LOOPS");
    if (forced != nullptr && std::strcmp(forced, "baseline") == 0) return 0;
    return stripeLoopsRunHere(StripeLoops::x86_64_v3) ? 1 : 2;
#else
    // One copy, and no environment to read (the browser build has none).
    return 3;
#endif
}

// The choice and the processor test are worked out on first use and kept in
// atomics rather than in guarded statics: a guarded static needs the C++
// runtime library, which the module otherwise does without. Threads that
// race on the first use work out the same answer.
std::atomic<int> chosen{-1};

const Choice& choice() {
    int i = chosen.load(std::memory_order_relaxed);
    if (i < 0) {
        i = choose();
        chosen.store(i, std::memory_order_relaxed);
    }
    return kChoices[i];
}

#if JBIG_HAVE_X86_64_V3_LOOPS
std::atomic<int> hasV3{-1};  // -1: not tested yet, else 0 or 1
#endif

}  // namespace

bool stripeLoopsRunHere(StripeLoops loops) {
    switch (loops) {
        case StripeLoops::baseline: return true;
        case StripeLoops::x86_64_v3:
#if JBIG_HAVE_X86_64_V3_LOOPS
        {
            int has = hasV3.load(std::memory_order_relaxed);
            if (has < 0) {
                has = processorHasX86_64V3() ? 1 : 0;
                hasV3.store(has, std::memory_order_relaxed);
            }
            return has == 1;
        }
#else
            return false;
#endif
    }
    return false;
}

StripeLoops stripeLoopsInUse() { return choice().loops; }

const char* stripeLoopsName(StripeLoops loops) { return loops == StripeLoops::x86_64_v3 ? "x86-64-v3" : "baseline"; }

const char* stripeLoopsReport() { return choice().report; }

}  // namespace jbig
