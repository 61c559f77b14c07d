// The directory of the running program, from which the program finds the
// module and its plugins (never from the current directory or the environment).
#pragma once

#include <string>

namespace jbig::tools {

// The directory of /proc/self/exe without a trailing slash; empty when it
// cannot be read.
std::string executableDir();

}  // namespace jbig::tools
