// Module loading with dlopen and the export table check.
#include "jbig/module_loader.h"
#include "imageio/program_dir.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace jbig::tools {
namespace {

// Finds the filter module, loads it and fills a FilterModule with its handle, path and entry
// points. The candidate paths are tried in order until one loads; that library must then pass the
// export table check and have its functions bound, or the load fails as a whole. The handle keeps
// the code mapped, so the function pointers are good only until unloadFilterModule.
constexpr const char* kModuleName = "libjbigfilter.so.1";

struct ExpectedEntry {
    uint32_t ordinal;
    const char* name;
};

// The entry points the export table must list, with their fixed ordinals.
constexpr ExpectedEntry kExpected[] = {
    {1, "DllMain"},         {100, "fltInfo"},       {101, "fltLoad"},         {102, "fltSave"},
    {103, "fltEnumDimensions"}, {104, "fltSaveBuffer"}, {105, "fltLoadBuffer"}, {106, "fltGetDimension"},
};

bool fileExists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// Checks that every expected ordinal is in the table under its name, at the
// address dlsym gives for that name, and that nothing else is listed.
bool checkExportTable(void* handle, std::string& error) {
    auto* table = static_cast<const FltExportEntry*>(dlsym(handle, "fltExportTable"));
    if (table == nullptr) {
        error = "the module has no export table (fltExportTable)";
        return false;
    }
    size_t count = 0;
    // Ordinal 0 ends the table. The limit of 64 entries keeps a table without that end mark from
    // being scanned indefinitely.
    for (const FltExportEntry* e = table; e->ordinal != 0; ++e) {
        if (++count > 64) {
            error = "the module's export table is not terminated";
            return false;
        }
        const ExpectedEntry* match = nullptr;
        for (const ExpectedEntry& x : kExpected)
            if (x.ordinal == e->ordinal) match = &x;
        if (match == nullptr) {
            error = "the export table lists an unknown ordinal " + std::to_string(e->ordinal);
            return false;
        }
        // The null test must come first, as strcmp cannot take a null name.
        if (e->name == nullptr || std::strcmp(e->name, match->name) != 0) {
            error = "export ordinal " + std::to_string(e->ordinal) + " should be " + match->name;
            return false;
        }
        if (e->address != dlsym(handle, match->name)) {
            error = std::string("export ") + match->name + " points elsewhere than the symbol of that name";
            return false;
        }
    }
    // The loop above rules out foreign entries, this one missing ones. It needs no limit of its
    // own because the end mark has already been found.
    for (const ExpectedEntry& x : kExpected) {
        bool found = false;
        for (const FltExportEntry* e = table; e->ordinal != 0; ++e) found = found || e->ordinal == x.ordinal;
        if (!found) {
            error = std::string("the export table lacks ") + x.name + " (ordinal " + std::to_string(x.ordinal) + ")";
            return false;
        }
    }
    return true;
}

// F is deduced from the FilterModule field, and dlsym knows nothing of signatures, so the field's
// type must match the module's function exactly.
template <typename F>
bool bind(void* handle, const char* name, F& fn, std::string& error) {
    void* p = dlsym(handle, name);
    if (p == nullptr) {
        error = std::string("the module does not export ") + name;
        return false;
    }
    fn = reinterpret_cast<F>(p);
    return true;
}

}  // namespace

// An explicit path beats JBIG_MODULE, and either one is then the sole candidate, with no fallback
// to the search. An empty JBIG_MODULE counts as unset.
bool loadFilterModule(const std::string& explicitPath, FilterModule& module, std::string& error) {
    std::vector<std::string> candidates;
    const char* env = std::getenv("JBIG_MODULE");
    if (!explicitPath.empty()) {
        candidates.push_back(explicitPath);
    } else if (env != nullptr && *env != 0) {
        candidates.push_back(env);
    } else {
        std::string dir = executableDir();
        if (!dir.empty()) {
            // Places next to the program come before the linker's search, so a module shipped with
            // the program is preferred to an installed one.
            for (const std::string& p : {dir + "/" + kModuleName, dir + "/../lib/" + kModuleName,
                                         dir + "/../lib64/" + kModuleName})
                if (fileExists(p)) candidates.push_back(p);
        }
        candidates.push_back(kModuleName);  // the dynamic linker's search
    }
    std::string lastError;
    for (const std::string& c : candidates) {
        dlerror();
        // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
        // keeps the module's symbols from serving libraries loaded later.
        void* h = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            const char* e = dlerror();
            lastError = e ? e : "dlopen failed";
            continue;
        }
        module = FilterModule{};
        module.handle = h;
        module.path = c;
        // The chain stops at the first failure, whose message is in error. A library that loads
        // but fails here ends the search; later candidates are not tried.
        if (!checkExportTable(h, error) || !bind(h, "fltInfo", module.info, error) ||
            !bind(h, "fltLoad", module.load, error) || !bind(h, "fltSave", module.save, error) ||
            !bind(h, "fltEnumDimensions", module.enumDimensions, error) ||
            !bind(h, "fltGetDimension", module.getDimension, error)) {
            error = c + ": " + error;
            dlclose(h);
            // Clears pointers already bound, which would lead into the closed library.
            module = FilterModule{};
            return false;
        }
        return true;
    }
    error = "cannot load the JBIG module: " + lastError + " (use --module PATH or set JBIG_MODULE)";
    return false;
}

// The reset makes a second call harmless, as does the null test for a module that was never
// loaded.
void unloadFilterModule(FilterModule& module) {
    if (module.handle != nullptr) dlclose(module.handle);
    module = FilterModule{};
}

}  // namespace jbig::tools
