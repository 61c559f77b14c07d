// Output names and the checks made on them before anything is read.
#include <sys/stat.h>

#include <cctype>

#include "jbig/commands.h"
#include "jbig/output_file.h"

namespace jbig::tools {
namespace {

// Works out where a command's output goes and whether it may be written there. An explicitly given
// output name is taken as it stands; otherwise outputPathFor joins a folder, a stem taken from the
// input and an extension. checkOutputTarget then compares one target with the input, lets
// checkReplacing look for a file already there, and holds the name's extension against the format
// to be written. A refusal is recorded in the TaskResult and reported by returning false, so the
// checks belong before any writing.
std::string extensionOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: in "v1.2/page" the dot is at 2 and the
    // slash at 4, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return "";
    std::string e = path.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char above 0x7F can be.
    for (char& ch : e) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return e;
}

const char* formatTitle(ImageFormat f) {
    switch (f) {
        case ImageFormat::Pbm: return "PBM";
        case ImageFormat::Pgm: return "PGM";
        case ImageFormat::Ppm: return "PPM";
        case ImageFormat::Pam: return "PAM";
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Tiff: return "TIFF";
        case ImageFormat::Jbig: return "JBIG";
        case ImageFormat::Unknown:
        default: return "unknown";
    }
}

bool isNetpbm(ImageFormat f) {
    return f == ImageFormat::Pbm || f == ImageFormat::Pgm || f == ImageFormat::Ppm || f == ImageFormat::Pam;
}

}  // namespace

std::string baseNameOf(const std::string& input) {
    if (input == "-") return "stdin";
    std::string base = input;
    size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    // A leading dot is kept, so ".jbg" stays whole instead of becoming an empty stem; "a.tar.gz"
    // loses only ".gz".
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    return base;
}

std::string outputStemFor(const Options& o, const std::string& input) {
    std::string dir = o.outputDir;
    if (dir.empty() && input != "-") {
        // Beside the input.
        const size_t slash = input.find_last_of('/');
        // The slash is kept so that "/page.jbg" yields "/" and not an empty folder, which would
        // mean the current one.
        if (slash != std::string::npos) dir = input.substr(0, slash + 1);
    }
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::string base = baseNameOf(input);
    if (o.keepExtension && input != "-") {
        const size_t slash = input.find_last_of('/');
        base = slash == std::string::npos ? input : input.substr(slash + 1);
    }
    return dir + base;
}

std::string outputPathFor(const Options& o, const std::string& input, const char* extension) {
    if (!o.output.empty()) return o.output;
    return outputStemFor(o, input) + "." + extension;
}

bool checkReplacing(const Options& o, const std::string& target, TaskResult& r) {
    // noClobber wins over force. Without either, an existing file is refused only when namesChosen
    // is set.
    if (target == "-" || !(o.noClobber || (o.namesChosen && !o.force))) return true;
    struct stat st {};
    // Only a file the output would replace counts: a device or a FIFO is
    // written through, never replaced.
    if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    r.fail(o.noClobber ? target + " exists: not replaced (-n), nothing was written"
                       : target + " exists: not replaced (-f replaces it), nothing was written");
    return false;
}

bool checkOutputTarget(const Options& o, const std::string& inputPath, const std::string& target,
                       ImageFormat written, TaskResult& r) {
    // Tested before force is looked at, so -f does not lift this refusal.
    if (isSameFile(inputPath, target)) {
        r.fail("the output " + target + " is the input itself: refused, nothing was read or written");
        return false;
    }
    if (!checkReplacing(o, target, r)) return false;
    if (target == "-" || o.force) return true;
    const std::string ext = extensionOf(target);
    if (ext.empty()) return true;
    ImageFormat named = formatFromName(ext);
    if (named == ImageFormat::Unknown || named == written) return true;
    // "pnm" is the common extension of the Netpbm family, so it fits each of the four formats,
    // whichever one formatFromName gives for it.
    if (ext == "pnm" && isNetpbm(written)) return true;
    r.fail(std::string("the output ") + target + " is named ." + ext + " (" + formatTitle(named) + ") but would hold " +
           formatTitle(written) + " data: refused (-f writes it anyway)");
    return false;
}

}  // namespace jbig::tools
