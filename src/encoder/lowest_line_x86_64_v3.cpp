// The copy of lowest_line.cpp for processors with BMI2 and LZCNT
// (format/stripe_loops.h); empty where the build has no such copy.
#define JBIG_STRIPE_LOOPS_X86_64_V3 1
#include "format/stripe_loops.h"
#if JBIG_HAVE_X86_64_V3_LOOPS
#include "encoder/lowest_line.cpp"
#endif
