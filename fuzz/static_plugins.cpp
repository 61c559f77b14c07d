// The image library plugins linked into the reader fuzz harnesses: the
// program finds them with dlopen (imageio/plugin_loader.cpp), the harnesses
// take their tables directly, so that the plugins' code is instrumented
// with the rest.
#include "imageio/plugin_loader.h"

extern "C" const JbigIoTiffApi* jbigIoTiffPlugin(void);
extern "C" const JbigIoPngApi* jbigIoPngPlugin(void);

namespace jbig::tools {

const JbigIoTiffApi* tiffPlugin(std::string&) { return jbigIoTiffPlugin(); }
const JbigIoPngApi* pngPlugin(std::string&) { return jbigIoPngPlugin(); }

}  // namespace jbig::tools
