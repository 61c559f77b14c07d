// Command-line parsing with getopt_long.
#include "jbig/options.h"

#include <getopt.h>
#include <sched.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "imageio/image_format.h"
#include "jbig_filter.h"

namespace jbig::tools {
namespace {

// Turns the command line into one checked Options value. parseOptions walks the words with
// getopt_long, converts each value as it comes and collects the operands; checkCombination then
// refuses options that do not fit the command, and takePositionals decides which operands are
// inputs and which is the output. A failing step puts a one-line reason in error and returns
// false, and the first failure ends the parse. The small parsers at the top accept plain digits,
// so signs, spaces and trailing text are refused. The rest maps enum values to names, codes and
// help texts and works out thread counts.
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

// The 19-digit limit replaces an overflow check: the largest such number, 9999999999999999999, is
// below 2^64 = 18446744073709551616. A 20-digit number is refused even if it would fit.
bool parseWide(const std::string& s, uint64_t& v) {
    if (s.empty() || s.size() > 19) return false;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + uint64_t(c - '0');
    }
    v = n;
    return true;
}

// Splits at the first x or X, so "432x539" gives w = 432 and h = 539. A missing side, as in
// "432x", is an empty string and fails in parseNumber. w may already be set when h is refused, so
// the caller must not use either after false.
bool parseSize(const std::string& s, uint32_t& w, uint32_t& h) {
    size_t x = s.find_first_of("xX");
    if (x == std::string::npos) return false;
    return parseNumber(s.substr(0, x), w, 0xFFFFFFFFu) && parseNumber(s.substr(x + 1), h, 0xFFFFFFFFu);
}

// The cores this process may run on (below; -j 0 takes one job per core).
unsigned coresAvailable();

// Exact, case-sensitive match. None stands for an unknown word: parseOptions makes it an error for
// the command itself, but after "help" it simply selects the general text.
Command commandOf(const std::string& s) {
    if (s == "info") return Command::Info;
    if (s == "decode") return Command::Decode;
    if (s == "encode") return Command::Encode;
    if (s == "layers") return Command::Layers;
    if (s == "help") return Command::Help;
    if (s == "version") return Command::Version;
    if (s == "test") return Command::Test;
    return Command::None;
}

// Long options without a short form get codes from here up.
enum LongCode : int {
    // Starting at 1000 keeps these codes clear of the character values getopt_long returns for
    // short options. nameOfCode tells long from short by comparing with kJson, so kJson must stay
    // the first and lowest.
    kJson = 1000, kPartial, kModule, kTo, kSize, kLayer, kLayers, kFormat, kPlanes, kPage, kAllPages,
    kMultipage, kTiffCompression, kMaxPixelsOption, kVersion, kBest, kTemplate, kMx, kAt, kL0, kGray,
    kKeepExtension, kJsonLines, kDpi, kParallel,
};

// A row whose last field is a letter lands in the same switch case as that short option, so --jobs
// 4 and -j 4 run the same code. The all-null row at the end is how getopt_long finds the end of
// the table. A new row also needs its case in parseOptions.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"force", no_argument, nullptr, 'f'},
    {"no-clobber", no_argument, nullptr, 'n'},
    {"test", no_argument, nullptr, 't'},
    {"keep-extension", no_argument, nullptr, kKeepExtension},
    {"json-lines", no_argument, nullptr, kJsonLines},
    {"output-dir", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"threads", required_argument, nullptr, 'T'},
    {"json", no_argument, nullptr, kJson},
    {"partial", no_argument, nullptr, kPartial},
    {"module", required_argument, nullptr, kModule},
    {"to", required_argument, nullptr, kTo},
    {"size", required_argument, nullptr, kSize},
    {"layer", required_argument, nullptr, kLayer},
    {"layers", required_argument, nullptr, kLayers},
    {"format", required_argument, nullptr, kFormat},
    {"planes", required_argument, nullptr, kPlanes},
    {"page", required_argument, nullptr, kPage},
    {"all-pages", no_argument, nullptr, kAllPages},
    {"multipage", required_argument, nullptr, kMultipage},
    {"tiff-compression", required_argument, nullptr, kTiffCompression},
    {"max-pixels", required_argument, nullptr, kMaxPixelsOption},
    {"best", no_argument, nullptr, kBest},
    {"template", required_argument, nullptr, kTemplate},
    {"mx", required_argument, nullptr, kMx},
    {"at", required_argument, nullptr, kAt},
    {"l0", required_argument, nullptr, kL0},
    {"gray", required_argument, nullptr, kGray},
    {"dpi", required_argument, nullptr, kDpi},
    {"parallel", no_argument, nullptr, kParallel},
    {nullptr, 0, nullptr, 0},
};
// The colon in second place makes getopt_long return ':' for a missing value instead of '?', so
// the two mistakes get different messages. A letter followed by a colon takes a value: o, j and T.
constexpr char kShortOptions[] = "+:hqvfnto:j:T:";

