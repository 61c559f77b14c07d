// Finds and loads the filter module (libjbigfilter.so) at run time and looks
// its entry points up by name, checking them against the module's export
// table of ordinals.
#pragma once

#include <string>

#include "jbig_filter.h"

namespace jbig::tools {

// The module's entry points as the program calls them.
struct FilterModule {
    void* handle = nullptr;
    std::string path;  // where it was loaded from
    int32_t (*info)(InfoRequest*) = nullptr;
    int32_t (*load)(LoadRequest*) = nullptr;
    int32_t (*save)(SaveRequest*) = nullptr;
    int32_t (*enumDimensions)(EnumRequest*) = nullptr;
    int32_t (*getDimension)(DimensionQuery*) = nullptr;
};

// Loads the module: the explicit path (--module) when given, else
// $JBIG_MODULE, else libjbigfilter.so.1 beside the executable or in ../lib
// from it, else the dynamic linker's default search. On failure returns false
// and a one-line reason in error.
bool loadFilterModule(const std::string& explicitPath, FilterModule& module, std::string& error);
void unloadFilterModule(FilterModule& module);

}  // namespace jbig::tools
