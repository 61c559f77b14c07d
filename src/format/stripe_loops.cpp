// The once-per-process choice of the stripe loops' compiled copy.
#include "format/stripe_loops.h"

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

Choice choose() {
#if JBIG_HAVE_X86_64_V3_LOOPS
    const char* forced = std::getenv("JBIG_STRIPE_LOOPS");
    if (forced != nullptr && std::strcmp(forced, "baseline") == 0)
        return {StripeLoops::baseline, "baseline (JBIG_STRIPE_LOOPS=baseline; x86-64-v3 built in)"};
    if (stripeLoopsRunHere(StripeLoops::x86_64_v3))
        return {StripeLoops::x86_64_v3, "x86-64-v3 (BMI2, LZCNT: this processor has them)"};
    return {StripeLoops::baseline, "baseline (this processor lacks BMI2 or LZCNT; the x86-64-v3 copy is built in)"};
#else
    // One copy, and no environment to read (the browser build has none).
    return {StripeLoops::baseline, "baseline (the only copy of this build)"};
#endif
}

const Choice& choice() {
    static const Choice c = choose();
    return c;
}

}  // namespace

bool stripeLoopsRunHere(StripeLoops loops) {
    switch (loops) {
        case StripeLoops::baseline: return true;
        case StripeLoops::x86_64_v3:
#if JBIG_HAVE_X86_64_V3_LOOPS
        {
            static const bool has = processorHasX86_64V3();
            return has;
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