// These are the names parseTunedOption is given. The codes here must match the shared case line in
// parseOptions; a code listed there but not here would pass a null name.
const char* tunedName(int code) {
    switch (code) {
        case kBest: return "best";
        case kTemplate: return "template";
        case kMx: return "mx";
        case kAt: return "at";
        case kL0: return "l0";
        case kGray: return "gray";
        default: return nullptr;
    }
}

// The option's name as typed, for messages.
std::string typedName(const std::vector<char*>& argv, int index) {
    // argv ends with a null pointer that is not a word, hence the - 1; index 0 is the program's
    // name. Outside that range there is nothing to quote and "?" is returned.
    if (index <= 0 || index >= int(argv.size()) - 1) return "?";
    std::string a = argv[size_t(index)];
    // The value is cut off: "--foo=3" is reported as "--foo".
    size_t eq = a.find('=');
    return eq == std::string::npos ? a : a.substr(0, eq);
}

// "--layers" for a long option's code, "-j" for a short one.
std::string nameOfCode(int code) {
    // Options that have both forms are reported by their letter, so a missing value after --jobs
    // is blamed on "-j". The exception is 'h', which yields "--help".
    for (const option& o : kLongOptions)
        if (o.name != nullptr && o.val == code && (code >= kJson || o.val == 'h'))
            return std::string("--") + o.name;
    if (code > 0 && code < 128) return std::string("-") + char(code);
    return "?";
}

// "300" or "204,196": one resolution for both sides, or across and down.
bool parseDpi(const std::string& v, double& x, double& y) {
    // The character test comes first because strtod alone would also take signs, exponents,
    // hexadecimal, "inf" and "nan". What passes it may still be malformed: for "1.2.3" strtod
    // stops at the second dot, so *end is not the terminator and the text is refused. Zero is
    // refused too.
    auto number = [](const std::string& t, double& out) {
        if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos) return false;
        char* end = nullptr;
        out = std::strtod(t.c_str(), &end);
        return end != nullptr && *end == '\0' && out > 0 && out <= 1e6;
    };
    const size_t comma = v.find(',');
    if (comma == std::string::npos) return number(v, x) && number(v, y);
    // "204,196" gives x = 204 and y = 196. A second comma stays in the right-hand part and fails
    // the character test there.
    return number(v.substr(0, comma), x) && number(v.substr(comma + 1), y);
}

// Which options go with which command; false with the reason.
struct Seen {
    // Set while the options are scanned and read by checkCombination, for options whose stored
    // value does not show whether they were given. Other options keep such a flag in Options
    // itself (sawLayers, sawMaxPixels, sawThreads).
    bool layer = false, format = false, page = false, tiffCompression = false;
};

