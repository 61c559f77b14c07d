// jbig_compare --progressive: 3-layer files against single-layer files.
#pragma once

#include <string>

namespace jbig::bench {

// Measures every corpus image whose name contains `only` (all when empty)
// and a 20000 x 20000 mostly white page, printing the tables. Returns 0.
int runProgressive(int runs, const std::string& only);

}  // namespace jbig::bench
