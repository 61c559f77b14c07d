// The jbig program: inspect, decode and encode JBIG files through the
// filter module, loaded at run time.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "jbig/batch_runner.h"
#include "jbig/commands.h"
#include "jbig/module_loader.h"
#include "jbig/options.h"
#include "jbig/output_file.h"

using namespace jbig::tools;

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options o;
    std::string error;
    if (!parseOptions(args, o, error)) {
        std::fprintf(stderr, "jbig: %s\n%s", error.c_str(), usageText());
        return 2;
    }
    if (o.command == Command::Help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (o.command == Command::Version) {
        std::puts("jbig " JBIG_TOOL_VERSION);
        return 0;
    }
    if (!o.outputDir.empty()) {
        struct stat st {};
        if (stat(o.outputDir.c_str(), &st) != 0 && mkdir(o.outputDir.c_str(), 0777) != 0) {
            std::fprintf(stderr, "jbig: cannot create the output directory %s: %s\n", o.outputDir.c_str(),
                         std::strerror(errno));
            return 2;
        }
        if (stat(o.outputDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "jbig: %s is not a directory\n", o.outputDir.c_str());
            return 2;
        }
    }
    removeTemporariesOnSignals();
    FilterModule module;
    if (!loadFilterModule(o.module, module, error)) {
        std::fprintf(stderr, "jbig: %s\n", error.c_str());
        return 2;
    }
    Task task;
    switch (o.command) {
        case Command::Info: task = [&](const std::string& in) { return runInfo(module, o, in); }; break;
        case Command::Decode: task = [&](const std::string& in) { return runDecode(module, o, in); }; break;
        case Command::Encode: task = [&](const std::string& in) { return runEncode(module, o, in); }; break;
        case Command::Layers: task = [&](const std::string& in) { return runLayers(module, o, in); }; break;
        default: return 2;
    }
    int status = runBatch(o, task);
    unloadFilterModule(module);
    return status;
}