// Runs after help and version have returned and after test has become decode with testOnly, so the
// rules need not mention those commands. Each failing rule uses the comma operator: it assigns the
// message, then returns false. The first rule broken decides the message, so the order matters
// when several apply.
bool checkCombination(const Options& o, const Seen& seen, std::string& error) {
    const Command c = o.command;
    const bool decodeLike = c == Command::Decode || c == Command::Layers;
    // --json-lines sets both json and jsonLines, so this one test covers both options and
    // jsonLines merely picks the wording.
    if (o.json && c != Command::Info)
        return error = o.jsonLines ? "--json-lines goes with info only" : "--json goes with info only", false;
    if (o.testOnly && c != Command::Decode) return error = "-t (test) goes with decode only", false;
    // Refusing these here lets takePositionals treat every operand of a test as an input.
    if (o.testOnly && (!o.outputDir.empty() || !o.multipage.empty() || !o.to.empty() || !o.tiffCompression.empty()))
        return error = "jbig test writes nothing: -o, --multipage, --to and --tiff-compression do not apply", false;
    if (o.force && o.noClobber) return error = "give -f (replace) or -n (never replace), not both", false;
    if (o.keepExtension && c != Command::Decode && c != Command::Encode && c != Command::Layers)
        return error = "--keep-extension goes with decode, encode and layers", false;
    // parseDpi accepts values above 0 and nothing else, so a positive xDpi is enough to show that
    // the option was given.
    if (o.xDpi > 0 && c != Command::Encode) return error = "--dpi goes with encode only", false;
    if (o.partial && c == Command::Info) return error = "--partial goes with decode, encode and layers", false;
    if (seen.layer && c != Command::Decode) return error = "--layer goes with decode only", false;
    if (o.sawLayers && c != Command::Encode) return error = "--layers goes with encode only", false;
    if (o.haveSize && c != Command::Decode && c != Command::Encode)
        return error = "--size goes with decode and encode only", false;
    if (seen.layer && o.haveSize) return error = "give --size or --layer, not both", false;
    if (seen.format && c == Command::Info) return error = "--format goes with decode, encode and layers", false;
    // The --planes option can store Plain or Gray but not Auto, so any value other than Auto means
    // that it was given.
    if (o.planes != PlanesChoice::Auto && !decodeLike) return error = "--planes goes with decode and layers", false;
    if (seen.page && c == Command::Layers) return error = "--page goes with encode, decode and info", false;
    if (o.allPages && c != Command::Encode && c != Command::Decode)
        return error = "--all-pages goes with encode and decode only", false;
    if (o.allPages && !o.multipage.empty()) return error = "--multipage takes every page already: leave out --all-pages", false;
    if (seen.page && o.allPages) return error = "give --page or --all-pages, not both", false;
    // Several pages of one input need several names, and those are built inside the directory;
    // there is no rule for placing them beside the input.
    if (o.allPages && o.outputDir.empty() && o.multipage.empty())
        return error = "--all-pages writes NAME-N files: it needs -o DIR", false;
    if (!o.multipage.empty() && c != Command::Decode) return error = "--multipage goes with decode only", false;
    if (o.sawMaxPixels && !decodeLike && c != Command::Encode)
        return error = "--max-pixels goes with decode, layers and encode", false;
    if (seen.tiffCompression && !decodeLike) return error = "--tiff-compression goes with decode and layers", false;
    if (o.tuned.requested && c != Command::Encode) return error = "--best and its overrides go with encode only", false;
    if (o.parallel && c != Command::Encode) return error = "--parallel goes with encode only", false;
    // The tuned encoder is not in this list, so --parallel and --best may be combined, and so may
    // --parallel and --layers.
    if (o.parallel && (o.haveSize || seen.format || !o.to.empty()))
        return error = "--parallel writes streams of the default format at full size: --size, --format and --to do "
                       "not apply",
               false;
    if (o.tuned.requested && (o.haveSize || seen.format))
        return error = "--best chooses its own coding: --size and --format do not apply", false;
    // parseOptions has already refused unknown names for --to; this narrows the choice for encode
    // to TIFF. The name is parsed again because Options keeps the text as it was typed.
    if (!o.to.empty() && c == Command::Encode && formatFromName(o.to) != ImageFormat::Tiff)
        return error = "encode --to takes tiff only (a JBIG TIFF), not '" + o.to + "'", false;
    if (!o.to.empty() && !decodeLike && c != Command::Encode)
        return error = "--to goes with decode, layers and encode (--to tiff) only", false;
    return true;
}

// The last dot counts only if it comes after the last slash: "out.pnm" matches, "dir.pnm/out" does
// not, since that dot belongs to the directory. The cast to unsigned char is needed because
// tolower is undefined for negative char values, which bytes above 127 can be.
bool endsWithPnm(const std::string& path) {
    const size_t slash = path.find_last_of('/'), dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string e = path.substr(dot + 1);
    for (char& ch : e) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return e == "pnm";
}

// Two operands are IN OUT, unless the second cannot be decode's or layers'
// output: a JBIG file. Then both are inputs, each with its own output.
// (encode A.pbm B.pbm stays IN OUT, refused for its extension unless -f.)
bool secondIsAnInput(const Options& o, const std::string& second) {
    // For example, "decode a.jbg b.jbg" has two inputs, while "decode a.jbg b.png" has one input
    // and one output. Asked only when there are exactly two operands; with three or more, all are
    // inputs.
    if (o.command != Command::Decode && o.command != Command::Layers) return false;
    return formatFromExtension(second) == ImageFormat::Jbig;
}

