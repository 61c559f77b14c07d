// The jbig program: inspect, decode and encode JBIG files through the
// filter module, loaded at run time.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "format/stripe_loops.h"
#include "imageio/image_stream.h"
#include "jbig/batch_runner.h"
#include "jbig/commands.h"
#include "jbig/module_loader.h"
#include "jbig/options.h"
#include "jbig/temp_file.h"

using namespace jbig::tools;

namespace {

int usageError(const Options& o, const std::string& error) {
    const char* name = commandName(o.command);
    std::fprintf(stderr, "jbig: %s\ntry 'jbig%s%s --help'\n", error.c_str(), *name ? " " : "", name);
    return 2;
}

// The module's version, from the file name its soname link leads to
// (libjbigfilter.so.2.0.0).
std::string moduleVersion(const FilterModule& m) {
    char resolved[PATH_MAX];
    std::string path = m.path;
    if (realpath(m.path.c_str(), resolved) != nullptr) path = resolved;
    size_t at = path.find(".so.");
    return (at == std::string::npos ? std::string("?") : path.substr(at + 4)) + " (" + path + ")";
}

int printVersion(const Options& o) {
    std::printf("jbig %s\n", JBIG_TOOL_VERSION);
    FilterModule module;
    std::string error;
    if (loadFilterModule(o.module, module, error)) {
        std::printf("module libjbigfilter %s\n", moduleVersion(module).c_str());
        unloadFilterModule(module);
    } else {
        std::printf("module not loaded: %s\n", error.c_str());
    }
    std::string png = pngLibraryVersion(), tiff = tiffLibraryVersion();
    // libtiff says "LIBTIFF, Version 4.5.0" and its copyright on more lines.
    tiff = tiff.substr(0, tiff.find('\n'));
    if (tiff.rfind("LIBTIFF, Version ", 0) == 0) tiff = tiff.substr(17);
    std::printf("libpng %s\n", png.empty() ? "(the PNG plugin cannot be loaded)" : png.c_str());
    std::printf("libtiff %s\n", tiff.empty() ? "(the TIFF plugin cannot be loaded)" : tiff.c_str());
    // The module and the program's own codec choose their copy the same way.
    std::printf("stripe loops %s\n", jbig::stripeLoopsReport());
    return 0;
}

// Standard input, read once into a temporary file: the module reads files
// by name, and readers may need to look at the bytes more than once.
bool spoolStandardInput(TempFile& file, std::string& error) {
    if (!file.create(temporaryDirectory() + "/jbig-stdin", error)) {
        error = "cannot create a temporary file for standard input in " + temporaryDirectory() + ": " + error;
        return false;
    }
    FILE* out = std::fopen(file.path().c_str(), "wb");
    bool ok = out != nullptr;
    std::vector<char> buf(1 << 16);
    for (size_t n; ok && (n = std::fread(buf.data(), 1, buf.size(), stdin)) > 0;) ok = std::fwrite(buf.data(), 1, n, out) == n;
    int why = errno;
    if (std::ferror(stdin)) ok = false;
    if (out != nullptr && std::fclose(out) != 0) ok = false, why = errno;
    if (!ok) error = "cannot read standard input into " + temporaryDirectory() + ": " + std::strerror(why);
    return ok;
}

// Batch outputs that would land on the same name, listed; empty when none.
std::string collisions(const Context& c) {
    std::map<std::string, std::vector<std::string>> byOutput;
    for (const std::string& in : c.options.inputs)
        for (const std::string& out : plannedOutputs(c, in)) byOutput[out].push_back(in);
    std::string list;
    for (const auto& [out, ins] : byOutput) {
        if (ins.size() < 2) continue;
        list += "\n  " + out + " <-";
        for (const std::string& in : ins) list += " " + in;
    }
    return list;
}

// What could not be written to standard output (a full disk, /dev/full, a
// closed descriptor) is a failure as in every Unix tool: said on stderr, and
// the exit status is not 0. Outputs written through descriptor 1 ("-") do
// not pass through stdio and report their own errors.
int closeStandardOutput(int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    const int error = errno;
    std::fprintf(stderr, "jbig: cannot write to standard output%s%s\n", error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
    return status == 0 ? 1 : status;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options o;
    std::string error;
    if (!parseOptions(args, o, error)) return usageError(o, error);
    if (o.command == Command::Help) {
        std::fputs(helpText(o.helpFor), stdout);
        return 0;
    }
    if (o.command == Command::Version) return printVersion(o);
    if (!o.outputDir.empty()) {
        // Created only when the first output is written, so a run whose
        // inputs all fail leaves no empty folder.
        struct stat st {};
        if (stat(o.outputDir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "jbig: %s is not a directory\n", o.outputDir.c_str());
            return 2;
        }
    }
    // Image data on a terminal is noise and can upset it: refused, as zstd,
    // xz and cwebp do, unless -f.
    if (o.output == "-" && !o.force && !o.testOnly && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "jbig: standard output is a terminal: not writing %s data to it "
                             "(redirect it, or -f writes it anyway)\n", o.command == Command::Encode ? "JBIG" : "image");
        return 1;
    }
    size_t stdinUses = 0;
    for (const std::string& in : o.inputs) stdinUses += in == "-";
    if (stdinUses > 1) return usageError(o, "standard input ('-') can be read only once");
    removeTemporariesOnSignals();
    FilterModule module;
    if (!loadFilterModule(o.module, module, error)) {
        std::fprintf(stderr, "jbig: %s\n", error.c_str());
        return 2;
    }
    TempFile stdinSpool;
    Context context{module, o, {}};
    if (o.namesChosen) {
        std::string clash = collisions(context);
        if (!clash.empty()) {
            if (!o.outputDir.empty())
                std::fprintf(stderr, "jbig: inputs with the same name would overwrite each other's output in %s; "
                                     "nothing was written:%s\n", o.outputDir.c_str(), clash.c_str());
            else
                std::fprintf(stderr, "jbig: inputs would overwrite each other's output; nothing was written:%s\n",
                             clash.c_str());
            unloadFilterModule(module);
            return 2;
        }
    }
    struct stat stdinStat {};
    const bool stdinRegular = stdinUses == 1 && fstat(STDIN_FILENO, &stdinStat) == 0 && S_ISREG(stdinStat.st_mode);
    if (stdinRegular) {
        // A file given as standard input is read where it is, as often as needed.
        context.stdinPath = "/dev/stdin";
    } else if (stdinUses == 1 && o.multipage.empty() &&
               (o.command == Command::Encode || o.command == Command::Decode)) {
        // A pipe: read once, as a stream, by the command itself.
        context.stdinStreamed = true;
    } else if (stdinUses == 1) {
        if (!spoolStandardInput(stdinSpool, error)) {
            std::fprintf(stderr, "jbig: %s\n", error.c_str());
            unloadFilterModule(module);
            return 1;
        }
        context.stdinPath = stdinSpool.path();
    }
    int status;
    if (!o.multipage.empty()) {
        Options single = o;
        single.inputs = {o.multipage};
        status = runBatch(single, [&](const std::string&) { return runDecodeMultipage(context); });
    } else {
        Task task;
        switch (o.command) {
            case Command::Info: task = [&](const std::string& in) { return runInfo(context, in); }; break;
            case Command::Decode: task = [&](const std::string& in) { return runDecode(context, in); }; break;
            case Command::Encode: task = [&](const std::string& in) { return runEncode(context, in); }; break;
            case Command::Layers: task = [&](const std::string& in) { return runLayers(context, in); }; break;
            case Command::Help:
            case Command::None:
            case Command::Version:
            case Command::Test:  // parsed into Decode
            default: return 2;
        }
        status = runBatch(o, task);
    }
    // The module stays loaded: the process ends here, and unmapping it first
    // would only add to the exit.
    return status;
}

}  // namespace

int main(int argc, char** argv) { return closeStandardOutput(run(argc, argv)); }
