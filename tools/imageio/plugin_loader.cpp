// Loading the image library plugins with dlopen, once per process.
#include "imageio/plugin_loader.h"
#include "imageio/program_dir.h"

#include <dlfcn.h>
#include <unistd.h>


#ifndef JBIG_PLUGIN_RELATIVE_DIR
// Opens the TIFF and PNG plugins on demand and hands out their function tables. tiffPlugin and
// pngPlugin each keep the outcome of load in a function-local static, so the search runs once per
// process and a failure is remembered as well. The table function itself is called on each
// request, and its abi number is checked before the table is returned.
#define JBIG_PLUGIN_RELATIVE_DIR "../lib/jbig"
#endif

namespace jbig::tools {
namespace {

constexpr char kTiffPluginName[] = "jbig-tiff-io.so";
constexpr char kPngPluginName[] = "jbig-png-io.so";

struct Loaded {
    void* entry = nullptr;  // the plugin's table function
    std::string error;
};

// Opens the first plugin file found and looks up its table function.
Loaded load(const char* fileName, const char* entry) {
    Loaded result;
    std::string dir = executableDir();
    if (dir.empty()) {
        result.error = "cannot find the program's own directory to load " + std::string(fileName);
        return result;
    }
    const std::string candidates[] = {dir + "/" + fileName, dir + "/" JBIG_PLUGIN_RELATIVE_DIR "/" + fileName};
    std::string tried;
    // The first file that exists decides: if it fails to load, the second place is not tried.
    for (const std::string& path : candidates) {
        if (access(path.c_str(), F_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + path;
            continue;
        }
        // RTLD_NOW resolves all symbols here, so a missing library function shows up now and not
        // in the middle of an image. RTLD_LOCAL keeps the plugin's symbols out of later lookups by
        // other libraries.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // Kept in a variable because dlerror clears its message once it has been read.
            const char* why = dlerror();
            result.error = "cannot load " + path + ": " + (why ? why : "unknown error");
            return result;
        }
        result.entry = dlsym(handle, entry);
        if (result.entry == nullptr) result.error = path + " has no " + entry;
        return result;
    }
    result.error = std::string(fileName) + " not found (looked for " + tried + ")";
    return result;
}

}  // namespace

const JbigIoTiffApi* tiffPlugin(std::string& error) {
    static const Loaded loaded = load(kTiffPluginName, JBIG_IO_TIFF_PLUGIN_ENTRY);
    const JbigIoTiffApi* api = loaded.entry ? reinterpret_cast<JbigIoTiffPluginFn>(loaded.entry)() : nullptr;
    // abi is the first member of the table, so it can be read before the layout of the rest is
    // known to match.
    if (api != nullptr && api->abi != JBIG_IO_PLUGIN_ABI) {
        error = "TIFF support: the plugin was built for another version of the program";
        return nullptr;
    }
    if (api == nullptr) error = "TIFF support is not available: " + loaded.error;
    return api;
}

const JbigIoPngApi* pngPlugin(std::string& error) {
    static const Loaded loaded = load(kPngPluginName, JBIG_IO_PNG_PLUGIN_ENTRY);
    const JbigIoPngApi* api = loaded.entry ? reinterpret_cast<JbigIoPngPluginFn>(loaded.entry)() : nullptr;
    // As for TIFF, no other member may be used until the number matches.
    if (api != nullptr && api->abi != JBIG_IO_PLUGIN_ABI) {
        error = "PNG support: the plugin was built for another version of the program";
        return nullptr;
    }
    if (api == nullptr) error = "PNG support is not available: " + loaded.error;
    return api;
}

}  // namespace jbig::tools