// The branches go from special to general, and the early ones return before the output name is
// looked at. Their order matters: info, --multipage and test take every operand as an input, -o
// does so and has the program choose names, and only what is left can be IN OUT.
bool takePositionals(Options& o, const std::vector<std::string>& positional, std::string& error) {
    if (o.command == Command::Info) {
        if (!o.outputDir.empty()) return error = "info writes no files: -o does not apply", false;
        if (positional.empty()) return error = "info needs at least one file", false;
        o.inputs = positional;
        return true;
    }
    if (!o.multipage.empty()) {
        if (!o.outputDir.empty()) return error = "--multipage writes one file: -o does not apply", false;
        if (positional.empty()) return error = "--multipage needs at least one input", false;
        o.inputs = positional;
        return true;
    }
    if (o.testOnly) {
        if (positional.empty()) return error = "jbig test needs at least one file", false;
        o.inputs = positional;
        return true;
    }
    if (!o.outputDir.empty()) {
        if (positional.empty()) return error = "no input files", false;
        o.inputs = positional;
        // namesChosen makes main compare the planned outputs of all inputs before any work starts,
        // because two inputs such as a/x.jbg and b/x.jbg can lead to the same name in one
        // directory.
        o.namesChosen = true;
        return true;
    }
    if (positional.empty()) return error = "no input files", false;
    if (positional.size() == 2 && !secondIsAnInput(o, positional[1])) {
        // One input and an output the user named, so namesChosen is left unset and the collision
        // check in main is skipped.
        o.inputs = {positional[0]};
        o.output = positional[1];
    } else if (positional.size() == 1 && positional[0] == "-") {
        o.inputs = positional;  // standard input to standard output
        o.output = "-";
    } else {
        // Each input's output beside it, under a name the program chooses.
        for (const std::string& in : positional)
            if (in == "-") return error = "standard input has no name to name an output after: give - OUT", false;
        // No operand is "-" at this point. Thus "decode - b.jbg" has failed just above: b.jbg
        // counts as a second input, which leaves standard input without an output name.
        o.inputs = positional;
        o.namesChosen = true;
    }
    // A file name can tell the format by its extension, but "-" has none, so decode insists on
    // --to. The layers command is not held to this; its help names PNG as the default.
    if (o.output == "-" && o.command == Command::Decode && o.to.empty())
        return error = "writing to standard output needs --to FMT", false;
    // Refused here, a bad extension costs nothing: no module has been loaded and no input opened.
    // With --to the extension is not examined here. "pnm" is tested apart, so it passes whatever
    // formatFromExtension makes of it.
    if (!o.output.empty() && o.output != "-" && o.command == Command::Decode && o.to.empty()) {
        const ImageFormat f = formatFromExtension(o.output);
        if ((f == ImageFormat::Unknown || f == ImageFormat::Jbig) && !endsWithPnm(o.output))
            return error = "unknown output format for " + o.output +
                           ": use .pbm, .pgm, .ppm, .pnm, .pam, .png or .tif (or --to FMT)", false;
    }
    return true;
}

}  // namespace

// Default and Plain share one code, so a caller that must tell them apart has to look at the
// FormatChoice itself.
int32_t formatCodeOf(FormatChoice c) {
    switch (c) {
        case FormatChoice::Jbig: return fmtJbig;
        case FormatChoice::PlainLsb: return fmtJbigPlainLsb;
        case FormatChoice::Default:
        case FormatChoice::Plain:
        default: return fmtJbigPlain;
    }
}

// Unlike formatCodeOf, this keeps Default distinct from Plain. The other names are the spellings
// --format accepts.
const char* formatChoiceName(FormatChoice c) {
    switch (c) {
        case FormatChoice::Jbig: return "jbig";
        case FormatChoice::Plain: return "plain";
        case FormatChoice::PlainLsb: return "plain-lsb";
        case FormatChoice::Default:
        default: return "default";
    }
}

// The empty string is a real answer: usageError in main then leaves out the space and prints "try
// 'jbig --help'". Test still has a name because an error met while scanning, as in "jbig test -j
// x", returns before the command is rewritten to decode.
const char* commandName(Command c) {
    switch (c) {
        case Command::Info: return "info";
        case Command::Decode: return "decode";
        case Command::Encode: return "encode";
        case Command::Layers: return "layers";
        case Command::Test: return "test";
        case Command::Help:
        case Command::None:
        case Command::Version:
        default: return "";
    }
}

