// Finds and opens the image library plugins on first use. A plugin is looked
// for only at fixed places relative to the running program: its own
// directory (the build tree) and JBIG_PLUGIN_RELATIVE_DIR from it (an
// installation, e.g. ../lib/jbig); never the current directory or a path
// from the environment. The handle stays open for the process's life.
#pragma once

#include <string>

#include "imageio/plugin_abi.h"

namespace jbig::tools {

// nullptr with error set when the plugin is missing or does not fit.
const JbigIoTiffApi* tiffPlugin(std::string& error);
const JbigIoPngApi* pngPlugin(std::string& error);

}  // namespace jbig::tools
