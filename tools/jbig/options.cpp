// Command-line parsing.
#include "jbig/options.h"

#include <cstdlib>

#include "jbig_filter.h"

namespace jbig::tools {
namespace {

bool parseNumber(const std::string& s, uint32_t& v, uint32_t max) {
    if (s.empty() || s.size() > 10) return false;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + uint64_t(c - '0');
    }
    if (n > max) return false;
    v = uint32_t(n);
    return true;
}

bool parseSize(const std::string& s, uint32_t& w, uint32_t& h) {
    size_t x = s.find_first_of("xX");
    if (x == std::string::npos) return false;
    return parseNumber(s.substr(0, x), w, 0xFFFFFFFFu) && parseNumber(s.substr(x + 1), h, 0xFFFFFFFFu);
}

Command commandOf(const std::string& s) {
    if (s == "info") return Command::Info;
    if (s == "decode") return Command::Decode;
    if (s == "encode") return Command::Encode;
    if (s == "layers") return Command::Layers;
    if (s == "help" || s == "-h" || s == "--help") return Command::Help;
    if (s == "--version" || s == "version") return Command::Version;
    return Command::None;
}

}  // namespace

int32_t formatCodeOf(FormatChoice c) {
    switch (c) {
        case FormatChoice::Jbig: return fmtJbig;
        case FormatChoice::PlainLsb: return fmtJbigPlainLsb;
        default: return fmtJbigPlain;
    }
}

const char* formatChoiceName(FormatChoice c) {
    switch (c) {
        case FormatChoice::Jbig: return "jbig";
        case FormatChoice::Plain: return "plain";
        case FormatChoice::PlainLsb: return "plain-lsb";
        default: return "default";
    }
}

bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    o = Options{};
    if (args.empty()) {
        error = "no command given";
        return false;
    }
    o.command = commandOf(args[0]);
    if (o.command == Command::None) {
        error = "unknown command '" + args[0] + "'";
        return false;
    }
    if (o.command == Command::Help || o.command == Command::Version) return true;
    std::vector<std::string> positional;
    bool sawLayer = false, sawLayers = false, sawFormat = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) -> bool {
            size_t eq = a.find('=');
            if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
                out = a.substr(eq + 1);
                return true;
            }
            if (i + 1 >= args.size()) {
                error = "option " + a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string name = a.substr(0, a.find('='));
        std::string v;
        if (a == "-" || a.empty() || a[0] != '-') {
            positional.push_back(a);
        } else if (a == "--") {
            for (++i; i < args.size(); ++i) positional.push_back(args[i]);
        } else if (name == "--json") {
            o.json = true;
        } else if (name == "--partial") {
            o.partial = true;
        } else if (name == "-q" || name == "--quiet") {
            o.quiet = true;
        } else if (name == "--module") {
            if (!value(o.module)) return false;
        } else if (name == "-o" || name == "--output-dir") {
            if (!value(o.outputDir)) return false;
        } else if (name == "--to") {
            if (!value(o.to)) return false;
        } else if (name == "--size") {
            if (!value(v)) return false;
            if (!parseSize(v, o.width, o.height)) {
                error = "--size wants WIDTHxHEIGHT, e.g. 432x539, not '" + v + "'";
                return false;
            }
            o.haveSize = true;
        } else if (name == "--layer") {
            uint32_t n = 0;
            if (!value(v)) return false;
            if (!parseNumber(v, n, 255)) {
                error = "--layer wants a layer number 0 to 255, not '" + v + "'";
                return false;
            }
            o.layer = int32_t(n);
            sawLayer = true;
        } else if (name == "--layers") {
            uint32_t n = 0;
            if (!value(v)) return false;
            if (!parseNumber(v, n, 28)) {
                error = "--layers wants a number 0 to 28, not '" + v + "'";
                return false;
            }
            o.layers = int32_t(n);
            sawLayers = true;
        } else if (name == "--format") {
            if (!value(v)) return false;
            if (v == "jbig" || v == "115") o.format = FormatChoice::Jbig;
            else if (v == "plain" || v == "270") o.format = FormatChoice::Plain;
            else if (v == "plain-lsb" || v == "271") o.format = FormatChoice::PlainLsb;
            else {
                error = "--format wants jbig, plain or plain-lsb, not '" + v + "'";
                return false;
            }
            sawFormat = true;
        } else if (name == "-j" || name == "--jobs") {
            uint32_t n = 0;
            if (!value(v)) return false;
            if (!parseNumber(v, n, 1024) || n == 0) {
                error = "-j wants a number of threads 1 to 1024, not '" + v + "'";
                return false;
            }
            o.jobs = n;
        } else {
            // --best, --template, --mx, --at, --l0, --gray: the tuned encoder's options.
            std::vector<char*> argv;
            for (const std::string& x : args) argv.push_back(const_cast<char*>(x.c_str()));
            int index = int(i);
            int taken = parseTunedOption(int(argv.size()), argv.data(), &index, &o.tuned, &error);
            if (taken < 0) return false;
            if (taken == 0) {
                error = "unknown option '" + a + "'";
                return false;
            }
            i = size_t(index) - 1;
        }
    }
    // Which options go with which command.
    bool decodeLike = o.command == Command::Decode || o.command == Command::Layers;
    if (o.json && o.command != Command::Info) return error = "--json goes with info only", false;
    if (o.partial && !decodeLike) return error = "--partial goes with decode and layers only", false;
    if (sawLayer && o.command != Command::Decode) return error = "--layer goes with decode only", false;
    if (sawLayers && o.command != Command::Encode) return error = "--layers goes with encode only", false;
    if (o.haveSize && o.command != Command::Decode && o.command != Command::Encode)
        return error = "--size goes with decode and encode only", false;
    if (sawLayer && o.haveSize) return error = "give --size or --layer, not both", false;
    if (sawFormat && o.command == Command::Info) return error = "--format goes with decode, encode and layers", false;
    if (o.tuned.requested && o.command != Command::Encode) return error = "--best and its overrides go with encode only", false;
    if (o.tuned.requested && (sawLayers || o.haveSize || sawFormat))
        return error = "--best writes a single-layer stream: --layers, --size and --format do not apply", false;
    if (!o.to.empty() && o.command != Command::Decode) return error = "--to goes with decode only", false;
    if (o.command == Command::Info) {
        if (!o.outputDir.empty()) return error = "info writes no files: -o does not apply", false;
        if (positional.empty()) return error = "info needs at least one file", false;
        o.inputs = positional;
        return true;
    }
    if (!o.outputDir.empty()) {
        if (positional.empty()) return error = "no input files", false;
        o.inputs = positional;
        return true;
    }
    if (positional.size() != 2) {
        error = "give IN OUT, or several inputs with -o DIR";
        return false;
    }
    o.inputs = {positional[0]};
    o.output = positional[1];
    if (o.output == "-" && o.command == Command::Decode && o.to.empty())
        return error = "writing to standard output needs --to FMT", false;
    if (o.output == "-" && o.command != Command::Decode) return error = "only decode writes to standard output", false;
    return true;
}

const char* usageText() {
    return "usage:\n"
           "  jbig info [--json] FILE.jbg...\n"
           "  jbig decode [--size WxH | --layer N] [--format F] [--partial] IN.jbg OUT.{pbm,pgm,ppm,pam,png,tif}\n"
           "  jbig decode ... IN.jbg - --to FMT          (to standard output)\n"
           "  jbig encode [--layers N] [--size WxH] [--format F] IN.{pbm,pgm,ppm,pam,png,tif} OUT.jbg\n"
           "  jbig encode --best [--template 3|2|auto] [--mx N] [--at N|search|stats] [--l0 N|auto]\n"
           "              [--gray on|off|auto] IN OUT.jbg   (tuned encoder: smaller standard streams)\n"
           "  jbig layers [--format F] [--partial] IN.jbg OUT.png\n"
           "  jbig decode|encode|layers -o DIR [-j N] [--to FMT] IN...   (one output per input)\n"
           "options:\n"
           "  --format jbig|plain|plain-lsb   host format code 115, 270 or 271\n"
           "                                  (default: jbig for palette images, files with a palette\n"
           "                                  comment and 2-8 plane files without one, whose planes\n"
           "                                  are Gray-coded; plain otherwise)\n"
           "  --module PATH                   the module to load (else $JBIG_MODULE, else beside jbig)\n"
           "  -q, --quiet                     no warnings, no progress line\n";
}

}  // namespace jbig::tools