// args excludes the program's name. On false, o is partly filled, though its command is good
// enough for the usage message. getopt_long keeps its position in global variables, so two calls
// must not run at the same time.
bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    o = Options{};
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back("jbig");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // getopt_long wants writable char pointers, and these point into the strings of storage. They
    // are taken after the last push_back and storage must not change from here on, since a
    // reallocation would leave them dangling.
    for (std::string& s : storage) argv.push_back(s.data());
    // argc does not count this closing null, and typedName allows for it as well.
    argv.push_back(nullptr);
    const int argc = int(argv.size()) - 1;

    std::vector<std::string> positional;
    Seen seen;
    bool help = false, version = false;
    // "+": stop at the first operand; the loop then takes the command (or an
    // operand) and goes on, so options may stand before and after the command.
    optind = 0;
    // Stops getopt_long printing messages of its own; the loop builds them in error instead.
    opterr = 0;
    for (;;) {
        // Where this call starts reading, needed below to recognise "--". An optind of 0 asks
        // glibc to start afresh, and the first word it then reads is at 1.
        const int previous = optind == 0 ? 1 : optind;
        const int c = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
        if (c == -1) {
            // -1 means either the end of the words or a stop at an operand; only the first ends
            // the loop here.
            if (optind >= argc) break;
            // "--" ends the options: everything after it is an operand.
            if (std::strcmp(argv[size_t(optind) - 1], "--") == 0 && optind - 1 >= previous) {
                // A "--" that getopt_long has just passed lies at or after previous; one that was
                // an option's value lies before it. In "decode -o -- a.jbg" the "--" is word 3 and
                // previous is 4, so it is the directory's name and a.jbg is an ordinary operand.
                // Words taken here are not tried as a command: "jbig -- info a.jbg" ends with "no
                // command given".
                for (int i = optind; i < argc; ++i) positional.push_back(argv[size_t(i)]);
                break;
            }
            const std::string operand = argv[size_t(optind)];
            if (o.command == Command::None && positional.empty()) {
                // The first operand is the command, even if options came before it.
                o.command = commandOf(operand);
                if (o.command == Command::None) return error = "unknown command '" + operand + "'", false;
                if (o.command == Command::Help) {
                    help = true;
                    // The word after help is read directly and the scan stops, so nothing behind
                    // it is checked. "jbig help foo" shows the general help, as foo maps to None.
                    if (optind + 1 < argc) o.helpFor = commandOf(argv[size_t(optind) + 1]);
                    if (o.helpFor == Command::Test) o.helpFor = Command::Decode;
                    break;
                }
                if (o.command == Command::Version) break;
            } else {
                positional.push_back(operand);
            }
            // getopt_long stays on an operand, so without this step the next call would return -1
            // for the same word and the loop would not end.
            ++optind;
            continue;
        }
        // optarg is null for options without a value; v is then empty, which lets each case use it
        // without a test.
        const std::string v = optarg != nullptr ? optarg : "";
        uint32_t n = 0;
        switch (c) {
            case 'h': help = true; break;
            case kVersion: version = true; break;
            case 'q': o.quiet = true; break;
            case 'v': o.verbose = true; break;
            case 'f': o.force = true; break;
            case 'n': o.noClobber = true; break;
            case 't': o.testOnly = true; break;
            case kKeepExtension: o.keepExtension = true; break;
            case kParallel: o.parallel = true; break;
            // Sets json too, so code that asks whether JSON is wanted needs one test.
            case kJsonLines: o.json = o.jsonLines = true; break;
            case 'o': o.outputDir = v; break;
            case 'j':
                if (!parseNumber(v, n, 1024))
                    return error = "-j wants a number of threads 1 to 1024 (0: one per core), not '" + v + "'", false;
                // 0 is turned into a core count at once, so -j leaves at least 1 in jobs.
                o.jobs = n != 0 ? n : coresAvailable();
                break;
            case 'T':
                if (!parseNumber(v, n, 256))
                    return error = "-T wants a number of threads 0 to 256 (0: one per core), not '" + v + "'", false;
                // Here 0 is stored as it is, unlike -j, and sawThreads separates an explicit 0
                // (one thread per core) from no -T at all. threadsPerFile resolves it.
                o.threads = n;
                o.sawThreads = true;
                break;
            case kJson: o.json = true; break;
            case kPartial: o.partial = true; break;
            case kModule: o.module = v; break;
            case kTo: {
                // JBIG is refused along with unknown names because --to picks an image format; a
                // JBIG TIFF is asked for as tiff.
                const ImageFormat f = formatFromName(v);
                if (f == ImageFormat::Unknown || f == ImageFormat::Jbig)
                    return error = "--to wants pbm, pgm, ppm, pam, png or tif, not '" + v + "'", false;
                o.to = v;
                break;
            }
            case kMultipage:
                // An option where the output's name belongs is a slip, not a name.
                if (v.rfind("-", 0) == 0 && v != "-")
                    return error = "--multipage wants the output's name (OUT.tif), not the option '" + v + "'", false;
                o.multipage = v;
                break;
            case kSize:
                if (!parseSize(v, o.width, o.height))
                    return error = "--size wants WIDTHxHEIGHT, e.g. 432x539, not '" + v + "'", false;
                o.haveSize = true;
                break;
            case kLayer:
                if (!parseNumber(v, n, 255)) return error = "--layer wants a layer number 0 to 255, not '" + v + "'", false;
                // The limit of 255 above makes the conversion to a signed number lossless.
                o.layer = int32_t(n);
                seen.layer = true;
                break;
            case kLayers:
                if (!parseNumber(v, n, 28)) return error = "--layers wants a number 0 to 28, not '" + v + "'", false;
                o.layers = int32_t(n);
                // Kept apart from the value, so that checkCombination can refuse --layers for
                // another command whatever the number is, 0 included.
                o.sawLayers = true;
                break;
            case kFormat:
                // The host's numeric codes work as well as the names: "115" and "jbig" store the
                // same choice.
                if (v == "jbig" || v == "115") o.format = FormatChoice::Jbig;
                else if (v == "plain" || v == "270") o.format = FormatChoice::Plain;
                else if (v == "plain-lsb" || v == "271") o.format = FormatChoice::PlainLsb;
                else return error = "--format wants jbig, plain or plain-lsb, not '" + v + "'", false;
                seen.format = true;
                break;
            case kPlanes:
                if (v == "plain") o.planes = PlanesChoice::Plain;
                else if (v == "gray" || v == "grey") o.planes = PlanesChoice::Gray;
                else return error = "--planes wants plain or gray, not '" + v + "'", false;
                break;
            case kPage:
                // parseNumber has no lower bound, so 0 is excluded separately; pages count from 1.
                if (!parseNumber(v, n, 0xFFFFFFFFu) || n == 0)
                    return error = "--page wants a page number from 1, not '" + v + "'", false;
                o.page = n;
                seen.page = true;
                break;
            case kAllPages: o.allPages = true; break;
            case kTiffCompression:
                // Checked against a fixed list so that a misspelling fails before any file is
                // touched. The match is case-sensitive.
                if (v != "g4" && v != "g3" && v != "lzw" && v != "deflate" && v != "none" && v != "jbig")
                    return error = "--tiff-compression wants g4, g3, lzw, deflate, none or jbig, not '" + v + "'", false;
                o.tiffCompression = v;
                seen.tiffCompression = true;
                break;
            case kMaxPixelsOption:
                // Needs the 64-bit parser, because a limit may exceed 4294967295. 0 is a valid
                // value and means no limit.
                if (!parseWide(v, o.maxPixels))
                    return error = "--max-pixels wants a number of pixels (0 for no limit), not '" + v + "'", false;
                o.sawMaxPixels = true;
                break;
            case kDpi:
                if (!parseDpi(v, o.xDpi, o.yDpi))
                    return error = "--dpi wants X or X,Y dots per inch (above 0, at most 1000000), not '" + v + "'",
                           false;
                break;
            case kBest: case kTemplate: case kMx: case kAt: case kL0: case kGray:
                // Six options share one parser, told apart by name. optarg is handed over
                // unchanged, not as v, so --best arrives with a null value rather than an empty
                // one. On failure parseTunedOption has already been given error to fill.
                if (!parseTunedOption(tunedName(c), optarg, &o.tuned, &error)) return false;
                break;
            // optopt holds the code of the option that lacks its value: a closing --layers gives
            // "option --layers needs a value".
            case ':': return error = "option " + nameOfCode(optopt) + " needs a value", false;
            default: {
                // An unknown letter is left in optopt, so -x is reported as '-x'. An unknown long
                // option leaves 0 there, and its name is taken from the word just passed, at
                // optind - 1.
                std::string name = optopt != 0 ? std::string("-") + char(optopt) : typedName(argv, optind - 1);
                return error = "unknown option '" + name + "'", false;
            }
        }
    }
    // Help wins over version and over every later check, so "jbig decode --json --help" prints
    // help instead of complaining about --json.
    if (help) {
        // "jbig encode --help" gets here with command Encode, which becomes the topic. For "jbig
        // help encode" the topic was set in the loop and must not be overwritten.
        if (o.command != Command::Help && o.command != Command::None) o.helpFor = o.command;
        if (o.helpFor == Command::Test) o.helpFor = Command::Decode;
        o.command = Command::Help;
        return true;
    }
    if (version || o.command == Command::Version) {
        o.command = Command::Version;
        return true;
    }
    if (o.command == Command::None) return error = "no command given", false;
    if (o.command == Command::Test) {
        // Must happen before checkCombination, which allows testOnly with Decode alone, and before
        // main, whose switch has no task for Test.
        o.command = Command::Decode;
        o.testOnly = true;
    }
    // takePositionals relies on this order: it assumes the options already fit the command. When
    // both would fail, the user sees the combination error.
    return checkCombination(o, seen, error) && takePositionals(o, positional, error);
}

