// The jbig program's command line: the command, its options and inputs,
// parsed with getopt_long (options may come before or after the command,
// bundled short options such as -qj4, --name=value, and -- to end options).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jbig/tuned_encode.h"

namespace jbig::tools {

// Test: `jbig test FILE...`, which parses into Decode with testOnly set.
enum class Command { None, Info, Decode, Encode, Layers, Help, Version, Test };

// --format: which host format code the module serves the file with.
enum class FormatChoice { Default, Jbig, Plain, PlainLsb };

// --planes: how the planes of a multi-plane file without a marking merge.
enum class PlanesChoice { Auto, Plain, Gray };

// The pixel limit of a decode when --max-pixels is not given: 2^30, as a
// service that decodes uploads wants it (planes do not count).
inline constexpr uint64_t kDefaultMaxPixels = uint64_t(1) << 30;

struct Options {
    Command command = Command::None;
    Command helpFor = Command::None;  // Help: the command whose help is asked for
    std::vector<std::string> inputs;
    std::string output;      // the single output (IN OUT form)
    std::string outputDir;   // -o DIR
    std::string to;          // --to FMT
    std::string module;      // --module PATH
    std::string multipage;   // --multipage OUT.tif (decode)
    std::string tiffCompression;  // --tiff-compression KIND
    FormatChoice format = FormatChoice::Default;
    PlanesChoice planes = PlanesChoice::Auto;
    bool json = false;
    bool partial = false;
    bool quiet = false;
    bool verbose = false;
    bool force = false;
    bool noClobber = false;     // -n: never replace an existing file
    bool keepExtension = false; // --keep-extension: NAME.pbm -> NAME.pbm.jbg
    bool parallel = false;      // encode --parallel: SDRST at every stripe end, the library's runs
    bool testOnly = false;      // jbig test, decode -t: decode fully, write nothing
    bool jsonLines = false;     // info --json-lines: one object per line, no array
    // The outputs are named by the program (beside each input, or in -o
    // DIR): an existing file of that name is replaced only with -f.
    bool namesChosen = false;
    bool allPages = false;
    uint32_t page = 0;               // --page N (1-based; 0: not given)
    bool haveSize = false;
    uint32_t width = 0, height = 0;  // --size WxH
    int32_t layer = -1;              // --layer N
    int32_t layers = 0;              // --layers N
    bool sawLayers = false;          // --layers was given
    unsigned jobs = 1;               // -j N (-j 0: one per available core)
    unsigned threads = 0;            // -T N: threads per file (0: one per core)
    bool sawThreads = false;         // -T was given
    // --max-pixels N: the largest layer (width x height) a decode delivers;
    // 0 means no limit. Checked from the header before anything is allocated.
    uint64_t maxPixels = kDefaultMaxPixels;
    bool sawMaxPixels = false;
    TunedCliOptions tuned;           // --best and its overrides (encode)
    double xDpi = 0, yDpi = 0;       // --dpi X[,Y] (encode): the resolution kept; 0: the input's
};

// Parses argv (after the program name). False with a one-line message on a
// usage error; options.command then names the command when one was seen, for
// the "try 'jbig CMD --help'" hint.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// Threads for the planes of one file: -T N as given (0: one per core), else
// the cores shared out among the -j files at once (at least 1).
unsigned threadsPerFile(const Options& options);

// The format code of a --format choice (Default must be resolved first).
int32_t formatCodeOf(FormatChoice choice);
const char* formatChoiceName(FormatChoice choice);
const char* commandName(Command command);  // "decode", or "" for none

// The help of one command (Command::None: the overview of all commands).
const char* helpText(Command command);

}  // namespace jbig::tools
