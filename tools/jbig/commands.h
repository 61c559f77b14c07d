// The commands of the jbig program. Each handles one input file and reports
// what happened; the batch runner calls them, possibly from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/image.h"
#include "imageio/image_format.h"
#include "jbig/module_loader.h"
#include "jbig/options.h"

namespace jbig::tools {

struct TaskResult {
    bool ok = true;
    int32_t code = 0;                   // the module's result code of a failure, when there is one
    std::string error;                  // one line, without the file name
    std::vector<std::string> warnings;  // one line each, without the file name
    std::vector<std::string> notes;     // -v: what was chosen, one line each
    std::string text;                   // what info prints for this file
    std::string output;                 // the file written
    uint64_t bytesIn = 0, bytesOut = 0;
    // --partial kept the rows a damaged stream gave before the fault: the
    // output is written, then the file fails with this line (finishDamaged).
    std::string keptDamaged;

    TaskResult& fail(std::string message, int32_t resultCode = 0) {
        ok = false;
        error = std::move(message);
        code = resultCode;
        return *this;
    }
};

// After the output is in place: a file whose damaged stream --partial kept
// in part fails (exit 1) with what was kept.
inline void finishDamaged(TaskResult& r) {
    if (r.ok && !r.keptDamaged.empty()) r.fail(r.keptDamaged);
}

// What the commands share: the module, the options, where "-" was spooled.
struct Context {
    const FilterModule& module;
    const Options& options;
    std::string stdinPath;  // the spooled standard input, when an input is "-"
    // Standard input is a pipe read as a stream (encode, decode and test):
    // "-" is read from stdin itself, never spooled.
    bool stdinStreamed = false;

    // The file to read for an input name ("-": the spooled standard input).
    const std::string& pathOf(const std::string& input) const { return input == "-" ? stdinPath : input; }
};

TaskResult runInfo(const Context& c, const std::string& input);
TaskResult runDecode(const Context& c, const std::string& input);
TaskResult runEncode(const Context& c, const std::string& input);
TaskResult runLayers(const Context& c, const std::string& input);

// decode --multipage OUT.tif: every input a page of one TIFF.
TaskResult runDecodeMultipage(const Context& c);

// The outputs a command will write for an input, known before anything is
// read (the batch runner checks them for collisions up front). Empty when
// they depend on the input's contents (encode --all-pages).
std::vector<std::string> plannedOutputs(const Context& c, const std::string& input);

// ---- output names and checks ----------------------------------------------

// Where the output of input goes: o.output, or DIR/<input's base name>.ext,
// or (no -o DIR) the same beside the input; --keep-extension keeps the
// input's extension in the name (a.pbm -> a.pbm.jbg).
std::string outputPathFor(const Options& o, const std::string& input, const char* extension);
// DIR/<base name> (or beside the input) without the output's extension.
std::string outputStemFor(const Options& o, const std::string& input);
// Refuses to replace an existing file with -n, and a name the program chose
// (o.namesChosen) without -f. False with result failed.
bool checkReplacing(const Options& o, const std::string& target, TaskResult& result);
// The base name of an input without folder and extension ("stdin" for "-").
std::string baseNameOf(const std::string& input);
// Refuses, before anything is read, an output that is the input itself, an
// existing file checkReplacing keeps, or an output whose extension names
// another format than the one written (unless --force). False with result
// failed.
bool checkOutputTarget(const Options& o, const std::string& inputPath, const std::string& target,
                       ImageFormat written, TaskResult& result);

}  // namespace jbig::tools