// Returns string literals, so the caller frees nothing. Limits and defaults appear here as plain
// text, not taken from the parser, so a change to a range or an option has to be made in both
// places.
const char* helpText(Command c) {
    switch (c) {
        case Command::Info:
            return "usage: jbig info [--json|--json-lines] [--page N] [--module PATH] FILE...\n"
                   "Describes JBIG files (or the JBIG stream inside a JBIG TIFF): size, planes, every\n"
                   "resolution layer, stripes, the header's flags, palette and plane coding, and a status\n"
                   "line (complete, cut off, damaged, aborted; exit 0 whenever the header was read).\n"
                   "'-' reads standard input.\n"
                   "  --json          a JSON object per file, several files in one JSON array; a failing\n"
                   "                  file gets \"error\" and \"code\"\n"
                   "  --json-lines    one JSON object per line, no array\n"
                   "  --page N        page N of a multi-page JBIG TIFF\n";
        case Command::Decode:
            return "usage: jbig decode [options] IN.jbg OUT.{pbm,pgm,ppm,pam,png,tif}\n"
                   "       jbig decode [options] IN.jbg...                (IN.pbm/.pgm/.ppm/.pam beside each)\n"
                   "       jbig decode [options] --to FMT IN.jbg -         (to standard output)\n"
                   "       jbig decode [options] -o DIR [-j N] IN...      (one output per input)\n"
                   "       jbig decode --to tiff --multipage OUT.tif IN...  (one multi-page TIFF)\n"
                   "       jbig test IN...  (or decode -t): decode fully, write nothing, say ok or the fault\n"
                   "The output's extension chooses the format unless --to says it; a name the program\n"
                   "chooses (beside the input, or in -o DIR) never replaces a file without -f.\n"
                   "  --layer N            decode resolution layer N (0 = lowest)\n"
                   "  --size WxH           the largest layer that fits in W x H\n"
                   "  --to FMT             pbm, pgm, ppm, pam, png or tiff (pnm: the netpbm kind it needs)\n"
                   "  --planes plain|gray  how the planes of a file that does not say merge\n"
                   "  --format F           host format code: jbig (115), plain (270), plain-lsb (271)\n"
                   "  --tiff-compression C g4, g3, lzw, deflate, none or jbig (TIFF output)\n"
                   "  --page N             page N of a multi-page JBIG TIFF\n"
                   "  --all-pages          every page, as DIR/NAME-N.ext (needs -o DIR); --multipage\n"
                   "                       takes every page of every input\n"
                   "  --partial            keep the rows of a cut-off or damaged stream\n"
                   "  --max-pixels N       refuse a layer of more than N plane pixels (width x height x\n"
                   "                       planes; default 1073741824 = 2^30, 0 = no limit), before\n"
                   "                       anything is allocated\n"
                   "  --keep-extension     IN.jbg -> IN.jbg.pbm (names the program chooses)\n"
                   "  -t, --test           decode fully and write nothing (jbig test)\n"
                   "  -n, --no-clobber     never replace an existing file\n"
                   "  -f, --force          replace a file the program named; write even when OUT's\n"
                   "                       extension names another format; write to a terminal\n";
        case Command::Encode:
            // main prints these texts with fputs, not as a format string, so a percent sign such
            // as the one in "0.1-2 %" needs no doubling.
            return "usage: jbig encode [options] IN.{pbm,pgm,ppm,pam,png,tif} OUT.jbg\n"
                   "       jbig encode [options] IN...                    (IN.jbg beside each)\n"
                   "       jbig encode [options] -o DIR [-j N] IN...      (one output per input)\n"
                   "       jbig encode --to tiff IN.tif OUT.tif            (a JBIG TIFF, every page)\n"
                   "'-' reads standard input or writes standard output. A name the program chooses\n"
                   "(beside the input, or in -o DIR) never replaces a file without -f.\n"
                   "  --layers N           N resolution layers (progressive)\n"
                   "  --size WxH           store the image reduced towards W x H (with --layers)\n"
                   "  --format F           host format code: jbig (115), plain (270), plain-lsb (271)\n"
                   "  --page N             page N of a multi-page TIFF or multi-image PNM\n"
                   "  --all-pages          every page, as DIR/NAME-N.jbg (needs -o DIR)\n"
                   "  --partial            keep what a damaged input gave\n"
                   "  --dpi X[,Y]          keep this resolution (dots per inch) instead of the input's\n"
                   "  --max-pixels N       refuse an image of more than N plane pixels (width x height x\n"
                   "                       bits per pixel; default 2^30, 0 = no limit), before it is read\n"
                   "  --best               the tuned encoder: smaller standard streams; its overrides:\n"
                   "    --template 3|2|auto  --mx N  --at N|search|stats  --l0 N|auto  --gray on|off|auto\n"
                   "  --parallel           a stream that decodes in parallel: every stripe ends with SDRST;\n"
                   "                       a page is cut into 8 to 10 runs of stripes of a height chosen\n"
                   "                       from its rows, smaller images into runs of at most 512 rows\n"
                   "                       (about 0.1-2 % larger; any decoder reads it; jbig info says so);\n"
                   "                       with --best the search keeps both; with --layers N, every\n"
                   "                       layer's stripes (the lowest layer's rows cut as above)\n"
                   "  --to tiff            write a JBIG TIFF (Compression 34661) of every page\n"
                   "  --keep-extension     IN.pbm -> IN.pbm.jbg (names the program chooses)\n"
                   "  -n, --no-clobber     never replace an existing file\n"
                   "  -f, --force          replace a file the program named; write even when OUT's\n"
                   "                       extension names another format; write to a terminal\n";
        case Command::Layers:
            return "usage: jbig layers [options] IN.jbg OUT.{png,pbm,pgm,ppm,pam,tif}\n"
                   "Every resolution layer of a file side by side in one picture ('-' with --to FMT,\n"
                   "PNG by default, writes standard output).\n"
                   "  --to FMT  --planes plain|gray  --format F  --tiff-compression C  --partial\n"
                   "  --keep-extension  -n (never replace)  -f (replace; write to a terminal)\n"
                   "  --max-pixels N       refuse a file whose full image has more than N plane pixels\n"
                   "                       (default 2^30, 0 = no limit)\n";
        case Command::Test:  // parseOptions gives test the help of decode
        case Command::Help:
        case Command::None:
        case Command::Version:
        default:
            // Also reached for an unknown topic, and for --help without a command.
            return "usage: jbig [options] COMMAND [options] ARGS\n"
                   "commands:\n"
                   "  info     describe JBIG files\n"
                   "  decode   JBIG to PBM, PGM, PPM, PAM, PNG or TIFF\n"
                   "  encode   PBM, PGM, PPM, PAM, PNG or TIFF to JBIG\n"
                   "  layers   every resolution layer side by side\n"
                   "  test     decode JBIG files fully and say ok or the fault (decode -t)\n"
                   "options for every command:\n"
                   "  -o, --output-dir DIR  one output per input in DIR (created when missing)\n"
                   "  -j, --jobs N          N files at once (0: one per core); a batch ends with a summary\n"
                   "  -T, --threads N       threads per file for images of 2 or more planes and for\n"
                   "                        --parallel files (default: the cores shared among the -j\n"
                   "                        files; 0 = one per core)\n"
                   "  -q, --quiet           no warnings, no progress line\n"
                   "  -v, --verbose         say what was chosen: layer, planes, parameters, timing\n"
                   "  --module PATH         the module to load (else $JBIG_MODULE, else beside jbig)\n"
                   "  -h, --help            this help; 'jbig COMMAND --help' for a command's\n"
                   "  --version             the versions of the program, module, libpng, libtiff, stripe loops\n"
                   "Exit status: 0 all went well, 1 a file failed, 2 a usage error.\n"
                   "See jbig(1).\n";
    }
}

namespace {

// Cores this process may run on (its CPU affinity), at least 1.
unsigned coresAvailable() {
    // Affinity is asked first because it can be smaller than the machine: a process pinned to 4 of
    // 16 cores gets 4. The call fails when the kernel's CPU mask does not fit into cpu_set_t, and
    // the count below is used instead.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is not known; at least 1 keeps thread
    // counts derived from it from becoming 0.
    return n > 0 ? n : 1;
}

}  // namespace

// The result is at least 1. An explicit -T is per file and is not divided by the jobs, so -j 4 -T
// 8 may run 32 threads in all.
unsigned threadsPerFile(const Options& o) {
    const unsigned cores = coresAvailable();
    if (o.sawThreads) return o.threads == 0 ? cores : o.threads;
    // Guards the division below for an Options value whose jobs is 0.
    const unsigned jobs = o.jobs == 0 ? 1 : o.jobs;
    // With 16 cores, 4 jobs give 4 threads each and 5 jobs give 3, rounded down; 32 jobs give 0,
    // which is raised to 1.
    return cores / jobs > 1 ? cores / jobs : 1;
}

}  // namespace jbig::tools
