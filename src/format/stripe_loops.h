// Which compiled copy of the stripe loops runs. The lowest- and
// differential-layer stripe loops of the decoder and of the encoder are
// compiled twice on x86-64: once for the x86-64 baseline (every processor),
// and once more for the scalar instructions of the x86-64-v3 level (BMI1,
// BMI2, LZCNT, MOVBE, POPCNT), whose variable shifts, bit scans and
// leading-zero counts the loops use on every decision. AVX2 is left out:
// with it the compiler vectorises set-up code of the differential-layer
// encoder, which then ran slower than the baseline copy. The choice is made once per
// process from the processor's features; JBIG_STRIPE_LOOPS=baseline in the
// environment forces the baseline copy (for comparisons and benchmarks).
//
// How a loop file is compiled twice: each copy's definitions sit in a
// namespace of its own, jbig::JBIG_STRIPE_LOOPS (jbig::baseline or
// jbig::x86_64_v3), between JBIG_STRIPE_LOOPS_BEGIN and JBIG_STRIPE_LOOPS_END
// after the file's last #include. FILE_x86_64_v3.cpp beside FILE.cpp defines
// JBIG_STRIPE_LOOPS_X86_64_V3 and includes FILE.cpp; the BEGIN/END pair
// then switches the instruction set for the file's own functions only, so
// the inline functions of the headers it includes stay baseline code (a copy
// the linker shares with other files can never need the newer instructions)
// and are inlined into the loops, where they get the newer instructions.
// Where the build has no second copy (other processors, emscripten, other
// compilers) the _x86_64_v3 files compile to nothing.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__EMSCRIPTEN__) && \
    !defined(JBIG_NO_X86_64_V3_LOOPS)
#define JBIG_HAVE_X86_64_V3_LOOPS 1
#else
#define JBIG_HAVE_X86_64_V3_LOOPS 0
#endif

#if JBIG_HAVE_X86_64_V3_LOOPS && defined(JBIG_STRIPE_LOOPS_X86_64_V3)
#define JBIG_STRIPE_LOOPS x86_64_v3
// The instruction sets of the second copy, and the pragma that puts them on
// the file's functions.
#define JBIG_X86_64_V3_TARGET "bmi,bmi2,lzcnt,movbe,popcnt"
#define JBIG_STRIPE_LOOPS_PRAGMA_(text) _Pragma(#text)
#define JBIG_STRIPE_LOOPS_PRAGMA(text) JBIG_STRIPE_LOOPS_PRAGMA_(text)
#if defined(__clang__)
#define JBIG_STRIPE_LOOPS_BEGIN \
    JBIG_STRIPE_LOOPS_PRAGMA(clang attribute push(__attribute__((target(JBIG_X86_64_V3_TARGET))), apply_to = function))
#define JBIG_STRIPE_LOOPS_END JBIG_STRIPE_LOOPS_PRAGMA(clang attribute pop)
#else
#define JBIG_STRIPE_LOOPS_BEGIN \
    JBIG_STRIPE_LOOPS_PRAGMA(GCC push_options) JBIG_STRIPE_LOOPS_PRAGMA(GCC target(JBIG_X86_64_V3_TARGET))
#define JBIG_STRIPE_LOOPS_END JBIG_STRIPE_LOOPS_PRAGMA(GCC pop_options)
#endif
#else
#define JBIG_STRIPE_LOOPS baseline
#define JBIG_STRIPE_LOOPS_BEGIN
#define JBIG_STRIPE_LOOPS_END
#endif

namespace jbig {

enum class StripeLoops : uint8_t {
    baseline = 0,   // x86-64 baseline, or whatever the build targets elsewhere
    x86_64_v3 = 1,  // BMI1/2, LZCNT, MOVBE, POPCNT
};

// True when this build has the copy and this processor can run it.
bool stripeLoopsRunHere(StripeLoops loops);
// The copy the process runs, chosen on the first call (thread-safe) and the
// same for the rest of the process: JBIG_STRIPE_LOOPS=baseline gives the
// baseline copy, anything else the best copy that runs here.
StripeLoops stripeLoopsInUse();
// "x86-64-v3" or "baseline".
const char* stripeLoopsName(StripeLoops loops);
// One line for `jbig --version`: the copy in use and why it was chosen.
const char* stripeLoopsReport();

}  // namespace jbig
