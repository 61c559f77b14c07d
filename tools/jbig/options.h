// The jbig program's command line: the command, its options and inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jbig/tuned_encode.h"

namespace jbig::tools {

enum class Command { None, Info, Decode, Encode, Layers, Help, Version };

// --format: which host format code the module serves the file with.
enum class FormatChoice { Default, Jbig, Plain, PlainLsb };

struct Options {
    Command command = Command::None;
    std::vector<std::string> inputs;
    std::string output;      // the single output (IN OUT form)
    std::string outputDir;   // -o DIR
    std::string to;          // --to FMT
    std::string module;      // --module PATH
    FormatChoice format = FormatChoice::Default;
    bool json = false;
    bool partial = false;
    bool quiet = false;
    bool haveSize = false;
    uint32_t width = 0, height = 0;  // --size WxH
    int32_t layer = -1;              // --layer N
    int32_t layers = 0;              // --layers N
    unsigned jobs = 1;               // -j N
    TunedCliOptions tuned;           // --best and its overrides (encode)
};

// Parses argv (after the program name). False with a one-line message on a
// usage error.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// The format code of a --format choice (Default must be resolved first).
int32_t formatCodeOf(FormatChoice choice);
const char* formatChoiceName(FormatChoice choice);

const char* usageText();

}  // namespace jbig::tools
